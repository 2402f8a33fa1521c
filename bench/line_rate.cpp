// The caller's line at its real speed, as the program opens it.
//
// 1. Output rate: a door started on a TRIBBS.SYS that names the speed (2400 to 115200 bit/s)
//    on a machine with a real clock, COM1 on one end of a socket pair, through the door's UART
//    driver, the FOSSIL driver and the BIOS serial service (/F without a FOSSIL loaded). 10 kB go
//    through the port; the client measures from the first to the last byte it receives, against
//    bps / 10 of the rate the drop file names and of the rate the port runs at, and counts its
//    reads per 100 bytes (each read takes what one write of the line handed over, or more).
// 2. A TCP caller of a real vostrel node (tcp-listen with the telnet option, DOOR32.SYS naming a
//    socket at 38400): TCP segments the caller's socket receives per isolated key it types (the
//    key's echo), from tcpi_segs_in before and after each key.
//
// Usage: bench_line_rate PATH-TO-VOSTREL [keys]   (default 20 keys per driver)

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/tcp.h>  // tcp_info with tcpi_segs_in
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial_port.h"
#include "door/door_session.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/host/descriptor_line.h"
#include "pc/machine.h"
#include "support/bbs_fixture.h"
#include "support/child_process.h"
#include "support/line_io.h"
#include "support/tmux_session.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kOutputBytes = 10 * 1024;
// A port that runs far slower than asked sends for this long only.
constexpr double kSendBoundSeconds = 45;
constexpr auto kStopBound = std::chrono::seconds(10);

enum class Driver { Uart, Fossil, Bios };

const char* DriverName(Driver d) {
  return d == Driver::Uart ? "UART" : d == Driver::Fossil ? "FOSSIL" : "BIOS";
}

double SecondsSince(SteadyClock::time_point t) {
  return std::chrono::duration<double>(SteadyClock::now() - t).count();
}

// Takes what waits on a descriptor without blocking.
void Discard(int fd) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || read(fd, buf, sizeof buf) <= 0) return;
  }
}

struct Received {
  std::string bytes;
  std::size_t reads = 0;
  std::size_t firstRead = 0;  // bytes the first read took: they arrived at its time
  SteadyClock::time_point first{}, last{};
};

// Reads until want bytes came or the line stayed quiet for a while.
void ReceiveOutput(int fd, std::size_t want, Received& got) {
  char buf[65536];
  while (got.bytes.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 3000) <= 0) break;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    if (got.reads == 0) {
      got.first = SteadyClock::now();
      got.firstRead = static_cast<std::size_t>(n);
    }
    got.bytes.append(buf, static_cast<std::size_t>(n));
    got.last = SteadyClock::now();
    ++got.reads;
  }
}

void Output(Driver driver, std::uint32_t bps) {
  const support::BbsFixture bbs;
  const std::string config =
      bbs.AddNode({.node = 1, .callerName = "FAST CALLER", .callerSpeed = static_cast<int>(bps)});
  int ends[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
  const int client = ends[1];
  auto machine = std::make_unique<pc::Machine>(/*fakeClock=*/false);
  machine->AttachLine(1, std::make_unique<pc::DescriptorLine>(ends[0], ends[0], true));
  machine->fossilLoaded = driver == Driver::Fossil;
  machine->arguments = {"vostrel", config};
  if (driver != Driver::Uart) machine->arguments.push_back("/F");
  pc::SetCurrentMachine(machine.get());

  door::DoorSession session;
  if (session.DoorStart(config, (bbs.dir.path() / "node1").string())) {
    std::printf("  %-6s %6u bit/s: the door did not start\n", DriverName(driver), bps);
    pc::SetCurrentMachine(nullptr);
    close(client);
    return;
  }
  comm::SerialPort* port = session.Port();
  port->Drain();
  pc::Delay(100);
  Discard(client);  // what the start sent

  const std::string text = support::Pattern(kOutputBytes);
  Received got;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    ReceiveOutput(client, text.size(), got);
    done = true;
  });
  const auto start = SteadyClock::now();
  std::size_t sent = 0;
  for (; sent < text.size() && SecondsSince(start) < kSendBoundSeconds; ++sent) {
    port->Send(text[sent]);
  }
  port->Drain();
  // The UART still holds the last bytes: the machine goes on serving it.
  while (!done) pc::Delay(5);
  reader.join();
  const std::uint32_t runningBps = pc::PortSpeedBps(1);
  session.DoorShutdown();
  pc::SetCurrentMachine(nullptr);
  machine.reset();
  close(client);

  const double seconds = std::chrono::duration<double>(got.last - got.first).count();
  const double rate =
      seconds > 0 ? static_cast<double>(got.bytes.size() - got.firstRead) / seconds : 0;
  const bool whole = got.bytes == text.substr(0, sent) && sent == text.size();
  if (!whole && std::getenv("LINE_RATE_DEBUG")) {
    std::size_t i = 0;
    while (i < got.bytes.size() && i < sent && got.bytes[i] == text[i]) ++i;
    std::printf("  sent %zu, got %zu, first difference at %zu\n", sent, got.bytes.size(), i);
  }
  std::printf(
      "  %-6s %6u bit/s: runs at %6u, %6.0f chars/s = %.3f x bps/10 (%.3f of its rate), "
      "%.1f reads per 100 bytes%s\n",
      DriverName(driver), bps, runningBps, rate, rate / (bps / 10.0),
      runningBps ? rate / (runningBps / 10.0) : 0.0,
      got.bytes.empty()
          ? 0.0
          : 100.0 * static_cast<double>(got.reads) / static_cast<double>(got.bytes.size()),
      whole ? "" : (sent < text.size() ? "  (sent only part in time)" : "  (LOST OR CHANGED)"));
}

std::uint32_t SegmentsIn(int fd) {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return 0;
  return info.tcpi_segs_in;
}

// Reads for the given time; returns the bytes read.
std::size_t ReadFor(int fd, double seconds) {
  std::size_t total = 0;
  const auto start = SteadyClock::now();
  char buf[4096];
  while (SecondsSince(start) < seconds) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return total;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

void KeySegments(const std::string& binary, bool fossil, int keys) {
  const support::BbsFixture bbs;
  const std::string config = bbs.AddNode({.node = 1, .callerName = "X", .nodeCount = 2});
  std::filesystem::remove(bbs.dir.path() / "node1" / "TRIBBS.SYS");
  bbs.dir.Write("node1/door32.sys",
                "2\n0\n38400\nTest BBS 1.0\n7\nTina Typist\nTina\n20\n45\n1\n1\n");
  const int tcpPort = support::FreeTcpPort();
  support::ChildSetup setup{
      .argv = {binary, config},
      .environment = {
          {"VOSTREL_COM1", "tcp-listen:127.0.0.1:" + std::to_string(tcpPort) + ",telnet"},
          {"VOSTREL_CONSOLE", "none"},
          {"VOSTREL_SPEAKER", "none"}}};
  if (fossil) {
    setup.argv.push_back("/F");
    setup.environment["VOSTREL_FOSSIL"] = "1";
  }
  support::ChildProcess node(setup);
  const int client = support::ConnectWithRetry(tcpPort);
  if (client < 0) {
    std::printf("  %-6s: no connection\n", fossil ? "FOSSIL" : "UART");
    return;
  }
  // The split screen first; then the line is quiet but for the status line's refresh.
  for (int i = 0; i < 30 && ReadFor(client, 0.5) > 0; ++i) {
  }
  std::uint64_t segments = 0;
  std::size_t echoes = 0;
  for (int k = 0; k < keys; ++k) {
    const char key = static_cast<char>('a' + k % 26);
    const std::uint32_t before = SegmentsIn(client);
    if (write(client, &key, 1) != 1) break;
    if (ReadFor(client, 0.25) > 0) ++echoes;
    segments += SegmentsIn(client) - before;
  }
  node.Stop(kStopBound);
  close(client);
  std::printf("  %-6s: %d keys, %zu echoed, %.2f segments received per key\n",
              fossil ? "FOSSIL" : "UART", keys, echoes,
              keys ? static_cast<double>(segments) / keys : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH-TO-VOSTREL [keys]\n", argv[0]);
    return 2;
  }
  const std::string binary = argv[1];
  const int keys = argc > 2 ? std::atoi(argv[2]) : 20;
  signal(SIGPIPE, SIG_IGN);
  std::printf("output of 10 kB, door started on TRIBBS.SYS:\n");
  for (const Driver driver : {Driver::Uart, Driver::Fossil, Driver::Bios}) {
    for (const std::uint32_t bps : {2400u, 9600u, 19200u, 38400u, 57600u, 115200u}) {
      Output(driver, bps);
    }
  }
  std::printf("TCP caller of a node (tcp-listen,telnet; DOOR32.SYS at 38400):\n");
  KeySegments(binary, false, keys);
  KeySegments(binary, true, keys);
  return 0;
}
