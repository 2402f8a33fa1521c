// What the door puts on the caller's line, and how fast the line carries it.
//
// 1. Sustained output: 10 kB sent through the serial port of a machine on a real clock, to a
//    client on a socket pair, at 2400, 9600, 38400 and 57600 bit/s, through the UART driver and
//    through FOSSIL (its port locked at the rate where function 00h cannot ask for it). The rate
//    is taken from the first to the last byte the client receives, against bps / 10.
// 2. A 10 kB paste at 38400 bit/s into both drivers while the program reads nothing for 1.5 s
//    (the UART driver's ring holds 2048), then reads all: whole and in order?
// 3. A caller on the line of a real vostrel node in a four-window chat: bytes a second while
//    idle, and, at 2400 bit/s, the echo lag while the caller types 10 keys a second for 60 s
//    (letters and backspaces by turns), from the key written to its echo received.
//
// Usage: bench_line_economy PATH-TO-VOSTREL [typing-seconds]   (default 60)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial_port.h"
#include "pc/classic/crt.h"
#include "pc/classic/ports.h"
#include "pc/host/descriptor_line.h"
#include "pc/machine.h"
#include "support/bbs_fixture.h"
#include "support/child_process.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// A node that has not ended this long after SIGTERM is killed.
constexpr auto kStopBound = std::chrono::seconds(10);

double SecondsSince(SteadyClock::time_point t) {
  return std::chrono::duration<double>(SteadyClock::now() - t).count();
}

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t seed = 7;
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

// A machine on a real clock with COM1 on one end of a socket pair; the other end is returned.
std::unique_ptr<pc::Machine> MachineOnSocket(bool fossil, int& clientFd) {
  int ends[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
  clientFd = ends[1];
  auto machine = std::make_unique<pc::Machine>(/*fakeClock=*/false);
  machine->AttachLine(1, std::make_unique<pc::DescriptorLine>(ends[0], ends[0], true));
  machine->fossilLoaded = fossil;
  pc::SetCurrentMachine(machine.get());
  return machine;
}

std::unique_ptr<comm::SerialPort> OpenPort(bool fossil) {
  return comm::OpenSerialPort(fossil ? comm::PortDriver::Fossil : comm::PortDriver::Uart, 1).port;
}

void Output(bool fossil, std::uint16_t bps) {
  int client = -1;
  const auto machine = MachineOnSocket(fossil, client);
  // The FOSSIL's function 00h knows 300 to 19200 only; a BBS locks faster ports.
  if (fossil && bps > 9600) machine->fossil.LockSpeed(0, bps);
  const auto port = OpenPort(fossil);
  port->SetSpeed(bps);
  const std::string text = Pattern(10 * 1024);
  std::atomic<bool> done{false};
  std::string got;
  SteadyClock::time_point first{}, last{};
  std::thread reader([&] {
    char buf[4096];
    while (got.size() < text.size()) {
      pollfd p{client, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) break;
      const ssize_t n = read(client, buf, sizeof buf);
      if (n <= 0) break;
      if (got.empty()) first = SteadyClock::now();
      got.append(buf, static_cast<std::size_t>(n));
      last = SteadyClock::now();
    }
    done = true;
  });
  for (const char c : text) port->Send(c);
  port->Drain();
  while (!done) pc::Delay(5);
  reader.join();
  port->Close();
  pc::SetCurrentMachine(nullptr);
  close(client);
  // The first byte starts the clock: the rest took (n - 1) character times.
  const double seconds = std::chrono::duration<double>(last - first).count();
  const double rate = seconds > 0 ? static_cast<double>(got.size() - 1) / seconds : 0;
  std::printf("  %-6s %5u bit/s: %6.0f chars/s = %.3f x bps/10%s\n", fossil ? "FOSSIL" : "UART",
              bps, rate, rate / (bps / 10.0), got == text ? "" : "  (LOST OR CHANGED)");
}

void Paste(bool fossil) {
  int client = -1;
  const auto machine = MachineOnSocket(fossil, client);
  if (fossil) machine->fossil.LockSpeed(0, 38400);
  const auto port = OpenPort(fossil);
  port->SetSpeed(38400);
  const std::string text = Pattern(10 * 1024);
  std::thread writer([&] {
    std::size_t at = 0;
    while (at < text.size()) {
      const ssize_t n = write(client, text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
  });
  pc::Delay(1500);  // nothing read: the ring fills
  std::string got;
  const auto start = SteadyClock::now();
  while (got.size() < text.size() && SecondsSince(start) < 20) {
    if (port->CharWaiting()) {
      got += port->Receive();
    } else {
      pc::WaitForInterrupt();
    }
  }
  writer.join();
  port->Close();
  pc::SetCurrentMachine(nullptr);
  close(client);
  std::printf("  %-6s paste of %zu at 38400 bit/s: %zu arrived, %s\n", fossil ? "FOSSIL" : "UART",
              text.size(), got.size(), got == text ? "whole and in order" : "LOST OR CHANGED");
}

// A vostrel node whose COM1 is one end of a socket pair; the other end is kept in clientFd.
std::unique_ptr<support::ChildProcess> StartCallerNode(const std::string& binary,
                                                       const std::string& config, int& clientFd) {
  int ends[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
  auto node = std::make_unique<support::ChildProcess>(
      support::ChildSetup{.argv = {binary, config},
                          .environment = {{"VOSTREL_COM1", "fd:3"},
                                          {"VOSTREL_CONSOLE", "none"},
                                          {"VOSTREL_SPEAKER", "none"}},
                          .descriptors = {{3, ends[0]}}});
  close(ends[0]);
  clientFd = ends[1];
  fcntl(clientFd, F_SETFL, O_NONBLOCK);
  return node;
}

std::size_t DrainFor(int fd, double seconds, std::string* into = nullptr) {
  std::size_t total = 0;
  const auto start = SteadyClock::now();
  char buf[4096];
  while (SecondsSince(start) < seconds) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 20);
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
      if (into) into->append(buf, static_cast<std::size_t>(n));
    }
  }
  return total;
}

void IdleChat(const std::string& binary, int windows) {
  const support::BbsFixture bbs;
  const std::string config = bbs.AddNode(
      {.node = 1, .callerName = "IDLE CALLER", .callerSpeed = 38400, .nodeCount = windows});
  int client = -1;
  const auto node = StartCallerNode(binary, config, client);
  DrainFor(client, 3.0);  // the start and the first exchanges
  const double seconds = 10;
  const std::size_t bytes = DrainFor(client, seconds);
  node->Stop(kStopBound);
  close(client);
  std::printf("  idle %d-window chat: %.1f bytes/s to the caller (figure walks included)\n",
              windows, static_cast<double>(bytes) / seconds);
}

void EchoLag(const std::string& binary, int seconds) {
  const support::BbsFixture bbs;
  const std::string config =
      bbs.AddNode({.node = 1, .callerName = "SLOW CALLER", .callerSpeed = 2400, .nodeCount = 4});
  int client = -1;
  const auto node = StartCallerNode(binary, config, client);
  // The split screen takes seconds at 2400 bit/s: wait until the line has been quiet a while.
  for (int i = 0; i < 60 && DrainFor(client, 1.0) > 0; ++i) {
  }

  // A letter and a backspace by turns: every echo can be told apart (a letter, or "\b \b"),
  // and the line never grows into a wrap or a scroll whose redraw would repeat old letters.
  const std::string words =
      "a\bb\bc\bd\be\bf\bg\bh\bi\bj\bk\bl\bm\bn\bo\bp\bq\br\bs\bt\bu\bv\bw\bx\by\bz\b";
  const int keys = seconds * 10;
  std::vector<SteadyClock::time_point> sentAt;
  std::vector<double> lagMs;
  std::string seen;
  std::size_t matched = 0;  // keys whose echo was found
  std::size_t searchFrom = 0;
  const auto start = SteadyClock::now();
  char buf[4096];
  while (matched < static_cast<std::size_t>(keys) && SecondsSince(start) < seconds + 20) {
    const auto due = start + std::chrono::milliseconds(100 * sentAt.size());
    if (sentAt.size() < static_cast<std::size_t>(keys) && SteadyClock::now() >= due) {
      const char c = words[sentAt.size() % words.size()];
      if (write(client, &c, 1) == 1) sentAt.push_back(SteadyClock::now());
    }
    pollfd p{client, POLLIN, 0};
    poll(&p, 1, 2);
    for (;;) {
      const ssize_t n = read(client, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, static_cast<std::size_t>(n));
    }
    // The echoes in order: each key's character is looked for after the previous key's.
    while (matched < sentAt.size()) {
      const char c = words[matched % words.size()];
      const std::size_t at = seen.find(c, searchFrom);
      if (at == std::string::npos) break;
      lagMs.push_back(
          std::chrono::duration<double, std::milli>(SteadyClock::now() - sentAt[matched]).count());
      searchFrom = at + 1;
      ++matched;
    }
  }
  node->Stop(kStopBound);
  close(client);
  if (lagMs.size() < 5) {
    std::printf("  echo lag: too few echoes (%zu)\n", lagMs.size());
    return;
  }
  std::vector<double> tail(lagMs.end() - static_cast<std::ptrdiff_t>(lagMs.size() / 5),
                           lagMs.end());
  std::sort(tail.begin(), tail.end());
  std::vector<double> all = lagMs;
  std::sort(all.begin(), all.end());
  std::printf(
      "  2400 bit/s, 4 windows, 10 keys/s for %d s: %zu echoes; last fifth median %.0f ms, "
      "max %.0f ms; all keys median %.0f ms\n",
      seconds, lagMs.size(), tail[tail.size() / 2], tail.back(), all[all.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH-TO-VOSTREL [typing-seconds]\n", argv[0]);
    return 2;
  }
  const std::string binary = argv[1];
  const int typingSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
  signal(SIGPIPE, SIG_IGN);
  std::printf("sustained output, 10 kB:\n");
  for (const bool fossil : {false, true}) {
    for (const std::uint16_t bps :
         {std::uint16_t{2400}, std::uint16_t{9600}, std::uint16_t{38400}, std::uint16_t{57600}})
      Output(fossil, bps);
  }
  std::printf("paste:\n");
  Paste(false);
  Paste(true);
  std::printf("caller's line:\n");
  IdleChat(binary, 2);
  IdleChat(binary, 4);
  EchoLag(binary, typingSeconds);
  return 0;
}
