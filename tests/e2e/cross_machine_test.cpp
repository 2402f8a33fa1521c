// Nodes on three machines that share the BBS directory over sshfs, as multi-node BBSes run them:
// machine 0 holds the directory on its disk, machines 1 and 2 mount it (support/net_bed.h).
// Joins, typing and leaves between the machines, and the BBS's node status files written on one
// machine and read on another, each on the plain bridge and on slow links (a one-way delay and
// a share of the packets lost, the mount the README advises); a cut of one machine's network on
// the bridge.
//
// The bounds are generous, so that a loaded machine does not fail the tests, yet far below what
// a stale cache or a stalled file call costs (seconds, or for good). On slow links each grows by
// a few round trips of the link. The times taken are printed; bench_cross_machine measures them
// precisely.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "chat/records.h"
#include "chat_records.h"
#include "support/net_bed.h"
#include "support/tmux_session.h"

namespace {

using support::BedNode;
using support::LinkShape;
using support::NetBed;
using support::NodeSetup;
using support::TmuxSession;
using Clock = std::chrono::steady_clock;
using Rows = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kStartBound = seconds(20);   // a node's start over the network file system
constexpr auto kHeaderBound = seconds(3);   // the others' headers, once all have joined
constexpr auto kKeyBound = seconds(2);      // a key on every other screen (speed 1: 200 ms)
constexpr auto kEchoBound = seconds(1);     // the caller's own echo
constexpr auto kLeaveBound = seconds(3);    // a leave seen by the others
constexpr auto kCarrierBound = seconds(5);  // a hang-up ends the node's run
// Typing flows again after the cut. TCP resends what waits at growing gaps, so its first resend
// after the cut may come a few seconds after it.
constexpr auto kRecoverBound = seconds(5);
constexpr auto kGhostBound = seconds(10);   // the record of a node that ended during the cut
constexpr auto kCommandBound = seconds(3);  // a command's answer on the own screen
// /PAGE's answer after the node number: it waits for the node's status file only (the page file
// follows in the background), which is read while the prompt waits for the number, so it comes
// within about half a second on a slow link too.
constexpr auto kPageAnswerBound = milliseconds(1500);
// How long a caller takes from the page prompt on the screen to the node number.
constexpr auto kCallerPause = milliseconds(500);
constexpr auto kCut = seconds(10);

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A screen row without its first character, the window's left border: a window line's text.
// (tmux takes the form feed that clears the caller's screen for a line feed, so the first draw
// stands one row low; what the door draws later at set positions, window lines included, stands
// where it belongs. Rows are therefore found by their text, not by their number.)
std::string Inside(const std::string& row) {
  std::size_t i = 1;
  while (i < row.size() && (static_cast<unsigned char>(row[i]) & 0xC0) == 0x80) ++i;
  return row.size() > 0 ? row.substr(i) : row;
}

// Some window line begins with text. (The door blanks only what an earlier, longer text left,
// so what follows may be blanks or the border the first draw left there.)
bool ShowsLine(const Rows& rows, const std::string& text) {
  for (const auto& row : rows) {
    if (Inside(row).rfind(text, 0) == 0) return true;
  }
  return false;
}

bool Contains(const Rows& rows, const std::string& text) {
  for (const auto& row : rows) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

bool WaitUntil(const TmuxSession& screen, const std::function<bool(const Rows&)>& seen,
               Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return screen.WaitFor(seen, std::max(left, milliseconds(0)));
}

bool WaitUntil(const std::function<bool()>& condition, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return condition();
}

std::string Header(const std::string& name) { return name + "══ Channel 1"; }

// The chat file as it lies on machine 0's disk.
std::string ChatDat(const NetBed& bed) { return bed.Root(0) + "/chat/CHAT.DAT"; }

chat::NodeRecord ReadRecord(const NetBed& bed, int index) {
  return e2e::ReadChatRecord(ChatDat(bed), index);
}

// "Time left : M:S" from the status line of a console.
std::string TimeLeft(const TmuxSession& console) {
  for (const auto& row : console.Screen()) {
    const auto at = row.find("Time left : ");
    if (at != std::string::npos) return row.substr(at);
  }
  return {};
}

// A participant of the bed: who it is, where it runs, and its screen.
struct Participant {
  std::string name;
  int machine;
  int index;  // its node, window and record
  std::unique_ptr<BedNode> node;
  TmuxSession& screen() const { return node->caller(); }
};

// The deadlines of a bed: the bridge's, each grown by six round trips of a slow link. (A call
// over the share costs a round trip; a key from machine 1 to machine 2 takes two, a write and a
// read, and a lost packet's resend a few.) A command's answer grows by 25: /USER makes its calls
// one after the other (the listing, each status file opened, read and closed, each lookup by
// name), some fifteen of them. /PAGE's answer grows by what the caller's pause after the prompt
// leaves of five round trips: the status files are read while the prompt waits, each in the round
// trips of its open and read (the lookups of its directories and its name, the open, one read).
struct Bounds {
  milliseconds start = kStartBound;
  milliseconds header = kHeaderBound;
  milliseconds key = kKeyBound;
  milliseconds leave = kLeaveBound;
  milliseconds command = kCommandBound;
  milliseconds pageAnswer = kPageAnswerBound;
};

Bounds BoundsOn(const LinkShape& link) {
  const milliseconds roundTrip(2 * link.oneWayDelayMs);
  const auto slack = 6 * roundTrip;
  const milliseconds statusReads = 5 * roundTrip;
  return {kStartBound + slack,
          kHeaderBound + slack,
          kKeyBound + slack,
          kLeaveBound + slack,
          kCommandBound + 25 * roundTrip,
          kPageAnswerBound + std::max(statusReads - kCallerPause, milliseconds(0))};
}

// The mount of the slow links, as the README advises for sshfs.
const std::string kSlowLinkMount =
    std::string("direct_io,dir_cache=no,") + support::kReconnectMount;

class NetBedTest : public ::testing::Test {
 protected:
  // The nodes end before the bed is taken apart.
  void TearDown() override {
    participants.clear();
    bed.reset();
  }

  void BuildBed(const std::string& mountOptions) {
    ASSERT_TRUE(support::TmuxAvailable()) << "the network bed needs tmux";
    bed = std::make_unique<NetBed>(mountOptions);
    ASSERT_TRUE(bed->error().empty()) << bed->error();
  }
  void BuildBed(const std::string& mountOptions, const LinkShape& link) {
    ASSERT_TRUE(support::TmuxAvailable()) << "the network bed needs tmux";
    bed = std::make_unique<NetBed>(mountOptions, link);
    ASSERT_TRUE(bed->error().empty()) << bed->error();
    bounds = BoundsOn(link);
  }

  Participant& Start(const std::string& name, int machine, int node, int nodeCount, int speed = 1,
                     bool withConsole = false) {
    NodeSetup setup{.node = node, .callerName = name, .speed = speed, .nodeCount = nodeCount};
    participants.push_back(
        {name, machine, node,
         std::make_unique<BedNode>(*bed, VOSTREL_BINARY, machine, setup, withConsole)});
    return participants.back();
  }

  // Waits until every participant's record in the file on machine 0 is its own, active.
  bool AllJoined(Clock::time_point deadline) {
    return WaitUntil(
        [&] {
          for (const auto& p : participants) {
            const chat::NodeRecord r = ReadRecord(*bed, p.index);
            if (r.active != 1 || r.name.str() != p.name) return false;
          }
          return true;
        },
        deadline);
  }

  // Types word letter by letter on from's screen; after each key, every other participant
  // must show from's line so far by the deadline the key sets. Stops at the first key missed.
  void TypeAndSee(Participant& from, const std::vector<Participant*>& others,
                  const std::string& before, const std::string& word, Clock::duration bound) {
    double slowest = 0;
    for (std::size_t i = 1; i <= word.size(); ++i) {
      from.screen().Type(word.substr(i - 1, 1));
      const auto typed = Clock::now();
      const std::string line = before + word.substr(0, i);
      for (Participant* other : others) {
        const bool seen = WaitUntil(
            other->screen(), [&](const Rows& rows) { return ShowsLine(rows, line); },
            typed + bound);
        if (!seen) {
          ADD_FAILURE() << from.name << " (machine " << from.machine << ") typed \"" << line
                        << "\"; " << other->name << " (machine " << other->machine
                        << ") does not show it within " << Ms(bound) << " ms:\n"
                        << other->screen().ScreenText();
          return;
        }
        slowest = std::max(slowest, Ms(Clock::now() - typed));
      }
    }
    std::printf("[ bed ] %s's keys on the other screens after at most %.0f ms\n", from.name.c_str(),
                slowest);
  }

  std::vector<Participant*> OthersThan(const Participant& p) {
    std::vector<Participant*> others;
    for (auto& q : participants) {
      if (&q != &p && q.node != nullptr) others.push_back(&q);
    }
    return others;
  }

  void Leave(Participant& p) {
    p.screen().Type("/END");
    p.screen().Key("Enter");
  }

  // The leave of p: the others show its last line and its leave line and then lose its
  // header, and its record in the file is free again.
  void ExpectLeaveSeen(const Participant& p, const std::string& lastLine,
                       Clock::time_point deadline) {
    for (Participant* other : OthersThan(p)) {
      EXPECT_TRUE(WaitUntil(
          other->screen(),
          [&](const Rows& rows) {
            return ShowsLine(rows, lastLine) && ShowsLine(rows, p.name + " has left chat.");
          },
          deadline))
          << other->name << " does not show " << p.name << "'s last line and leave:\n"
          << other->screen().ScreenText();
      EXPECT_TRUE(WaitUntil(
          other->screen(), [&](const Rows& rows) { return !Contains(rows, Header(p.name)); },
          deadline))
          << other->name << " still shows " << p.name << "'s header:\n"
          << other->screen().ScreenText();
    }
    EXPECT_TRUE(WaitUntil([&] { return ReadRecord(*bed, p.index).active == 0; }, deadline))
        << p.name << "'s record is still active in CHAT.DAT";
  }

  std::unique_ptr<NetBed> bed;  // built first, taken apart last
  Bounds bounds;
  std::vector<Participant> participants;
};

// The links between the machines: the bridge, or slow links of a one-way delay that lose a
// share of the packets.
struct LinkCase {
  const char* name;
  std::optional<LinkShape> link;  // none: the bridge
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class CrossMachineTest : public NetBedTest, public ::testing::WithParamInterface<LinkCase> {
 protected:
  void SetUp() override {
    if (GetParam().link) {
      BuildBed(kSlowLinkMount, *GetParam().link);
    } else {
      BuildBed(support::kDefaultMount);
    }
  }
};

// Three nodes started at the same instant on three machines.
TEST_P(CrossMachineTest, NodesJoinAtOnceTypeToEachOtherAndLeave) {
  participants.reserve(3);
  Participant& anna = Start("ANNA ALPHA", 0, 1, 3);
  Participant& bert = Start("BERT BRAVO", 1, 2, 3);
  // The node that leaves exchanges at speed 2, its readers at speed 1.
  Participant& carl = Start("CARL CHARLIE", 2, 3, 3, /*speed=*/2);
  const auto started = Clock::now();

  // Each gets its record: none of the three creations of CHAT.DAT wipes another's.
  ASSERT_TRUE(AllJoined(Clock::now() + bounds.start))
      << "records: " << ReadRecord(*bed, 1).name.str() << " / " << ReadRecord(*bed, 2).name.str()
      << " / " << ReadRecord(*bed, 3).name.str();
  const auto joined = Clock::now();
  std::printf("[ bed ] all three records taken %.0f ms after the start\n", Ms(joined - started));
  for (auto& p : participants) {
    for (Participant* other : OthersThan(p)) {
      EXPECT_TRUE(WaitUntil(
          p.screen(), [&](const Rows& rows) { return Contains(rows, Header(other->name)); },
          joined + bounds.header))
          << p.name << " (machine " << p.machine << ") does not show " << other->name
          << "'s header:\n"
          << p.screen().ScreenText();
    }
  }
  std::printf("[ bed ] every header on every screen %.0f ms after the last join\n",
              Ms(Clock::now() - joined));

  TypeAndSee(anna, OthersThan(anna), "", "kiwi", bounds.key);
  TypeAndSee(bert, OthersThan(bert), "", "lime", bounds.key);
  TypeAndSee(carl, OthersThan(carl), "", "mango", bounds.key);

  // A last line, and the leave 0.3 s after it.
  carl.screen().Key("Enter");
  carl.screen().Type("last words");
  carl.screen().Key("Enter");
  std::this_thread::sleep_for(milliseconds(300));
  Leave(carl);
  const auto left = Clock::now();
  ExpectLeaveSeen(carl, "last words", left + bounds.leave);
  std::printf("[ bed ] CARL's leave seen everywhere %.0f ms after /END\n", Ms(Clock::now() - left));
  EXPECT_TRUE(carl.screen().WaitForExit());
}

// The BBS on another machine rewrites a node's status file; a second later /USER and /PAGE on
// machine 1 act on what it wrote, not on a listing or contents cached before.
TEST_P(CrossMachineTest, UserAndPageSeeStatusFilesWrittenOnAnotherMachine) {
  Participant& bert = Start("BERT BRAVO", 1, 2, 3);
  ASSERT_TRUE(bert.screen().WaitForText(Header("BERT BRAVO"), bounds.start))
      << bert.screen().ScreenText();
  const std::string status = bed->Root(2) + "/bbs/mwork/whoson.3";
  const std::string page = bed->Root(0) + "/bbs/mwork/page.003";

  struct Step {
    const char* what;
    std::optional<int> code;  // the activity code machine 2 writes; none: the file is removed
    bool page;                // /PAGE node 3, else /USER
    std::vector<std::string> expected;  // in one row of the own window
    bool pageFile;                      // page.003 is written
  };
  const std::vector<Step> steps = {
      {"no status file yet", std::nullopt, false, {"Node 3 : Waiting for caller"}, false},
      {"status file created", 4, false, {"Node 3 : CAROL CAT", "Is in a door."}, false},
      {"caller in a door", 4, true, {"This user is not avilable for chat now."}, false},
      {"same file rewritten, same size", 0, true, {"Page other user."}, true},
      {"listing after the rewrite", 0, false, {"Node 3 : CAROL CAT", "Available for"}, false},
      {"status file removed", std::nullopt, false, {"Node 3 : Waiting for caller"}, false},
  };
  double slowestUser = 0;
  double slowestPage = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    std::error_code ec;
    if (step.code) {
      std::string bytes = std::string("CAROL CAT") + '\0';
      bytes.resize(31, ' ');
      bytes += static_cast<char>(*step.code);
      bytes += "01";
      std::ofstream(status, std::ios::binary) << bytes;
    } else {
      std::filesystem::remove(status, ec);
    }
    std::filesystem::remove(page, ec);
    std::this_thread::sleep_for(seconds(1));
    // The step's answer: its texts in one row of the own window.
    const auto answered = [&](const Rows& rows) {
      for (const auto& row : rows) {
        bool all = true;
        for (const auto& text : step.expected) all = all && row.find(text) != std::string::npos;
        if (all) return true;
      }
      return false;
    };
    // The answer is new: it does not stand on the screen before the command.
    EXPECT_FALSE(answered(bert.screen().Screen()))
        << "the answer stands on the screen before the command:\n"
        << bert.screen().ScreenText();
    auto asked = Clock::now();
    auto bound = bounds.command;
    if (step.page) {
      bert.screen().Type("/PAGE");
      bert.screen().Key("Enter");
      ASSERT_TRUE(bert.screen().WaitForText("Page which node??", bounds.command))
          << bert.screen().ScreenText();
      // The caller reads the prompt and chooses, while the door reads the status files.
      std::this_thread::sleep_for(kCallerPause);
      bert.screen().Type("3");
      // The answer is timed from the node number.
      asked = Clock::now();
      bound = bounds.pageAnswer;
    } else {
      bert.screen().Type("/USER");
      bert.screen().Key("Enter");
    }
    EXPECT_TRUE(bert.screen().WaitFor(answered, bound))
        << "no answer within " << Ms(bound) << " ms:\n"
        << bert.screen().ScreenText();
    double& slowest = step.page ? slowestPage : slowestUser;
    slowest = std::max(slowest, Ms(Clock::now() - asked));
    if (step.pageFile) {
      // The page file follows the answer; it holds the whole line once it is there.
      std::string content;
      WaitUntil(
          [&] {
            std::ifstream in(page, std::ios::binary);
            content.assign(std::istreambuf_iterator<char>(in), {});
            return content.ends_with('\n');
          },
          Clock::now() + bounds.command);
      EXPECT_EQ(content, "BERT BRAVO would like to chat with you.\r\n");
      std::printf("[ bed ] page.003 whole %.0f ms after the node number\n",
                  Ms(Clock::now() - asked));
    }
  }
  std::printf("[ bed ] /USER answered after at most %.0f ms, /PAGE %.0f ms after the node number\n",
              slowestUser, slowestPage);
}

INSTANTIATE_TEST_SUITE_P(
    Links, CrossMachineTest,
    ::testing::Values(LinkCase{"Bridge", std::nullopt},
                      LinkCase{"Delay25Loss1", LinkShape{.oneWayDelayMs = 25, .lossPercent = 1}},
                      LinkCase{"Delay100Loss1", LinkShape{.oneWayDelayMs = 100, .lossPercent = 1}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct MountCase {
  const char* name;
  const char* options;
};
void PrintTo(const MountCase& c, std::ostream* os) { *os << c.name; }

class CutTest : public NetBedTest, public ::testing::WithParamInterface<MountCase> {
 protected:
  void SetUp() override { BuildBed(GetParam().options); }
};

// Machine 1's network is cut for 10 s. Its two nodes go on: the caller's echo, the time limit
// on the console, and a hang-up that ends the run. Afterwards typing flows between all three
// machines again, and the node that ended during the cut leaves no ghost behind.
TEST_P(CutTest, ACutOffMachineGoesOnAndComesBack) {
  participants.reserve(4);
  Participant& anna = Start("ANNA ALPHA", 0, 1, 4);
  Participant& bert = Start("BERT BRAVO", 1, 2, 4, 1, /*withConsole=*/true);
  Participant& carl = Start("CARL CHARLIE", 2, 3, 4);
  Participant& dora = Start("DORA DELTA", 1, 4, 4);
  ASSERT_TRUE(AllJoined(Clock::now() + kStartBound));
  ASSERT_TRUE(bert.node->console().WaitForText("Time left : ", kStartBound))
      << bert.node->console().ScreenText();

  ASSERT_TRUE(bed->Cut(1)) << bed->error();
  const auto cut = Clock::now();
  const auto at = [&](int ms) { std::this_thread::sleep_until(cut + milliseconds(ms)); };
  std::string typed;
  double slowestEcho = 0;
  const auto typeOnBert = [&](char c) {
    typed += c;
    bert.screen().Type(std::string(1, c));
    const auto start = Clock::now();
    EXPECT_TRUE(WaitUntil(
        bert.screen(), [&](const Rows& rows) { return ShowsLine(rows, typed); },
        start + kEchoBound))
        << "no echo of \"" << typed << "\" " << Ms(start - cut) << " ms into the cut:\n"
        << bert.screen().ScreenText();
    slowestEcho = std::max(slowestEcho, Ms(Clock::now() - start));
  };

  // The status line goes on counting down: it differs between looks seconds apart.
  std::vector<std::string> timeLeft;
  const auto lookAtTime = [&] {
    timeLeft.push_back(TimeLeft(bert.node->console()));
    if (timeLeft.size() > 1) {
      EXPECT_NE(timeLeft.back(), timeLeft[timeLeft.size() - 2])
          << "the status line stood still " << Ms(Clock::now() - cut) << " ms into the cut:\n"
          << bert.node->console().ScreenText();
    }
  };
  // Two keys early: the first one's echo goes out before the node writes its line.
  at(300);
  lookAtTime();
  typeOnBert('p');
  at(900);
  typeOnBert('i');
  at(1500);
  dora.node->HangUp();
  const auto hungUp = Clock::now();
  EXPECT_TRUE(WaitUntil([&] { return !dora.node->Running(); }, hungUp + kCarrierBound))
      << "DORA's node still runs " << Ms(kCarrierBound) << " ms after the hang-up";
  std::printf("[ bed ] hang-up during the cut: DORA's run %s after %.0f ms\n",
              dora.node->Running() ? "still going" : "ended", Ms(Clock::now() - hungUp));
  dora.node.reset();
  // Then a key every second to the end of the cut: a call on the cut share that came back late
  // must never hold up the caller.
  const std::string rest = "ngalong";
  for (std::size_t i = 0; i < rest.size(); ++i) {
    at(2600 + static_cast<int>(i) * 1000);
    typeOnBert(rest[i]);
    if (i == 3) lookAtTime();
  }
  at(9600);
  lookAtTime();
  std::printf("[ bed ] BERT's echo during the cut after at most %.0f ms\n", slowestEcho);
  at(static_cast<int>(std::chrono::duration_cast<milliseconds>(kCut).count()));
  ASSERT_TRUE(bed->Restore(1)) << bed->error();
  const auto restored = Clock::now();

  // BERT's line, typed during the cut, reaches the others; then everyone's typing flows.
  for (Participant* other : {&anna, &carl}) {
    EXPECT_TRUE(WaitUntil(
        other->screen(), [&](const Rows& rows) { return ShowsLine(rows, typed); },
        restored + kRecoverBound))
        << other->name << " does not show BERT's \"" << typed << "\" after the cut:\n"
        << other->screen().ScreenText();
  }
  std::printf("[ bed ] BERT's line from the cut on the others %.0f ms after the cut\n",
              Ms(Clock::now() - restored));
  const std::vector<Participant*> three = {&anna, &bert, &carl};
  const auto othersOf = [&](const Participant& p) {
    std::vector<Participant*> others;
    for (Participant* q : three) {
      if (q != &p) others.push_back(q);
    }
    return others;
  };
  TypeAndSee(anna, othersOf(anna), "", "kiwi", kKeyBound);
  TypeAndSee(bert, othersOf(bert), typed, "pong", kKeyBound);
  TypeAndSee(carl, othersOf(carl), "", "mango", kKeyBound);

  // No ghost: DORA's record is free and her header gone everywhere.
  EXPECT_TRUE(
      WaitUntil([&] { return ReadRecord(*bed, dora.index).active == 0; }, restored + kGhostBound))
      << "DORA's record is still active in CHAT.DAT " << Ms(kGhostBound)
      << " ms after the cut (a ghost)";
  for (Participant* p : three) {
    EXPECT_TRUE(WaitUntil(
        p->screen(), [&](const Rows& rows) { return !Contains(rows, Header("DORA DELTA")); },
        restored + kGhostBound))
        << p->name << " still shows DORA's header:\n"
        << p->screen().ScreenText();
  }

  // BERT, cut off before, leaves: seen everywhere, no ghost either.
  bert.screen().Key("Enter");
  Leave(bert);
  const auto left = Clock::now();
  for (Participant* other : {&anna, &carl}) {
    EXPECT_TRUE(WaitUntil(
        other->screen(), [&](const Rows& rows) { return !Contains(rows, Header("BERT BRAVO")); },
        left + kLeaveBound))
        << other->name << " still shows BERT's header:\n"
        << other->screen().ScreenText();
  }
  EXPECT_TRUE(
      WaitUntil([&] { return ReadRecord(*bed, bert.index).active == 0; }, left + kLeaveBound))
      << "BERT's record is still active in CHAT.DAT after his leave";
}

INSTANTIATE_TEST_SUITE_P(Mounts, CutTest,
                         ::testing::Values(MountCase{"Default", support::kDefaultMount},
                                           MountCase{"Reconnect", support::kReconnectMount}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
