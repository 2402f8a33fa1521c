// Nodes of a BBS bigger than the chat, all from one configuration with auto in line 8, on two
// windows (local calls without a console, their logs in one file):
//
// 1. A BBS of twelve nodes: BBS nodes 7 and 12 join; node 3 finds the chat full (its exit code,
//    the log's line, how long it took to be told); node 7 leaves, and node 3's next try takes
//    the window it left (how long the join took).
// 2. Trials of two nodes started at the same instant (both wait for a line of one FIFO): the
//    windows they took, the refusals, how often one claim gave way to the other, and how long
//    until both were in the chat.
//
// Usage: bench_free_window PATH-TO-VOSTREL [trials]

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat/records.h"
#include "e2e/chat_records.h"
#include "support/bbs_fixture.h"
#include "support/child_process.h"
#include "support/local_node.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kBound = std::chrono::seconds(20);

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Lets count nodes waiting on the FIFO start at once: a line each, written in one go once they
// have had time to open it and wait.
void Release(const std::string& fifo, int count) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  std::string lines;
  for (int i = 0; i < count; ++i) lines += "go\n";
  if (fd < 0 || write(fd, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()))
    std::fprintf(stderr, "the start line could not be written\n");
  // Held open a moment, so that a node that opens the FIFO late still finds its line.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (fd >= 0) close(fd);
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class Bbs {
 public:
  explicit Bbs(std::string binary) : binary_(std::move(binary)) {
    const std::string root = bbs_.dir.str();
    bbs_.dir.Write("all.cfg",
                   Lines({"Ada", "Sysop", "Bench BBS", "38400", "1", "2", root + "/bbs", "auto",
                          root + "/nowhere", root + "/chat/", "2", "1", "N", "0", "N"}));
  }

  // BBS node n, a local call that stays until it is stopped. With a start FIFO, the node
  // starts once it has read a line from it (Release), so that nodes start at one instant.
  std::unique_ptr<support::ChildProcess> Start(int n, const std::string& startFifo = {}) const {
    const std::string dropFile = "temp/n" + std::to_string(n) + "/door32.sys";
    bbs_.dir.Write(dropFile, Lines({"0", "0", "0", "Bench BBS", "1", Name(n), "n", "10", "45", "1",
                                    std::to_string(n)}));
    return support::StartLocalNode(binary_, Path("all.cfg"), Path(dropFile), Path("vostrel.log"),
                                   {}, startFifo);
  }
  static std::string Name(int n) { return "NODE " + std::to_string(n); }

  // The window whose CHAT.DAT record carries node n's name; 0 while none does.
  int WindowOf(int n) const { return e2e::WindowNamed(bbs_.ChatDat(), Name(n), 2); }
  std::string Log() const { return bbs_.dir.Read("vostrel.log"); }
  std::string Path(const std::string& relative) const { return bbs_.dir.str() + "/" + relative; }

 private:
  std::string binary_;
  support::BbsFixture bbs_;
};

bool WaitUntil(const std::function<bool()>& condition) {
  const auto end = Clock::now() + kBound;
  while (!condition()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

void TwelveNodes(const std::string& binary) {
  const Bbs bbs(binary);
  std::printf("A BBS of 12 nodes, one configuration on auto, 2 windows:\n");
  const auto node7 = bbs.Start(7);
  WaitUntil([&] { return bbs.WindowOf(7) != 0; });
  const auto node12 = bbs.Start(12);
  WaitUntil([&] { return bbs.WindowOf(12) != 0; });
  std::printf("  BBS node 7 in window %d, BBS node 12 in window %d\n", bbs.WindowOf(7),
              bbs.WindowOf(12));

  auto start = Clock::now();
  const auto turnedAway = bbs.Start(3);
  double toldMs = -1;
  turnedAway->WaitForExit(kBound, [&] {
    if (toldMs < 0 && bbs.Log().find("The chat is full") != std::string::npos)
      toldMs = MsSince(start);
  });
  const std::string log = bbs.Log();
  const std::size_t at = log.find("node 3, NODE 3: The chat is full");
  std::printf("  BBS node 3: exit code %d, told after %.0f ms, returned after %.0f ms\n",
              turnedAway->ExitStatus(), toldMs, MsSince(start));
  std::printf("  log: %s\n", at == std::string::npos
                                 ? "(no line)"
                                 : log.substr(at, log.find('\n', at) - at).c_str());

  node7->Stop(kBound);
  start = Clock::now();
  const auto again = bbs.Start(3);
  const bool joined = WaitUntil([&] { return bbs.WindowOf(3) != 0; });
  std::printf("  after BBS node 7 left, BBS node 3's next try: %s window %d after %.0f ms\n",
              joined ? "in" : "NOT in", bbs.WindowOf(3), MsSince(start));
  again->Stop(kBound);
  node12->Stop(kBound);
}

void Trials(const std::string& binary, int trials) {
  std::printf("%d trials of two nodes started at the same instant on auto, 2 windows:\n", trials);
  int twoWindows = 0;
  int refused = 0;
  int collisions = 0;
  std::vector<double> joinMs;
  for (int trial = 1; trial <= trials; ++trial) {
    const Bbs bbs(binary);
    const std::string fifo = bbs.Path("start");
    mkfifo(fifo.c_str(), 0600);
    const auto first = bbs.Start(5, fifo);
    const auto second = bbs.Start(6, fifo);
    const auto start = Clock::now();
    Release(fifo, 2);
    const bool both = WaitUntil([&] { return bbs.WindowOf(5) != 0 && bbs.WindowOf(6) != 0; });
    if (both) joinMs.push_back(MsSince(start));
    // Both must still be there a moment later: neither gave up its window to be refused.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const int w5 = bbs.WindowOf(5);
    const int w6 = bbs.WindowOf(6);
    if (both && w5 != 0 && w6 != 0 && w5 != w6 && first->Running() && second->Running())
      ++twoWindows;
    first->Stop(kBound);
    second->Stop(kBound);
    const std::string log = bbs.Log();
    refused += static_cast<int>(Count(log, "already in the chat") + Count(log, "chat is full"));
    const bool gaveWay = Count(log, "claimed by another node") != 0;
    collisions += gaveWay ? 1 : 0;
    std::printf("  trial %2d: windows %d and %d%s\n", trial, w5, w6,
                gaveWay ? " (both chose window 1; one claim gave way)" : "");
  }
  std::sort(joinMs.begin(), joinMs.end());
  std::printf("  %d of %d trials in two windows, %d refusals, %d claims that gave way", twoWindows,
              trials, refused, collisions);
  if (!joinMs.empty()) {
    std::printf("; both in the chat after %.0f ms (median), %.0f ms (most)",
                joinMs[joinMs.size() / 2], joinMs.back());
  }
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH-TO-VOSTREL [trials]\n", argv[0]);
    return 2;
  }
  const std::string binary = argv[1];
  const int trials = argc > 2 ? std::atoi(argv[2]) : 20;
  TwelveNodes(binary);
  Trials(binary, trials);
  return 0;
}
