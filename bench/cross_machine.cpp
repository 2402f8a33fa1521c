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
#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/chat_records.h"
#include "pc/cp437.h"
#include "support/child_process.h"
#include "support/console_pty.h"
#include "support/net_bed.h"
#include "support/screen_reader.h"
#include "support/tmux_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

constexpr auto kSampleBound = std::chrono::seconds(3);  // a key not seen by then counts as missed

using Pty = support::ConsolePty;

// A node in local mode on a machine of the bed, its console on a pseudo-terminal. Read()
// keeps all the node wrote, for the bells and error texts counted afterwards, and the screen
// it makes (it writes UTF-8, as to a host terminal), where words are looked for.
struct Node {
  Pty console;
  support::ChildProcess process;
  mutable std::string written;
  mutable support::ScreenReader screen;
  mutable pc::Utf8ToCp437Decoder decoder;
  std::string Read() const {
    std::string more = console.Drain();
    written += more;
    std::string cp437;
    for (char c : more) {
      const int decoded = decoder.Feed(static_cast<std::uint8_t>(c));
      if (decoded >= 0) cp437 += static_cast<char>(decoded);
    }
    screen.Feed(cp437);
    return more;
  }
  // Some window line of the screen shows line, and the one below it next.
  bool ShowsLines(std::string_view line, std::string_view next) const {
    for (int row = 1; row < screen.Rows(); ++row) {
      if (screen.Row(row).find(line) != std::string::npos &&
          screen.Row(row + 1).find(next) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  bool Shows(std::string_view text) const { return ShowsRow({text}); }
  // Some row holds all of texts.
  bool ShowsRow(std::initializer_list<std::string_view> texts) const {
    for (int row = 1; row <= screen.Rows(); ++row) {
      const std::string text = screen.Row(row);
      if (std::all_of(texts.begin(), texts.end(),
                      [&](std::string_view t) { return text.find(t) != std::string::npos; })) {
        return true;
      }
    }
    return false;
  }
  Node(const support::NetBed& bed, const std::string& binary, int machine,
       const support::NodeSetup& setup)
      : process(
            {.argv = {"ip", "netns", "exec", bed.Namespace(machine), binary,
                      bed.AddNode(machine, setup)},
             .environment = {{"VOSTREL_CONSOLE", console.slave}, {"VOSTREL_SPEAKER", "none"}}}) {}
  ~Node() {
    process.Stop(std::chrono::seconds(3), [this] { Read(); });
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
};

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

struct Figures {
  Clock::duration bound = kSampleBound;  // a sample not taken by then counts as missed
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
      std::printf("  %-44s none within %lld ms (%d missed)\n", what,
                  static_cast<long long>(std::chrono::duration_cast<milliseconds>(bound).count()),
                  missed);
      return;
    }
    std::printf("  %-44s median %5.0f ms, mean %5.0f, max %5.0f; %d of %zu missed\n", what,
                ms[ms.size() / 2], sum / static_cast<double>(ms.size()), ms.back(), missed,
                ms.size() + static_cast<std::size_t>(missed));
  }
};

const char kLetters[] = "qjxkvz";

// Node 3, the one on machine 1.
support::NodeSetup FarNode() { return {.node = 3, .callerName = "FAR NODE", .nodeCount = 3}; }
// Node 1, on machine 0.
support::NodeSetup LeftNode() { return {.node = 1, .callerName = "LEFT NODE", .nodeCount = 3}; }

// Nodes 1 and 2 on machine 0 and node 3 on machine 1, on a chat directory emptied first.
struct ThreeNodes {
  ThreeNodes(const support::NetBed& bed, const std::string& binary)
      : emptied(bed),
        node1(bed, binary, 0, LeftNode()),
        node2(bed, binary, 0, {.node = 2, .callerName = "RIGHT NODE", .nodeCount = 3}),
        node3(bed, binary, 1, FarNode()) {}
  struct EmptyChat {
    explicit EmptyChat(const support::NetBed& bed) {
      fs::remove_all(bed.Root(0) + "/chat");
      fs::create_directories(bed.Root(0) + "/chat");
    }
  } emptied;
  Node node1, node2, node3;
};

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

// The bells a node rang and the error texts it wrote (the door's "Cannot ...", "Error ..." and
// "ERROR: ..."), with the first of them, to its line's end.
struct ScreenFaults {
  std::size_t bells = 0;
  std::size_t errors = 0;
  std::string first;
  explicit ScreenFaults(const std::string& written) {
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
};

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

// Sets machine 1's link to shape.
bool SetLink(support::NetBed& bed, const support::LinkShape& shape) {
  if (bed.SetDelay(1, shape.oneWayDelayMs) && bed.SetLoss(1, shape.lossPercent)) return true;
  std::printf("  %s\n", bed.error().c_str());
  return false;
}

// Starts the three nodes on machine 1's link shaped so; when they do not start there, starts
// them on a link without delay and loss and shapes it once they run. Null when neither worked.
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

// How long the words typed take at most on a link of that one-way delay.
Clock::duration WordsWait(int oneWayDelayMs) {
  return kSampleBound + milliseconds(4 * oneWayDelayMs);
}

// Words typed on node 3 as a caller types them, counted on node 1's screen.
void PrintWordsBack(const ThreeNodes& n, int oneWayDelayMs) {
  const std::vector<std::string> back = {"glyph", "nymph", "boxer", "civet", "dwarf",
                                         "epoxy", "frump", "gecko", "haven", "ivory"};
  const auto toNode1 = WordsThatCross(n.node3, {&n.node1}, back, WordsWait(oneWayDelayMs));
  std::printf("  %-44s %d of %zu\n", "words typed on node 3 shown on node 1:", toNode1[0],
              back.size());
}

// The bed of slow links the delays and the leaves run on, with the mount the README advises.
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

constexpr int kLeaves = 20;
constexpr auto kJoinBound = std::chrono::seconds(20);   // a join not seen by then failed
constexpr auto kLeaveBound = std::chrono::seconds(10);  // a leave not seen by then is missed
constexpr auto kGhostLook = std::chrono::seconds(30);   // after the last leave

// Reads the screens until each condition has held or the deadline has passed; for each, the
// time from since until it first held, or a negative value.
std::vector<double> TimesUntil(const std::vector<const Node*>& screens,
                               const std::vector<std::function<bool()>>& conditions,
                               Clock::time_point since, Clock::time_point deadline) {
  std::vector<double> ms(conditions.size(), -1);
  while (true) {
    for (const Node* n : screens) n->Read();
    const double now = std::chrono::duration<double, std::milli>(Clock::now() - since).count();
    for (std::size_t i = 0; i < conditions.size(); ++i) {
      if (ms[i] < 0 && conditions[i]()) ms[i] = now;
    }
    if (std::none_of(ms.begin(), ms.end(), [](double v) { return v < 0; })) return ms;
    if (Clock::now() >= deadline) return ms;
    std::this_thread::sleep_for(milliseconds(20));
  }
}

// The node that leaves in a series of leaves, and its place in the three nodes.
struct Leaver {
  int machine;
  support::NodeSetup setup;
  Node ThreeNodes::*node;
};

// On machine 1's link shaped so: the leaver joins, types a line as a caller types it, leaves
// (/END) 0.3 s after its Enter, kLeaves times, while the two other nodes stay. For each leave,
// whether and when each of them shows the last line with the leave line below it and no longer
// shows the leaver's header, the time until its record in CHAT.DAT is free and its run has
// ended; kGhostLook after the last, whether any of it still stands (a ghost).
void RunLeaves(support::NetBed& bed, const std::string& binary, const support::LinkShape& shape,
               const Leaver& leaver) {
  std::printf("one-way delay %d ms, %d %% loss, node %d on machine %d leaves:\n",
              shape.oneWayDelayMs, shape.lossPercent, leaver.setup.node, leaver.machine);
  const auto nodes = StartOn(bed, binary, shape);
  if (!nodes) return;
  PrintWordsBack(*nodes, shape.oneWayDelayMs);
  std::vector<const Node*> stay;
  std::vector<int> stayNumbers;
  for (int number = 1; const Node* n : {&nodes->node1, &nodes->node2, &nodes->node3}) {
    if (n != &(nodes.get()->*leaver.node)) {
      stay.push_back(n);
      stayNumbers.push_back(number);
    }
    ++number;
  }
  const std::string chatDat = bed.Root(0) + "/chat/CHAT.DAT";
  const std::string name = leaver.setup.callerName;
  const std::string leave = name + " has left chat.";
  // The leaver's window header: its name and channel in one row (its join and leave lines hold
  // no channel).
  const auto shown = [&](const Node& n) { return n.ShowsRow({name, " Channel 1"}); };
  Figures join{.bound = kJoinBound}, freed{.bound = kLeaveBound}, ended{.bound = kLeaveBound};
  std::mt19937 random(26);
  std::uniform_int_distribution<int> pause(0, 999);
  std::vector<Figures> lines(stay.size(), Figures{.bound = kLeaveBound});
  std::vector<Figures> gone(stay.size(), Figures{.bound = kLeaveBound});
  int failedJoins = 0;
  std::string firstFault;
  Node* far = &(nodes.get()->*leaver.node);
  std::unique_ptr<Node> rejoined;  // the leaver after its first leave
  auto lastLeave = Clock::now();
  const auto all = [&] {
    std::vector<const Node*> screens = stay;
    screens.push_back(far);
    return screens;
  };
  for (int i = 0; i < kLeaves; ++i) {
    if (i > 0) {
      rejoined.reset();
      rejoined = std::make_unique<Node>(bed, binary, leaver.machine, leaver.setup);
      far = rejoined.get();
      const auto start = Clock::now();
      const double ms = TimesUntil(all(), {[&] {
                                     return !far->process.Running() ||
                                            std::all_of(stay.begin(), stay.end(),
                                                        [&](const Node* n) { return shown(*n); });
                                   }},
                                   start, start + kJoinBound)[0];
      if (ms < 0 || !far->process.Running()) {
        ++failedJoins;
        far->Read();
        if (firstFault.empty()) firstFault = ScreenFaults(far->written).first;
        continue;
      }
      join.Add(ms);
      // A caller who has just joined: a while before the line, so that the /END falls anywhere
      // in the readers' intervals.
      TimesUntil(all(), {[] { return false; }}, start,
                 Clock::now() + milliseconds(1000 + pause(random)));
    }
    const std::string line = "last words " + std::to_string(i + 1);
    for (char c : line + '\r') {
      far->console.Type(c);
      std::this_thread::sleep_for(milliseconds(80));
    }
    TimesUntil(all(), {[] { return false; }}, Clock::now(), Clock::now() + milliseconds(300));
    for (char c : std::string("/END\r")) far->console.Type(c);
    lastLeave = Clock::now();
    std::vector<std::function<bool()>> conditions = {
        [&] { return e2e::RecordFree(chatDat, leaver.setup.node); },
        [&] { return !far->process.Running(); }};
    for (const Node* n : stay) {
      conditions.push_back([n, &line, &leave] { return n->ShowsLines(line, leave); });
      conditions.push_back([n, &shown] { return !shown(*n); });
    }
    const auto ms = TimesUntil(all(), conditions, lastLeave, lastLeave + kLeaveBound);
    freed.Add(ms[0]);
    ended.Add(ms[1]);
    for (std::size_t k = 0; k < stay.size(); ++k) {
      lines[k].Add(ms[2 + 2 * k]);
      gone[k].Add(ms[3 + 2 * k]);
    }
  }
  // The screens are read on while the last leave settles.
  TimesUntil(stay, {[] { return false; }}, lastLeave, lastLeave + kGhostLook);
  std::string ghost;
  if (e2e::ReadChatRecord(chatDat, leaver.setup.node).active != 0) ghost += " its record active;";
  for (std::size_t k = 0; k < stay.size(); ++k) {
    if (shown(*stay[k])) ghost += " its header on node " + std::to_string(stayNumbers[k]) + ";";
  }
  const std::string node = "node " + std::to_string(leaver.setup.node);
  join.Print((node + "'s join seen on the others:").c_str());
  for (std::size_t k = 0; k < stay.size(); ++k) {
    const std::string on = "node " + std::to_string(stayNumbers[k]);
    lines[k].Print(("after /END, the last line and leave on " + on + ":").c_str());
    gone[k].Print(("after /END, " + node + "'s header gone on " + on + ":").c_str());
  }
  freed.Print("after /END, its record in CHAT.DAT free:");
  ended.Print("after /END, its run ended:");
  std::printf("  %-44s %d of %d%s%s\n", "joins that failed:", failedJoins, kLeaves - 1,
              firstFault.empty() ? "" : "; the first: ", firstFault.c_str());
  std::printf("  %-44s %s\n",
              "30 s after the last leave, a ghost:", ghost.empty() ? "none" : ghost.c_str());
  std::fflush(stdout);
}

// Leaves on the slow links shaped so: node 3 on machine 1 leaves, its writes crossing the link,
// while nodes 1 and 2 read on machine 0; then node 1 on machine 0 leaves while node 3 reads across
// the link.
void RunLeaves(const std::string& binary, const std::vector<support::LinkShape>& shapes) {
  const auto bed = SlowLinks();
  if (!bed) return;
  const Leaver far{1, FarNode(), &ThreeNodes::node3};
  const Leaver left{0, LeftNode(), &ThreeNodes::node1};
  for (const support::LinkShape& shape : shapes) {
    RunLeaves(*bed, binary, shape, far);
    RunLeaves(*bed, binary, shape, left);
  }
}

constexpr auto kPageBound = std::chrono::seconds(20);  // an answer or page file not seen by then
// How long a caller takes from the prompt on the screen to the number: the pages are timed with
// this pause and without one.
constexpr auto kCallerPause = milliseconds(500);
constexpr auto kLinkSettles = std::chrono::seconds(5);

// At each one-way delay: a node on machine 1 pages node 3 rounds times after each pause. The
// status file is written on machine 0 and the earlier page file removed a second before each
// page, so that the share's caches of them have expired, as they have for a caller who pages now
// and then.
void RunPages(const std::string& binary, int rounds, const std::vector<int>& delays) {
  const auto bed = SlowLinks();
  if (!bed) return;
  if (!support::TmuxAvailable()) {
    std::printf("  the pages need tmux\n");
    return;
  }
  const std::string page = bed->Root(0) + "/bbs/mwork/page.003";
  // Node 3 is available for chat (activity code 0), node 4's caller is in a door (code 4).
  for (const auto& [node, code] : {std::pair{3, 0}, std::pair{4, 4}}) {
    std::string bytes = std::string(node == 3 ? "CAROL CAT" : "DAVE DOG") + '\0';
    bytes.resize(31, ' ');
    bytes += std::string(1, static_cast<char>(code)) + "01";
    std::ofstream(bed->Root(0) + "/bbs/mwork/whoson." + std::to_string(node), std::ios::binary)
        << bytes;
  }
  const auto pageComplete = [&] {
    std::ifstream in(page, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), {}};
    return content.ends_with("\r\n");
  };
  for (int delay : delays) {
    std::printf("one-way delay %d ms:\n", delay);
    // The node starts on a fast link (a join takes some thirty calls in a row), which is then
    // shaped.
    if (!SetLink(*bed, {})) continue;
    fs::remove_all(bed->Root(0) + "/chat");
    fs::create_directories(bed->Root(0) + "/chat");
    support::BedNode node(*bed, binary, 1, {.node = 2, .callerName = "BERT BRAVO", .nodeCount = 4});
    const support::TmuxSession& caller = node.caller();
    if (!caller.WaitForText("BERT BRAVO", std::chrono::duration_cast<milliseconds>(kJoinBound))) {
      std::printf("  the node did not start within %lld s\n",
                  static_cast<long long>(kJoinBound.count()));
      continue;
    }
    if (!SetLink(*bed, {.oneWayDelayMs = delay})) continue;
    // The share's connection first gets used to the slower link (TCP's resend timers follow the
    // round trips measured), as it is for a caller who pages a while into the call.
    std::this_thread::sleep_for(kLinkSettles);
    for (const milliseconds pause : {kCallerPause, milliseconds(0)}) {
      std::printf(" the number typed %lld ms after the prompt shows:\n",
                  static_cast<long long>(pause.count()));
      Figures answer{.bound = kPageBound}, written{.bound = kPageBound};
      for (int i = 0; i < rounds; ++i) {
        std::error_code ec;
        fs::remove(page, ec);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        node.caller().Type("/PAGE");
        node.caller().Key("Enter");
        if (!caller.WaitForText("Page which node??", std::chrono::seconds(10))) {
          answer.Add(-1);
          written.Add(-1);
          continue;
        }
        std::this_thread::sleep_for(pause);
        node.caller().Type("3");
        const auto typed = Clock::now();
        double answerMs = -1;
        double writtenMs = -1;
        while ((answerMs < 0 || writtenMs < 0) && Clock::now() - typed < kPageBound) {
          const double now =
              std::chrono::duration<double, std::milli>(Clock::now() - typed).count();
          if (writtenMs < 0 && pageComplete()) writtenMs = now;
          if (answerMs < 0) {
            for (const std::string& row : caller.Screen()) {
              if (row.find("Page other user.") != std::string::npos) answerMs = now;
            }
          }
          std::this_thread::sleep_for(milliseconds(5));
        }
        answer.Add(answerMs);
        written.Add(writtenMs);
        std::printf("  round %d: answer %.0f ms, page file %.0f ms\n", i + 1, answerMs, writtenMs);
      }
      answer.Print("\"Page other user.\" on the caller's screen:");
      written.Print("page.003 whole on machine 0's disk:");
      std::fflush(stdout);
    }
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
