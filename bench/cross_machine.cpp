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
// Then on slow links (the bed's VDE links, a one-way delay of 0 to 200 ms between machine 1
// and machine 0) with the mount the README advises (direct_io, dir_cache=no, reconnect), the
// nodes started anew at each delay: the time until all see each other (or which node ended and
// why; then the nodes start again without delay, and the delay is set once they run), the keys
// as in 1, how many of a few words typed on node 1 reach nodes 2 and 3 and how many typed on
// node 3 reach node 1, and the bells and error texts on the three screens.
//
// Leaves, on the same slow links at the shapes given (DELAY/LOSS: one-way ms and percent of the
// packets lost), else at 0 ms with 1 % and 5 % lost and at 100 ms with 1 %: how many of the words
// typed on node 3 node 1 shows; then node 3 joins, types a line and leaves (/END) 0.3 s after it,
// 20 times, while nodes 1 and 2 stay: the time each join takes to show on nodes 1 and 2, and
// after each leave, whether and when they show the last line with the leave line below it and
// no longer show node 3's header, the time until its record in CHAT.DAT is free and its run has
// ended; 30 s after the last leave, whether any of that still stands (a ghost). Then the same
// with node 1 on machine 0 leaving, read by node 3 across the link.
//
// Pages, on the same slow links at the one-way delays given (else 25, 100 and 200 ms): node 2 of
// four on machine 1, its caller on a terminal (tmux), pages node 3, whose status file the BBS
// wrote on machine 0 a second before (node 4 has one too, node 1 none), n times with the number
// typed 0.5 s after the prompt shows (as a caller reads it and chooses) and n times at once: the
// time from the node number typed until the caller's screen shows "Page other user.", and until
// page.003 on machine 0's disk holds its whole line.
//
// Needs root (network namespaces, sshd, FUSE; vde2 for the slow links; tmux for the pages).
// Usage: bench_cross_machine PATH-TO-VOSTREL [n] [mounts|delays [MS ...]|leaves [MS/% ...]|
//        pages [MS ...]]
// (all when not given; the delays given, else 0, 25, 50, 100 and 200 ms)

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cross_machine.h"
#include "support/net_bed.h"

namespace cross_machine {
namespace {

// Waits until every watcher's console shows c; the time each took, or a negative value when it
// did not show c within the bound.
std::vector<double> TimeKey(const Node& typist, const std::vector<const Node*>& watchers, char c,
                            Clock::duration bound) {
  for (const Node* w : watchers) w->Read();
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
      seen[i] += watchers[i]->Read();
      if (seen[i].find(c) != std::string::npos) {
        ms[i] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        --left;
      }
    }
  }
  typist.Read();
  return ms;
}

const char kLetters[] = "qjxkvz";

// Keys typed on node 1, timed on nodes 2 and 3, and on node 3, timed on node 1. With
// giveUpAfter, the samples stop once that many in a row crossed neither way between machines.
void TimeKeys(const ThreeNodes& n, int samples, int giveUpAfter = 0) {
  Figures same, across, back;
  int lostInARow = 0;
  for (int i = 0; i < samples && (giveUpAfter == 0 || lostInARow < giveUpAfter); ++i) {
    const char c = kLetters[static_cast<std::size_t>(i) % (sizeof kLetters - 1)];
    const auto ms = TimeKey(n.node1, {&n.node2, &n.node3}, c, kSampleBound);
    same.Add(ms[0]);
    across.Add(ms[1]);
    n.node1.console.Type(' ');
    const double backMs = TimeKey(n.node3, {&n.node1}, c, kSampleBound)[0];
    back.Add(backMs);
    n.node3.console.Type(' ');
    lostInARow = ms[1] < 0 && backMs < 0 ? lostInARow + 1 : 0;
    // The samples fall at all phases of the exchange.
    std::this_thread::sleep_for(milliseconds(37 * (i % 7) + 40));
  }
  same.Print("node 1 -> node 2, same machine:");
  across.Print("node 1 -> node 3, read over sshfs:");
  back.Print("node 3 -> node 1, written over sshfs:");
  if (giveUpAfter > 0 && lostInARow >= giveUpAfter) {
    std::printf("  (the keys stopped after %d in a row crossed neither way)\n", lostInARow);
  }
}

void Run(support::NetBed& bed, const std::string& binary, const char* label,
         const std::string& options, int samples) {
  if (!bed.Remount(1, options)) {
    std::printf("%s: %s\n", label, bed.error().c_str());
    return;
  }
  std::printf("%s (sshfs -o %s):\n", label, options.empty() ? "(none)" : options.c_str());
  const ThreeNodes nodes(bed, binary);
  const Node& node1 = nodes.node1;
  const Node& node3 = nodes.node3;
  for (int i = 0; i < 40; ++i) {  // past the start-up
    std::this_thread::sleep_for(milliseconds(50));
    for (const Node* n : {&node1, &nodes.node2, &node3}) n->Read();
  }
  TimeKeys(nodes, samples);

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

// What a node wrote, its control sequences and control characters (but line ends) as blanks,
// a run of blanks as one: the texts it wrote in one go stand whole.
std::string Text(const std::string& written) {
  std::string text;
  for (std::size_t i = 0; i < written.size(); ++i) {
    const char c = written[i];
    if (c == '\x1b') {
      if (i + 1 < written.size() && written[i + 1] == '[') {
        for (i += 2; i < written.size() && (written[i] < '@' || written[i] > '~'); ++i) {
        }
      } else {
        ++i;
      }
    } else if (c == '\r' || c == '\n' || static_cast<unsigned char>(c) >= ' ') {
      if (c != ' ' || (!text.empty() && text.back() != ' ')) text += c;
      continue;
    }
    if (!text.empty() && text.back() != ' ') text += ' ';
  }
  return text;
}

// Words typed on typist as a caller types them (a key each 120 ms, Enter after each word); how
// many of them each watcher's screen showed, read until bound after the last one.
std::vector<int> WordsThatCross(const Node& typist, const std::vector<const Node*>& watchers,
                                const std::vector<std::string>& words, Clock::duration bound) {
  std::vector<std::set<std::string>> seen(watchers.size());
  const auto look = [&] {
    typist.Read();
    for (std::size_t i = 0; i < watchers.size(); ++i) {
      watchers[i]->Read();
      for (const std::string& word : words) {
        if (watchers[i]->Shows(word)) seen[i].insert(word);
      }
    }
  };
  look();
  for (auto& s : seen) s.clear();  // nothing from before
  for (const std::string& word : words) {
    for (char c : word + '\r') {
      typist.console.Type(c);
      std::this_thread::sleep_for(milliseconds(120));
      look();
    }
  }
  for (const auto end = Clock::now() + bound; Clock::now() < end;) {
    std::this_thread::sleep_for(milliseconds(50));
    look();
  }
  std::vector<int> crossed;
  for (const auto& s : seen) crossed.push_back(static_cast<int>(s.size()));
  return crossed;
}

// Starts the three nodes; they have started when nodes 1 and 3 show each other's name (the
// other's window header). Prints how long that took, or which node ended and its first error
// text; nothing comes back then.
std::unique_ptr<ThreeNodes> Start(const support::NetBed& bed, const std::string& binary,
                                  const char* what) {
  const auto start = Clock::now();
  auto nodes = std::make_unique<ThreeNodes>(bed, binary);
  const std::vector<Node*> all = {&nodes->node1, &nodes->node2, &nodes->node3};
  const auto allRunning = [&] {
    return std::all_of(all.begin(), all.end(), [](Node* n) { return n->process.Running(); });
  };
  bool joined = false;
  while (!joined && allRunning() && Clock::now() - start < std::chrono::seconds(20)) {
    std::this_thread::sleep_for(milliseconds(50));
    for (const Node* n : all) n->Read();
    joined = nodes->node1.Shows("FAR NODE") && nodes->node3.Shows("LEFT NODE");
  }
  if (joined) {
    std::printf("  %-44s %.0f ms\n", what,
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    return nodes;
  }
  if (allRunning()) std::printf("  %-44s no, not joined within 20 s\n", what);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i]->process.Running()) continue;
    all[i]->Read();
    std::printf("  %-44s no, node %zu ended: %s\n", what, i + 1,
                ScreenFaults(all[i]->written).first.c_str());
  }
  return nullptr;
}

// How long the words typed take at most on a link of that one-way delay.
Clock::duration WordsWait(int oneWayDelayMs) {
  return kSampleBound + milliseconds(4 * oneWayDelayMs);
}

// At each one-way delay of machine 1's link: whether the nodes start there; then, on nodes
// started there or else on a fast link before the delay was set, the keys, the words and the
// bells and error texts on the screens.
void RunDelays(const std::string& binary, int samples, const std::vector<int>& delays) {
  const auto bed = SlowLinks();
  if (!bed) return;
  const std::vector<std::string> there = {"quark", "zebra", "vixen", "jumbo", "kayak",
                                          "pixel", "waltz", "fjord", "lemon", "mocha"};
  for (int delay : delays) {
    std::printf("one-way delay %d ms:\n", delay);
    const auto nodes = StartOn(*bed, binary, {.oneWayDelayMs = delay});
    if (!nodes) continue;
    std::this_thread::sleep_for(milliseconds(500));
    const Node &node1 = nodes->node1, &node2 = nodes->node2, &node3 = nodes->node3;
    TimeKeys(*nodes, samples, /*giveUpAfter=*/3);
    const auto toOthers = WordsThatCross(node1, {&node2, &node3}, there, WordsWait(delay));
    std::printf("  %-44s node 2 %d, node 3 %d of %zu\n",
                "words typed on node 1 shown:", toOthers[0], toOthers[1], there.size());
    PrintWordsBack(*nodes, delay);
    for (int i = 1; Node * n : {&nodes->node1, &nodes->node2, &nodes->node3}) {
      n->Read();
      const ScreenFaults faults(n->written);
      std::printf("  node %d%s: %zu bells, %zu error texts on the screen%s%s\n", i++,
                  n->process.Running() ? "" : " ended", faults.bells, faults.errors,
                  faults.first.empty() ? "" : "; the first: ", faults.first.c_str());
    }
    std::fflush(stdout);
  }
}

// "DELAY/LOSS" (one-way ms, percent); none for a word of another form.
std::optional<support::LinkShape> ParseShape(const std::string& word) {
  int delay = 0;
  int loss = 0;
  char slash = 0;
  char rest = 0;
  if (std::sscanf(word.c_str(), "%d%c%d%c", &delay, &slash, &loss, &rest) != 3 || slash != '/' ||
      delay < 0 || loss < 0 || loss > 100) {
    return std::nullopt;
  }
  return support::LinkShape{.oneWayDelayMs = delay, .lossPercent = loss};
}

}  // namespace

ScreenFaults::ScreenFaults(const std::string& written) {
  bells = static_cast<std::size_t>(std::count(written.begin(), written.end(), '\a'));
  const std::string text = Text(written);
  std::size_t firstAt = std::string::npos;
  for (const char* mark : {"Cannot ", "Error", "ERROR"}) {
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + 1)) {
      ++errors;
      firstAt = std::min(firstAt, at);
    }
  }
  if (firstAt != std::string::npos) {
    first = text.substr(firstAt, text.find_first_of("\r\n", firstAt) - firstAt);
  }
}

bool SetLink(support::NetBed& bed, const support::LinkShape& shape) {
  if (bed.SetDelay(1, shape.oneWayDelayMs) && bed.SetLoss(1, shape.lossPercent)) return true;
  std::printf("  %s\n", bed.error().c_str());
  return false;
}

std::unique_ptr<ThreeNodes> StartOn(support::NetBed& bed, const std::string& binary,
                                    const support::LinkShape& shape) {
  if (!SetLink(bed, shape)) return nullptr;
  auto nodes = Start(bed, binary, "started on this link:");
  if (nodes) return nodes;
  if (!SetLink(bed, {})) return nullptr;
  nodes = Start(bed, binary, "started on a fast link:");
  if (!nodes || !SetLink(bed, shape)) return nullptr;
  std::printf("  (the link shaped afterwards)\n");
  return nodes;
}

void PrintWordsBack(const ThreeNodes& n, int oneWayDelayMs) {
  const std::vector<std::string> back = {"glyph", "nymph", "boxer", "civet", "dwarf",
                                         "epoxy", "frump", "gecko", "haven", "ivory"};
  const auto toNode1 = WordsThatCross(n.node3, {&n.node1}, back, WordsWait(oneWayDelayMs));
  std::printf("  %-44s %d of %zu\n", "words typed on node 3 shown on node 1:", toNode1[0],
              back.size());
}

std::unique_ptr<support::NetBed> SlowLinks() {
  const std::string options = std::string("direct_io,dir_cache=no,") + support::kReconnectMount;
  auto bed = std::make_unique<support::NetBed>(options, support::LinkShape{});
  if (!bed->error().empty()) {
    std::printf("slow links: %s\n", bed->error().c_str());
    return nullptr;
  }
  std::printf("slow links between machine 1 and machine 0 (sshfs -o %s):\n", options.c_str());
  return bed;
}

}  // namespace cross_machine

using namespace cross_machine;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(
        stderr,
        "usage: %s PATH-TO-VOSTREL [samples] [mounts|delays [MS ...]|leaves [MS/%% ...]|"
        "pages [MS ...]]\n",
        argv[0]);
    return 2;
  }
  const std::string binary = fs::absolute(argv[1]).string();
  const int samples = argc > 2 ? std::atoi(argv[2]) : 12;
  const std::string part = argc > 3 ? argv[3] : "";
  const auto wanted = [&](const char* name) { return part.empty() || part == name; };
  if (wanted("mounts") || wanted("delays")) {
    std::printf("key latency at speed 1 (exchange every 200 ms), %d keys each way\n", samples);
  }
  if (wanted("mounts")) {
    support::NetBed bed;
    if (!bed.error().empty()) {
      std::fprintf(stderr, "%s\n", bed.error().c_str());
      return 1;
    }
    Run(bed, binary, "default mount", support::kDefaultMount, samples);
    Run(bed, binary, "direct_io", "direct_io", samples);
    Run(bed, binary, "reconnect", support::kReconnectMount, samples);
    Run(bed, binary, "direct_io and reconnect",
        std::string("direct_io,") + support::kReconnectMount, samples);
    std::fflush(stdout);
  }
  if (wanted("delays")) {
    std::vector<int> delays;
    for (int i = 4; i < argc; ++i) delays.push_back(std::atoi(argv[i]));
    if (delays.empty()) delays = {0, 25, 50, 100, 200};
    RunDelays(binary, samples, delays);
  }
  if (wanted("leaves")) {
    // Without shapes given: 1 % and 5 % loss without delay, 1 % at 100 ms one way.
    std::vector<support::LinkShape> shapes;
    for (int i = 4; i < argc; ++i) {
      const auto shape = ParseShape(argv[i]);
      if (!shape) {
        std::fprintf(stderr, "%s: not DELAY/LOSS (one-way ms and percent)\n", argv[i]);
        return 2;
      }
      shapes.push_back(*shape);
    }
    if (shapes.empty()) {
      shapes = {support::LinkShape{.oneWayDelayMs = 0, .lossPercent = 1},
                support::LinkShape{.oneWayDelayMs = 0, .lossPercent = 5},
                support::LinkShape{.oneWayDelayMs = 100, .lossPercent = 1}};
    }
    RunLeaves(binary, shapes);
  }
  if (wanted("pages")) {
    std::vector<int> delays;
    for (int i = 4; i < argc; ++i) delays.push_back(std::atoi(argv[i]));
    if (delays.empty()) delays = {25, 100, 200};
    RunPages(binary, samples, delays);
  }
  return 0;
}
