// Leaves as slow readers on one machine see them. Node 1 joins, waits 1 to 3 s (drawn at random,
// so that the /END falls anywhere in the readers' intervals), types a line as a caller types
// it, ends the chat with /END 0.3 s after the line's Enter, and joins again, LEAVES times, while
// the nodes of windows 2 to 4 read at the speeds of a set. Every node's local console is a
// pseudo-terminal held here, its screen read back by libvterm. For each reader: in how many
// leaves its window 1 showed the last line, and the last line with the leave line below it (an
// earlier leave's line may still stand there); the time from the /END until it showed both,
// and until the leaver's header was gone there; for the leaver, the time until its run ended.
//
// Usage: bench_leaves PATH-TO-VOSTREL [LEAVES] [SPEED,SPEED,SPEED ...]
// (20 leaves; the sets 1,1,1 2,2,2 5,5,5 10,10,10 when none is given)

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pc/cp437.h"
#include "support/bbs_fixture.h"
#include "support/child_process.h"
#include "support/console_pty.h"
#include "support/screen_reader.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto kJoinBound = std::chrono::seconds(20);   // a join not seen by then failed
constexpr auto kLeaveBound = std::chrono::seconds(15);  // what is not seen by then is missed
constexpr auto kKeyGap = milliseconds(80);              // between a caller's keys
// Window 1's lines with four windows: screen rows 2 to 5.
constexpr int kFirstRow = 2;
constexpr int kLastRow = 5;

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A node in local mode, its console on a pseudo-terminal; Read() takes what it wrote (UTF-8, as
// to a host terminal) into the screen.
struct Node {
  support::ConsolePty console;
  support::ChildProcess process;
  mutable support::ScreenReader screen;
  mutable pc::Utf8ToCp437Decoder decoder;
  Node(const std::string& binary, const std::string& config)
      : process(
            {.argv = {binary, config},
             .environment = {{"VOSTREL_CONSOLE", console.slave}, {"VOSTREL_SPEAKER", "none"}}}) {}
  ~Node() {
    process.Stop(std::chrono::seconds(10), [this] { Read(); });
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  void Read() const {
    std::string cp437;
    for (char c : console.Drain()) {
      const int decoded = decoder.Feed(static_cast<std::uint8_t>(c));
      if (decoded >= 0) cp437 += static_cast<char>(decoded);
    }
    screen.Feed(cp437);
  }
  bool RowHas(int row, std::string_view text) const {
    return screen.Row(row).find(text) != std::string::npos;
  }
  void Type(std::string_view keys) const {
    for (char c : keys) {
      console.Type(c);
      std::this_thread::sleep_for(kKeyGap);
    }
  }
};

// What one reader showed of the leaves.
struct ReaderFigures {
  int lastLines = 0;
  int both = 0;
  std::vector<double> bothMs;  // /END until the last line showed with the leave below it
  std::vector<double> goneMs;  // /END until the leaver's header was gone
};

std::string MedianMax(std::vector<double> ms) {
  if (ms.empty()) return "none";
  std::sort(ms.begin(), ms.end());
  char text[64];
  std::snprintf(text, sizeof text, "%.0f ms (max %.0f)", ms[ms.size() / 2], ms.back());
  return text;
}

// Reads the screens until done() or the deadline.
void ReadUntil(const std::vector<const Node*>& nodes, Clock::time_point deadline,
               const std::function<bool()>& done) {
  while (Clock::now() < deadline) {
    std::vector<pollfd> fds;
    for (const Node* n : nodes) fds.push_back({n->console.master, POLLIN, 0});
    poll(fds.data(), fds.size(), 20);
    for (const Node* n : nodes) n->Read();
    if (done()) return;
  }
}

void RunSet(const std::string& binary, const std::vector<int>& speeds, int leaves) {
  support::BbsFixture bbs;
  std::vector<std::unique_ptr<Node>> readers;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < speeds.size(); ++i) {
    names.push_back("READER " + std::to_string(i + 2));
    readers.push_back(std::make_unique<Node>(binary, bbs.AddNode({.node = static_cast<int>(i) + 2,
                                                                  .callerName = names.back(),
                                                                  .speed = speeds[i],
                                                                  .nodeCount = 4})));
  }
  std::vector<const Node*> screens;
  for (const auto& r : readers) screens.push_back(r.get());
  const std::string leaverConfig =
      bbs.AddNode({.node = 1, .callerName = "LEO LEAVER", .speed = 1, .nodeCount = 4});
  // The leaver's window header as code page 437 shows it: "══" is 0xCD 0xCD.
  const std::string headerCp437 = "LEO LEAVER\xCD\xCD Channel 1";
  const std::string leave = "LEO LEAVER has left chat.";

  std::vector<ReaderFigures> figures(readers.size());
  std::mt19937 random(26);
  std::uniform_int_distribution<int> pause(0, 1999);
  std::vector<double> endedMs;
  int failedJoins = 0;
  for (int round = 1; round <= leaves; ++round) {
    Node leaver(binary, leaverConfig);
    std::vector<const Node*> all = screens;
    all.push_back(&leaver);
    const auto start = Clock::now();
    ReadUntil(all, start + kJoinBound, [&] {
      return std::all_of(readers.begin(), readers.end(),
                         [&](const auto& r) { return r->RowHas(1, headerCp437); });
    });
    if (!std::all_of(readers.begin(), readers.end(),
                     [&](const auto& r) { return r->RowHas(1, headerCp437); })) {
      ++failedJoins;
      continue;
    }
    // A caller who has just joined: a while, a line, and /END 0.3 s after its Enter.
    ReadUntil(all, Clock::now() + milliseconds(1000 + pause(random)), [] { return false; });
    const std::string line = "last words " + std::to_string(round);
    leaver.Type(line + "\r");
    ReadUntil(all, Clock::now() + milliseconds(300), [] { return false; });
    leaver.Type("/END\r");
    const auto ended = Clock::now();
    std::vector<bool> lastSeen(readers.size()), bothSeen(readers.size()), gone(readers.size());
    bool runEnded = false;
    ReadUntil(all, ended + kLeaveBound, [&] {
      bool done = true;
      for (std::size_t i = 0; i < readers.size(); ++i) {
        const Node& r = *readers[i];
        for (int row = kFirstRow; row <= kLastRow; ++row) {
          if (r.RowHas(row, line)) lastSeen[i] = true;
          if (!bothSeen[i] && row < kLastRow && r.RowHas(row, line) && r.RowHas(row + 1, leave)) {
            bothSeen[i] = true;
            figures[i].bothMs.push_back(MsSince(ended));
          }
        }
        if (!gone[i] && !r.RowHas(1, headerCp437)) {
          gone[i] = true;
          figures[i].goneMs.push_back(MsSince(ended));
        }
        done = done && gone[i];
      }
      if (!runEnded && !leaver.process.Running()) {
        runEnded = true;
        endedMs.push_back(MsSince(ended));
      }
      return done && runEnded;
    });
    for (std::size_t i = 0; i < readers.size(); ++i) {
      figures[i].lastLines += lastSeen[i];
      figures[i].both += bothSeen[i];
    }
  }
  std::printf("leaver at speed 1, readers at speeds");
  for (int s : speeds) std::printf(" %d", s);
  std::printf(", %d leaves (%d joins failed):\n", leaves, failedJoins);
  for (std::size_t i = 0; i < readers.size(); ++i) {
    const ReaderFigures& f = figures[i];
    std::printf(
        "  reader at speed %2d: last line %d, with the leave below it %d, of %d;"
        " both shown after %s, header gone after %s\n",
        speeds[i], f.lastLines, f.both, leaves - failedJoins, MedianMax(f.bothMs).c_str(),
        MedianMax(f.goneMs).c_str());
  }
  std::printf("  the leaving run ended after %s\n", MedianMax(endedMs).c_str());
  std::fflush(stdout);
}

// "A,B,C": the readers' speeds.
std::vector<int> ParseSpeeds(const std::string& word) {
  std::vector<int> speeds;
  std::stringstream in(word);
  std::string part;
  while (std::getline(in, part, ',')) speeds.push_back(std::atoi(part.c_str()));
  return speeds;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH-TO-VOSTREL [LEAVES] [SPEED,SPEED,SPEED ...]\n", argv[0]);
    return 2;
  }
  const std::string binary = std::filesystem::absolute(argv[1]).string();
  const int leaves = argc > 2 ? std::atoi(argv[2]) : 20;
  std::vector<std::vector<int>> sets;
  for (int i = 3; i < argc; ++i) {
    const std::vector<int> speeds = ParseSpeeds(argv[i]);
    if (speeds.empty() || speeds.size() > 3 ||
        std::any_of(speeds.begin(), speeds.end(), [](int s) { return s < 1 || s > 10; })) {
      std::fprintf(stderr, "%s: one to three speeds of 1 to 10, separated by commas\n", argv[i]);
      return 2;
    }
    sets.push_back(speeds);
  }
  if (sets.empty()) sets = {{1, 1, 1}, {2, 2, 2}, {5, 5, 5}, {10, 10, 10}};
  for (const auto& speeds : sets) RunSet(binary, speeds, leaves);
  return 0;
}
