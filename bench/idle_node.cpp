// What an idle node costs, how long a typed character takes to reach another node, and what
// four nodes cost whose callers all type as fast as the nodes take keys.
//
// 1. Processor time and wake-ups of an idle node (no key pressed) over a few seconds, beside a
//    bare loop that waits 1 ms in poll() per turn, measured in the same run: a local node, and
//    a node with a telnet caller on a socket.
// 2. Latency: two nodes whose local consoles are pseudo-terminals held here; a key typed on
//    node 1's terminal at a random moment, timed until node 2's terminal shows it, at each speed
//    given (1 and 10 by default): median, 95th percentile, the slowest.
// 3. Typists: four nodes at speed 1, all four, then three of them, offered more keys than they
//    take, so that they take keys as fast as they can, and the fourth only reading: per node
//    processor time, wake-ups and read calls a second.
//
// Usage: bench_idle_node PATH-TO-VOSTREL [seconds] [speed ...]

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

// The read calls a process has made (syscr in /proc/PID/io): its reads of CHAT.DAT, of the watch
// and of its terminal.
double ReadCallsOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  double value = 0;
  while (in >> key >> value) {
    if (key == "syscr:") return value;
  }
  return 0;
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
  const std::size_t p95 = std::min(ms.size() - 1, (ms.size() * 95 + 99) / 100 - 1);
  std::printf(
      "speed %2d: %zu samples, median %.0f ms, p95 %.0f ms, mean %.0f ms, max %.0f ms "
      "(exchange interval %d ms)\n",
      speed, ms.size(), ms[ms.size() / 2], ms[p95], sum / static_cast<double>(ms.size()),
      ms.back(), speed * 200);
}

// Four nodes, the first typists of them with callers who type without pause: words, and a
// finished line every 40 keys. Each typist is offered twice as many keys as it takes (the key
// input's pause of 20 ms after every key sets its pace to about 48 a second), so that a key always
// waits; the others only read.
void Typists(const std::string& binary, const support::BbsFixture& bbs, int seconds, int typists) {
  constexpr int kNodes = 4;
  constexpr auto kKeyEvery = std::chrono::milliseconds(10);
  fs::remove_all(bbs.dir.path() / "chat");
  fs::create_directories(bbs.dir.path() / "chat");
  std::vector<std::unique_ptr<Pty>> consoles;
  std::vector<std::unique_ptr<support::ChildProcess>> nodes;
  for (int n = 1; n <= kNodes; ++n) {
    const std::string config = bbs.AddNode(
        {.node = n, .callerName = "TYPIST " + std::to_string(n), .speed = 1, .nodeCount = kNodes});
    consoles.push_back(std::make_unique<Pty>());
    nodes.push_back(StartNode(binary, config, consoles.back()->slave));
  }
  for (int i = 0; i < 20; ++i) {  // past the start-up
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (const auto& console : consoles) console->Drain();
  }
  const std::string text = "the quick brown fox jumps over a lazy dog ";
  std::size_t typed = 0;
  auto nextKey = Clock::now();
  const auto typeFor = [&](std::chrono::milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
      std::this_thread::sleep_until(nextKey);
      nextKey += kKeyEvery;
      const char key = typed % 40 == 39 ? '\r' : text[typed % text.size()];
      ++typed;
      for (std::size_t k = 0; k < consoles.size(); ++k) {
        if (static_cast<int>(k) < typists) consoles[k]->Type(key);
        consoles[k]->Drain();
      }
    }
  };
  typeFor(std::chrono::milliseconds(1000));  // typing under way before the count
  std::vector<SchedStat> start;
  std::vector<double> readsStart;
  for (const auto& node : nodes) {
    start.push_back(SchedStatOf(node->Pid()));
    readsStart.push_back(ReadCallsOf(node->Pid()));
  }
  const auto wallStart = Clock::now();
  typeFor(std::chrono::milliseconds(1000 * seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
  std::printf("%d typists and %d readers at speed 1, %.1f s, %.0f keys/s offered to each typist:\n",
              typists, kNodes - typists, wall, 1000.0 / static_cast<double>(kKeyEvery.count()));
  double cpuSum = 0;
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const SchedStat end = SchedStatOf(nodes[k]->Pid());
    const double cpu = end.cpuSeconds - start[k].cpuSeconds;
    cpuSum += cpu;
    std::printf("  node %zu (%s): %.4f s processor time (%.2f %%), %.0f wake-ups/s, %.0f read "
                "calls/s\n",
                k + 1, static_cast<int>(k) < typists ? "typist" : "reader", cpu, 100 * cpu / wall,
                (end.runs - start[k].runs) / wall,
                (ReadCallsOf(nodes[k]->Pid()) - readsStart[k]) / wall);
  }
  std::printf("  mean processor time per node: %.4f s (%.2f %%)\n", cpuSum / kNodes,
              100 * cpuSum / kNodes / wall);
  for (const auto& node : nodes) node->Stop(kStopBound);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH-TO-VOSTREL [seconds] [speed ...]\n", argv[0]);
    return 2;
  }
  const std::string binary = argv[1];
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<int> speeds;
  for (int i = 3; i < argc; ++i) speeds.push_back(std::atoi(argv[i]));
  if (speeds.empty()) speeds = {1, 10};
  const support::BbsFixture bbs;
  IdleCpu(binary, bbs, seconds, /*telnetCaller=*/false);
  IdleCpu(binary, bbs, seconds, /*telnetCaller=*/true);
  for (const int speed : speeds) Latency(binary, bbs, speed, 40);
  Typists(binary, bbs, seconds, 4);
  Typists(binary, bbs, seconds, 3);
  return 0;
}
