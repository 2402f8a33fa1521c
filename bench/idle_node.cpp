// What an idle node costs, and how long a typed character takes to reach another node.
//
// 1. Processor time and wake-ups of an idle node (no key pressed) over a few seconds, beside a
//    bare loop that waits 1 ms in poll() per turn, measured in the same run: a local node, and
//    a node with a telnet caller on a socket.
// 2. Latency: two nodes whose local consoles are pseudo-terminals held here; a key typed on
//    node 1's terminal at a random moment, timed until node 2's terminal shows it, at speeds 1
//    and 10.
//
// Usage: bench_idle_node PATH-TO-VOSTREL [seconds]

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/bbs_fixture.h"
#include "support/child_process.h"
#include "support/console_pty.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The scheduler's own count for a process: processor time (to the nanosecond) and the times it
// was put on a processor, that is its wake-ups.
struct SchedStat {
  double cpuSeconds = 0;
  double runs = 0;
};

SchedStat SchedStatOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  double runNs = 0, waitNs = 0, runs = 0;
  in >> runNs >> waitNs >> runs;
  return {runNs / 1e9, runs};
}

// A node that has not ended this long after SIGTERM is killed.
constexpr auto kStopBound = std::chrono::seconds(10);

// comFd >= 0: COM1 is that descriptor (a telnet caller), handed over as descriptor 3.
std::unique_ptr<support::ChildProcess> StartNode(const std::string& binary,
                                                 const std::string& config,
                                                 const std::string& console, int comFd = -1) {
  support::ChildSetup setup{
      .argv = {binary, config},
      .environment = {{"VOSTREL_CONSOLE", console}, {"VOSTREL_SPEAKER", "none"}}};
  if (comFd >= 0) {
    setup.environment["VOSTREL_COM1"] = "fd:3,telnet";
    setup.descriptors[3] = comFd;
  }
  return std::make_unique<support::ChildProcess>(setup);
}

using Pty = support::ConsolePty;

void IdleCpu(const std::string& binary, const support::BbsFixture& bbs, int seconds,
             bool telnetCaller) {
  int ends[2] = {-1, -1};
  if (telnetCaller) socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
  const std::string config = bbs.AddNode(
      {.node = 1, .callerName = "IDLE NODE", .callerSpeed = telnetCaller ? 38400 : 0, .speed = 1});
  Pty console;
  const auto node = StartNode(binary, config, console.slave, ends[0]);
  if (telnetCaller) {
    close(ends[0]);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
  }
  const auto drainCaller = [&] {
    char buf[4096];
    while (telnetCaller && read(ends[1], buf, sizeof buf) > 0) {
    }
  };
  for (int i = 0; i < 20; ++i) {  // past the start-up
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    console.Drain();
    drainCaller();
  }

  support::ChildProcess bare([]() -> int {
    for (;;) poll(nullptr, 0, 1);
  });
  const SchedStat nodeStart = SchedStatOf(node->Pid());
  const SchedStat bareStart = SchedStatOf(bare.Pid());
  const auto wallStart = Clock::now();
  for (int i = 0; i < seconds * 10; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    console.Drain();
    drainCaller();
  }
  const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
  const SchedStat nodeEnd = SchedStatOf(node->Pid());
  const SchedStat bareEnd = SchedStatOf(bare.Pid());
  bare.Kill();
  node->Stop(kStopBound);
  if (telnetCaller) close(ends[1]);
  const double nodeCpu = nodeEnd.cpuSeconds - nodeStart.cpuSeconds;
  const double bareCpu = bareEnd.cpuSeconds - bareStart.cpuSeconds;
  std::printf("%s:\n", telnetCaller ? "idle node with a telnet caller" : "idle local node");
  std::printf("  node: %.4f s processor time in %.1f s, %.1f wake-ups/s\n", nodeCpu, wall,
              (nodeEnd.runs - nodeStart.runs) / wall);
  std::printf("  bare 1 ms poll loop: %.4f s processor time, %.1f wake-ups/s\n", bareCpu,
              (bareEnd.runs - bareStart.runs) / wall);
  std::printf("  ratio: %.3f (target at most 0.25; wake-ups at most 20/s)\n",
              bareCpu > 0 ? nodeCpu / bareCpu : 0.0);
}

void Latency(const std::string& binary, const support::BbsFixture& bbs, int speed, int samples) {
  std::mt19937 random(std::random_device{}());
  fs::remove_all(bbs.dir.path() / "chat");
  fs::create_directories(bbs.dir.path() / "chat");
  const std::string config1 = bbs.AddNode({.node = 1, .callerName = "LEFT NODE", .speed = speed});
  const std::string config2 = bbs.AddNode({.node = 2, .callerName = "RIGHT NODE", .speed = speed});
  Pty console1, console2;
  const auto node1 = StartNode(binary, config1, console1.slave);
  const auto node2 = StartNode(binary, config2, console2.slave);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500 + 400 * speed));
  console1.Drain();
  console2.Drain();

  std::vector<double> ms;
  const std::string letters = "qjxkvz";
  for (int i = 0; i < samples; ++i) {
    const char c = letters[static_cast<std::size_t>(i) % letters.size()];
    console2.Drain();
    const auto start = Clock::now();
    if (write(console1.master, &c, 1) != 1) break;
    std::string seen;
    while (Clock::now() - start < std::chrono::seconds(5 + speed)) {
      pollfd p{console2.master, POLLIN, 0};
      poll(&p, 1, 5);
      seen += console2.Drain();
      if (seen.find(c) != std::string::npos) {
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        break;
      }
    }
    // A space keeps the line short; the next key comes at a random moment against the
    // exchange (a pause drawn evenly over more than one exchange interval).
    if (write(console1.master, " ", 1) != 1) break;
    std::uniform_int_distribution<int> pause(50, 50 + 200 * speed + 37);
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
  }
  node1->Stop(kStopBound);
  node2->Stop(kStopBound);
  if (ms.empty()) {
    std::printf("speed %2d: no sample arrived\n", speed);
    return;
  }
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  std::printf(
      "speed %2d: %zu samples, median %.0f ms, mean %.0f ms, max %.0f ms "
      "(exchange interval %d ms)\n",
      speed, ms.size(), ms[ms.size() / 2], sum / static_cast<double>(ms.size()), ms.back(),
      speed * 200);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH-TO-VOSTREL [seconds]\n", argv[0]);
    return 2;
  }
  const std::string binary = argv[1];
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
  const support::BbsFixture bbs;
  IdleCpu(binary, bbs, seconds, /*telnetCaller=*/false);
  IdleCpu(binary, bbs, seconds, /*telnetCaller=*/true);
  Latency(binary, bbs, 1, 40);
  Latency(binary, bbs, 10, 12);
  return 0;
}
