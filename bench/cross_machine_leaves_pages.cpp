// The leaves and the pages of the cross-machine bench, on the slow links between machine 1 and
// machine 0: nodes that join, type a line and leave while the others read them, and a caller
// on machine 1 who pages a node whose status file machine 0 wrote.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cross_machine.h"
#include "e2e/chat_records.h"
#include "support/tmux_session.h"

namespace cross_machine {
namespace {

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

constexpr auto kPageBound = std::chrono::seconds(20);  // an answer or page file not seen by then
// How long a caller takes from the prompt on the screen to the number: the pages are timed with
// this pause and without one.
constexpr auto kCallerPause = milliseconds(500);
constexpr auto kLinkSettles = std::chrono::seconds(5);

}  // namespace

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

}  // namespace cross_machine
