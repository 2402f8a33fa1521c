// How long a typed key takes from one node to another when the nodes run on different machines
// that share the BBS over sshfs, against two nodes on the same machine, in one run.
//
// The network bed of the tests (tests/support/net_bed.h): machine 0 holds the BBS on its disk,
// machine 1 mounts it with sshfs. Nodes 1 and 2 run on machine 0, node 3 on machine 1, all at
// speed 1 (an exchange every 200 ms), each with a local console on a pseudo-terminal held here.
// For each set of mount options:
//
// 1. Keys typed on node 1, timed until node 2 (same machine) and node 3 (the other machine)
//    show them; keys typed on node 3, timed until node 1 shows them.
// 2. A 10 s cut of machine 1's network: node 3's own echo of keys typed during the cut, then
//    the time from the end of the cut until a key typed on node 3 reaches node 1.
//
// Needs root (network namespaces, sshd, FUSE). Usage: bench_cross_machine PATH-TO-VOSTREL [n]

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/console_pty.h"
#include "support/net_bed.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

constexpr auto kSampleBound = std::chrono::seconds(3);  // a key not seen by then counts as missed

using Pty = support::ConsolePty;

// A node in local mode on a machine of the bed, its console on a pseudo-terminal.
struct Node {
  Pty console;
  support::ChildProcess process;
  Node(const support::NetBed& bed, const std::string& binary, int machine,
       const support::NodeSetup& setup)
      : process(
            {.argv = {"ip", "netns", "exec", bed.Namespace(machine), binary,
                      bed.AddNode(machine, setup)},
             .environment = {{"VOSTREL_CONSOLE", console.slave}, {"VOSTREL_SPEAKER", "none"}}}) {}
  ~Node() {
    process.Stop(std::chrono::seconds(3), [this] { console.Drain(); });
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
};

// Waits until every watcher's console shows c; the time each took, or a negative value when it
// did not show c within the bound.
std::vector<double> TimeKey(const Node& typist, const std::vector<const Node*>& watchers, char c,
                            Clock::duration bound) {
  for (const Node* w : watchers) w->console.Drain();
  std::vector<double> ms(watchers.size(), -1);
  std::vector<std::string> seen(watchers.size());
  const auto start = Clock::now();
  typist.console.Type(c);
  std::size_t left = watchers.size();
  while (left > 0 && Clock::now() - start < bound) {
    std::vector<pollfd> fds;
    for (const Node* w : watchers) fds.push_back({w->console.master, POLLIN, 0});
    poll(fds.data(), fds.size(), 2);
    for (std::size_t i = 0; i < watchers.size(); ++i) {
      if (ms[i] >= 0) continue;
      seen[i] += watchers[i]->console.Drain();
      if (seen[i].find(c) != std::string::npos) {
        ms[i] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        --left;
      }
    }
  }
  typist.console.Drain();
  return ms;
}

struct Figures {
  std::vector<double> ms;
  int missed = 0;
  void Add(double v) {
    if (v < 0) {
      ++missed;
    } else {
      ms.push_back(v);
    }
  }
  void Print(const char* what) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    if (ms.empty()) {
      std::printf(
          "  %-44s no key seen within %lld ms (%d missed)\n", what,
          static_cast<long long>(std::chrono::duration_cast<milliseconds>(kSampleBound).count()),
          missed);
      return;
    }
    std::printf("  %-44s median %5.0f ms, mean %5.0f, max %5.0f; %d of %zu missed\n", what,
                ms[ms.size() / 2], sum / static_cast<double>(ms.size()), ms.back(), missed,
                ms.size() + static_cast<std::size_t>(missed));
  }
};

const char kLetters[] = "qjxkvz";

void Run(support::NetBed& bed, const std::string& binary, const char* label,
         const std::string& options, int samples) {
  if (!bed.Remount(1, options)) {
    std::printf("%s: %s\n", label, bed.error().c_str());
    return;
  }
  fs::remove_all(bed.Root(0) + "/chat");
  fs::create_directories(bed.Root(0) + "/chat");
  std::printf("%s (sshfs -o %s):\n", label, options.empty() ? "(none)" : options.c_str());
  const Node node1(bed, binary, 0, {.node = 1, .callerName = "LEFT NODE", .nodeCount = 3});
  const Node node2(bed, binary, 0, {.node = 2, .callerName = "RIGHT NODE", .nodeCount = 3});
  const Node node3(bed, binary, 1, {.node = 3, .callerName = "FAR NODE", .nodeCount = 3});
  for (int i = 0; i < 40; ++i) {  // past the start-up
    std::this_thread::sleep_for(milliseconds(50));
    for (const Node* n : {&node1, &node2, &node3}) n->console.Drain();
  }

  Figures same, across, back;
  for (int i = 0; i < samples; ++i) {
    const char c = kLetters[static_cast<std::size_t>(i) % (sizeof kLetters - 1)];
    const auto ms = TimeKey(node1, {&node2, &node3}, c, kSampleBound);
    same.Add(ms[0]);
    across.Add(ms[1]);
    node1.console.Type(' ');
    back.Add(TimeKey(node3, {&node1}, c, kSampleBound)[0]);
    node3.console.Type(' ');
    // The samples fall at all phases of the exchange.
    std::this_thread::sleep_for(milliseconds(37 * (i % 7) + 40));
  }
  same.Print("node 1 -> node 2, same machine:");
  across.Print("node 1 -> node 3, read over sshfs:");
  back.Print("node 3 -> node 1, written over sshfs:");

  // A new line for the cut, so that the line typed during it is easy to follow.
  node3.console.Type('\r');
  std::this_thread::sleep_for(milliseconds(300));
  if (!bed.Cut(1)) {
    std::printf("  %s\n", bed.error().c_str());
    return;
  }
  const auto cut = Clock::now();
  Figures echo;
  for (int i = 0; Clock::now() - cut < std::chrono::seconds(10); ++i) {
    const char c = kLetters[static_cast<std::size_t>(i) % (sizeof kLetters - 1)];
    echo.Add(TimeKey(node3, {&node3}, c, kSampleBound)[0]);
    std::this_thread::sleep_for(milliseconds(200 + 37 * (i % 5)));
  }
  std::this_thread::sleep_until(cut + std::chrono::seconds(10));
  bed.Restore(1);
  const auto restored = Clock::now();
  echo.Print("node 3's own echo during a 10 s cut:");
  const double recovered = TimeKey(node3, {&node1}, '!', std::chrono::seconds(20))[0];
  if (recovered < 0) {
    std::printf("  %-44s not within 20 s\n", "node 3 -> node 1 after the cut:");
  } else {
    std::printf("  %-44s %.0f ms after the cut ended\n", "node 3 -> node 1 after the cut:",
                std::chrono::duration<double, std::milli>(Clock::now() - restored).count());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH-TO-VOSTREL [samples]\n", argv[0]);
    return 2;
  }
  const std::string binary = fs::absolute(argv[1]).string();
  const int samples = argc > 2 ? std::atoi(argv[2]) : 12;
  support::NetBed bed;
  if (!bed.error().empty()) {
    std::fprintf(stderr, "%s\n", bed.error().c_str());
    return 1;
  }
  std::printf("key latency at speed 1 (exchange every 200 ms), %d keys each way\n", samples);
  Run(bed, binary, "default mount", support::kDefaultMount, samples);
  Run(bed, binary, "direct_io", "direct_io", samples);
  Run(bed, binary, "reconnect", support::kReconnectMount, samples);
  Run(bed, binary, "direct_io and reconnect", std::string("direct_io,") + support::kReconnectMount,
      samples);
  return 0;
}
