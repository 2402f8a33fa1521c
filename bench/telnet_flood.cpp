// The door's memory under a telnet caller who floods option requests and never reads.
//
// A real vostrel node listens for one telnet caller (tcp-listen with the telnet option,
// DOOR32.SYS at 38400). The caller sends IAC DO x and IAC WILL x for every option, round after
// round, for the given time without reading a byte; every half second the door's resident
// memory (VmRSS) is sampled from /proc. Then the caller reads again and sends a subnegotiation
// of 3000 bytes that never ends; it answers the timing mark the door asks for (IAC WONT
// TIMING-MARK, as a client without the option does) and types a line: how long until the line's
// echo has arrived, and whether any byte of the subnegotiation came back as text.
//
// Usage: bench_telnet_flood PATH-TO-VOSTREL [seconds]   (default 30)

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bbs_fixture.h"
#include "support/child_process.h"
#include "support/line_io.h"
#include "support/tmux_session.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250;
constexpr unsigned char kTimingMark = 6;
constexpr auto kStopBound = std::chrono::seconds(10);

// A field of /proc/PID/status in KiB, or -1.
long StatusKib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  }
  return -1;
}

// Reads whatever comes within seconds; the byte count.
std::size_t Drain(int fd, double seconds) {
  const auto end = SteadyClock::now() + std::chrono::duration<double>(seconds);
  std::size_t total = 0;
  char buf[4096];
  while (SteadyClock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  return total;
}

// Reads what comes within seconds, appending it to got, until got holds text.
void ReadUntil(int fd, double seconds, const std::string& text, std::string& got) {
  const auto end = SteadyClock::now() + std::chrono::duration<double>(seconds);
  char buf[4096];
  while (SteadyClock::now() < end && got.find(text) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

// Whether the bytes hold the command IAC verb option, IAC IAC taken as a data byte.
bool HoldsCommand(const std::string& bytes, unsigned char verb, unsigned char option) {
  for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) != kIac) continue;
    const auto next = static_cast<unsigned char>(bytes[i + 1]);
    if (next == verb && static_cast<unsigned char>(bytes[i + 2]) == option) return true;
    if (next == kIac || (next >= kWill && next <= kDont)) ++i;
  }
  return false;
}

// Writes what the socket takes within the poll's wait; the byte count.
std::size_t Offer(int fd, const std::vector<unsigned char>& bytes) {
  pollfd p{fd, POLLOUT, 0};
  if (poll(&p, 1, 50) <= 0) return 0;
  const ssize_t n = write(fd, bytes.data(), bytes.size());
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH-TO-VOSTREL [seconds]\n", argv[0]);
    return 2;
  }
  const std::string binary = argv[1];
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 30;
  signal(SIGPIPE, SIG_IGN);

  const support::BbsFixture bbs;
  const std::string config = bbs.AddNode({.node = 1, .callerName = "X", .nodeCount = 2});
  std::filesystem::remove(bbs.dir.path() / "node1" / "TRIBBS.SYS");
  bbs.dir.Write("node1/door32.sys",
                "2\n0\n38400\nTest BBS 1.0\n7\nFlo Flooder\nFlo\n20\n45\n1\n1\n");
  const int tcpPort = support::FreeTcpPort();
  support::ChildProcess node(
      {.argv = {binary, config},
       .environment = {
           {"VOSTREL_COM1", "tcp-listen:127.0.0.1:" + std::to_string(tcpPort) + ",telnet"},
           {"VOSTREL_CONSOLE", "none"},
           {"VOSTREL_SPEAKER", "none"}}});
  const int client = support::ConnectWithRetry(tcpPort);
  if (client < 0) {
    std::printf("no connection\n");
    return 1;
  }

  std::vector<unsigned char> round;
  for (int option = 0; option < 256; ++option) {
    for (const unsigned char verb : {kDo, kWill}) {
      round.insert(round.end(), {kIac, verb, static_cast<unsigned char>(option)});
    }
  }
  const long startKib = StatusKib(node.Pid(), "VmRSS");
  long peakKib = startKib;
  std::size_t sent = 0;
  const auto start = SteadyClock::now();
  auto nextSample = start;
  std::printf("flood of IAC DO/WILL for %d s, nothing read:\n  s   VmRSS KiB   sent kB\n", seconds);
  while (SteadyClock::now() - start < std::chrono::seconds(seconds)) {
    sent += Offer(client, round);
    if (SteadyClock::now() >= nextSample) {
      const long kib = StatusKib(node.Pid(), "VmRSS");
      peakKib = std::max(peakKib, kib);
      const auto at = std::chrono::duration<double>(SteadyClock::now() - start).count();
      if (static_cast<int>(at * 2) % 10 == 0) {
        std::printf("  %4.1f %8ld %9zu\n", at, kib, sent / 1000);
      }
      nextSample += std::chrono::milliseconds(500);
    }
  }
  std::printf("VmRSS at start %ld KiB, highest sampled %ld KiB, VmHWM %ld KiB; %zu kB sent\n",
              startKib, peakKib, StatusKib(node.Pid(), "VmHWM"), sent / 1000);

  // The door takes the rest of the flood once the caller reads again.
  const std::size_t answered = Drain(client, 5);
  std::vector<unsigned char> endless = {kIac, kSb, 24, 1};
  while (endless.size() < 3000) endless.insert(endless.end(), {'j', 'q', 'z'});
  std::size_t offered = 0;
  while (offered < endless.size()) {
    const std::size_t n =
        Offer(client, {endless.begin() + static_cast<long>(offered), endless.end()});
    if (n == 0) Drain(client, 0.1);
    offered += n;
  }
  std::string got;
  const std::string request = {static_cast<char>(kIac), static_cast<char>(kDo),
                               static_cast<char>(kTimingMark)};
  ReadUntil(client, 5, request, got);
  const bool asked = HoldsCommand(got, kDo, kTimingMark);
  const unsigned char refusal[] = {kIac, kWont, kTimingMark};
  const bool refused = write(client, refusal, sizeof refusal) == sizeof refusal;
  const std::string line = "typed line";
  const auto typedAt = SteadyClock::now();
  const bool lineSent = write(client, (line + "\r\n").data(), line.size() + 2) ==
                        static_cast<ssize_t>(line.size() + 2);
  std::string echo;
  ReadUntil(client, 5, line, echo);
  const bool echoed = lineSent && refused && echo.find(line) != std::string::npos;
  const double echoMs =
      std::chrono::duration<double, std::milli>(SteadyClock::now() - typedAt).count();
  std::printf("after the flood: %zu bytes read in 5 s\n", answered);
  std::printf(
      "a subnegotiation of 3000 bytes that never ends: the door %s for a timing mark; the "
      "client refused it and typed a line: %s %.0f ms; bytes of the subnegotiation echoed as "
      "text: %s\n",
      asked ? "asked" : "did NOT ask", echoed ? "echoed after" : "NOT echoed within", echoMs,
      (got + echo).find("jqz") != std::string::npos ? "YES" : "none");
  node.Stop(kStopBound);
  close(client);
  return 0;
}
