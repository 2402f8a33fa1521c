// Which nodes still run: the beats in CHATLIVE.DAT, the records of stopped nodes freed by the
// nodes still running, records without a beat left alone, and a window held by a running
// node refused at the join. Other nodes are played by writing their records and beats.

#include "meet/file/liveness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "chat/records.h"
#include "chat/chat_screen.h"
#include "chat_fixture.h"
#include "pc/host/host_process.h"
#include "support/child_process.h"

namespace chat_test {
namespace {

// A process id that surely does not run any more: a child that ended and was reaped.
std::uint32_t EndedProcessId() {
  support::ChildProcess child([] { return 0; });
  child.Finish();
  return static_cast<std::uint32_t>(child.Pid());
}

// The start time of a running process, as /proc tells it.
std::uint64_t StartTicksOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << file.rdbuf();
  const std::optional<pc::ProcessStat> stat = pc::ParseProcessStat(text.str());
  return stat ? stat->startTicks : 0;
}

// A child that ended and is left unreaped while the object lives: a zombie.
class Zombie {
 public:
  Zombie() : pid_(fork()) {
    if (pid_ == 0) _exit(0);
    siginfo_t info{};
    // Waits for the end without reaping it.
    if (pid_ > 0) waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  }
  ~Zombie() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  Zombie(const Zombie&) = delete;
  Zombie& operator=(const Zombie&) = delete;
  std::uint32_t Pid() const { return static_cast<std::uint32_t>(pid_); }

 private:
  pid_t pid_;
};

std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

class LivenessTest : public ChatFixture {
 protected:
  static meet::file::LivenessRecord Beat(std::uint32_t pid, const std::string& machine,
                                   const std::string& name, std::uint32_t beat = 1,
                                   std::uint64_t startTicks = 0) {
    meet::file::LivenessRecord record;
    record.startTicks = startTicks;
    record.magic = meet::file::kLivenessMagic;
    record.beat = beat;
    record.pid = pid;
    record.session = 4242;
    record.name = name;
    record.machine = machine;
    return record;
  }
  static meet::file::LivenessRecord Leaving(meet::file::LivenessRecord record) {
    record.magic = meet::file::kLeavingMagic;
    return record;
  }
  // A beat as a run of the earlier layout wrote it: 96-byte records without the start time.
  void WriteOldLayoutBeat(int index, const meet::file::LivenessRecord& record) const {
    constexpr std::size_t kOldRecordSize = offsetof(meet::file::LivenessRecord, startTicks);
    WriteBeatBytes(index * kOldRecordSize, kOldRecordSize, record);
  }
  std::uint64_t NowMs() const { return virtualPc.machine.clock.NowMs(); }
  std::string Header(int window) const { return Cells(node().HeaderRow(window), 3, 9); }
};

TEST_F(LivenessTest, ANodeBeatsWhileItRunsAndEmptiesItsBeatWhenItLeaves) {
  Start();
  const meet::file::LivenessRecord first = ReadBeat(1);
  ASSERT_TRUE(meet::file::IsLivenessRecord(first));
  EXPECT_EQ(first.pid, pc::HostProcessId());
  EXPECT_EQ(first.startTicks, StartTicksOf(getpid()));
  EXPECT_EQ(first.name.str(), "ALICE ARCHER");
  EXPECT_EQ(first.machine.str(), pc::HostMachineName());
  Turns(static_cast<int>(3 * meet::file::kBeatIntervalMs));
  EXPECT_GT(ReadBeat(1).beat, first.beat);
  EXPECT_EQ(ReadBeat(1).session, first.session);
  // The loop learns when the next beat is due, and it is never more than one interval away.
  EXPECT_GE(node().LivenessDueMs(), NowMs());
  EXPECT_LE(node().LivenessDueMs(), NowMs() + meet::file::kBeatIntervalMs);

  node().LeaveChat();
  EXPECT_FALSE(meet::file::IsLivenessRecord(ReadBeat(1)));
  EXPECT_FALSE(meet::file::IsLeavingRecord(ReadBeat(1)));
}

// Every beat tells the BBS's number of the node where the BBS gives one, so that the others list
// the node by it; 0 where the BBS gives none.
TEST_F(LivenessTest, EveryBeatTellsTheBbsNumberOfTheNode) {
  struct Case {
    const char* name;
    std::string door32;  // a door32.sys in place of TRIBBS.SYS; empty: none
    std::vector<std::string> options;
    std::uint32_t bbsNode;
  };
  const std::vector<Case> cases = {
      {"TRIBBS.SYS gives none", "", {}, 0},
      {"--bbs-node", "", {"--bbs-node", "12"}, 12},
      {"DOOR32.SYS line 11", "0\n0\n0\nBBS\n1\nAnn Lee\nannie\n10\n45\n1\n9\n", {}, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    std::filesystem::remove(ChatDat());
    std::filesystem::remove(LiveDat());
    if (!c.door32.empty()) {
      std::filesystem::remove(dir.path() / "drop" / "TRIBBS.SYS");
      dir.Write("drop/door32.sys", c.door32);
    }
    ChatSetup setup;
    setup.ownNode = "2";
    setup.options = c.options;
    ASSERT_FALSE(Start(setup));
    const meet::file::LivenessRecord first = ReadBeat(2);
    EXPECT_EQ(first.bbsNode, c.bbsNode);
    Turns(static_cast<int>(3 * meet::file::kBeatIntervalMs));
    EXPECT_GT(ReadBeat(2).beat, first.beat);
    EXPECT_EQ(ReadBeat(2).bbsNode, c.bbsNode);
  }
}

// A leave whose cleared record does not reach the file (its descriptor takes no writes) leaves
// the beat saying that the node is leaving, and the log says what did not land.
TEST_F(LivenessTest, ALeaveWhoseClearedRecordIsLostLeavesALeavingBeat) {
  Start();
  const int fd = open(ChatDat().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, FileOf(node()).file.fd), FileOf(node()).file.fd);
  close(fd);
  node().LeaveChat();
  EXPECT_TRUE(meet::file::IsLeavingRecord(ReadBeat(1)));
  EXPECT_EQ(ReadBeat(1).name.str(), "ALICE ARCHER");
  EXPECT_EQ(ReadDatRecord(1).active, 1) << "the record the others free";
}

// A dialogue waits for its key outside the main loop: the node beats all the same, and the
// dialogue's screen is left alone (no other node is looked at meanwhile).
TEST_F(LivenessTest, ANodeWaitingInADialogueGoesOnBeating) {
  Start();
  const std::uint32_t before = ReadBeat(1).beat;
  WriteBeat(2, Beat(EndedProcessId(), pc::HostMachineName(), "BOB BAKER"));
  WriteDatRecord(2, MakeRecord(1, "BOB BAKER", 1, "", "", 1));
  const std::uint64_t keyMs = NowMs() + 30000;
  virtualPc.OnIdle([&] {
    if (NowMs() >= keyMs) virtualPc.machine.keyboard.PushKey('y');
  });
  EXPECT_EQ(session().GetKey(), 'y');
  virtualPc.OnIdle(nullptr);
  EXPECT_GE(ReadBeat(1).beat, before + 30000 / meet::file::kBeatIntervalMs - 2);
  EXPECT_EQ(ReadDatRecord(2).active, 1);  // freed only once the loop looks again
  Turns(static_cast<int>(3 * meet::file::kBeatIntervalMs));
  EXPECT_EQ(ReadDatRecord(2).active, 0);
}

// Bob's record on window 2 with, or without, a beat of his; a minute on the fake clock.
TEST_F(LivenessTest, OnlyARecordWhoseBeatStoppedIsFreed) {
  const std::string here = pc::HostMachineName();
  const auto parent = static_cast<std::uint32_t>(getppid());
  const std::uint64_t parentStart = StartTicksOf(getppid());
  ASSERT_NE(parentStart, 0u);
  const Zombie zombie;
  struct Case {
    const char* name;
    std::optional<meet::file::LivenessRecord> beat;
    bool moving;                           // the beat goes on moving all the minute
    std::optional<std::uint64_t> freedBy;  // fake ms after the start, or never freed
    std::uint64_t notBefore = 0;
    bool oldLayout = false;  // the beat written in 96-byte records
  };
  const std::vector<Case> cases = {
      {"another implementation: no beat at all", std::nullopt, false, std::nullopt},
      {"this machine, the process is gone", Beat(EndedProcessId(), here, "BOB BAKER"), false, 2000},
      {"this machine, the process runs",
       Beat(static_cast<std::uint32_t>(getppid()), here, "BOB BAKER"), false, std::nullopt},
      {"another machine, the beat stands still", Beat(77, "elsewhere:1", "BOB BAKER"), false,
       meet::file::kStoppedAfterMs + 1000, meet::file::kStoppedAfterMs},
      {"another machine, the beat moves", Beat(77, "elsewhere:1", "BOB BAKER"), true, std::nullopt},
      {"a stopped beat for another name", Beat(EndedProcessId(), here, "CAROL"), false,
       std::nullopt},
      {"this machine, the process runs under its start time",
       Beat(parent, here, "BOB BAKER", 1, parentStart), false, std::nullopt},
      {"this machine, its id another process's now",
       Beat(parent, here, "BOB BAKER", 1, parentStart + 1), false, 2000},
      {"this machine, the process is a zombie", Beat(zombie.Pid(), here, "BOB BAKER"), false, 2000},
      {"a beat of the earlier layout, its process gone", Beat(EndedProcessId(), here, "BOB BAKER"),
       false, std::nullopt, 0, true},
      {"another machine, left without its cleared record",
       Leaving(Beat(77, "elsewhere:1", "BOB BAKER")), false, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    std::filesystem::remove(ChatDat());
    std::filesystem::remove(LiveDat());
    Start();
    const chat::NodeRecord bob = MakeRecord(1, "BOB BAKER", 1, "half a li", "", 1);
    WriteDatRecord(2, bob);
    if (c.beat && c.oldLayout) WriteOldLayoutBeat(2, *c.beat);
    if (c.beat && !c.oldLayout) WriteBeat(2, *c.beat);
    ExchangeTurn();
    ASSERT_EQ(Header(2), "BOB BAKER");
    const std::uint64_t start = NowMs();
    std::optional<std::uint64_t> freedAt;
    std::uint32_t beat = 1;
    while (NowMs() - start < 60000 && !freedAt) {
      virtualPc.machine.clock.AdvanceMs(99);
      Turns(1);  // one more millisecond
      if (c.moving && (NowMs() - start) % 500 < 100) {
        meet::file::LivenessRecord moved = *c.beat;
        moved.beat = ++beat;
        WriteBeat(2, moved);
      }
      if (ReadDatRecord(2).active == 0) freedAt = NowMs() - start;
    }
    if (!c.freedBy) {
      EXPECT_FALSE(freedAt) << "freed after " << *freedAt << " ms";
      EXPECT_EQ(Bytes(ReadDatRecord(2)), Bytes(bob));  // untouched
      EXPECT_EQ(Header(2), "BOB BAKER");
      continue;
    }
    ASSERT_TRUE(freedAt);
    EXPECT_LE(*freedAt, *c.freedBy);
    EXPECT_GE(*freedAt, c.notBefore);
    // Freed as its own leave step would have: name and slots blank, channel and slot kept.
    const chat::NodeRecord freed = ReadDatRecord(2);
    EXPECT_EQ(freed.name.str(), std::string(30, ' '));
    EXPECT_EQ(freed.slot1.str(), std::string(78, ' '));
    EXPECT_EQ(freed.channel, 1);
    EXPECT_EQ(freed.liveSlot, 1);
    EXPECT_FALSE(meet::file::IsLivenessRecord(ReadBeat(2)));
    // The header is gone at once, the window keeps the last text.
    EXPECT_EQ(Header(2), "═════════");
    EXPECT_EQ(WindowRow(2, 1), "half a li");
  }
}

// A node that writes its own record again when it finds it freed or overwritten.
TEST_F(LivenessTest, ANodeWhoseRecordWasFreedWritesItAgain) {
  Start();
  WriteDatRecord(1, MakeRecord(0, "", 1, "", "", 1));
  Turns(static_cast<int>(meet::file::kBeatIntervalMs + 1));
  EXPECT_EQ(ReadDatRecord(1).active, 1);
  EXPECT_EQ(ReadDatRecord(1).name.str(), "ALICE ARCHER");
}

// A second node on window 1: refused while the holder beats, let in when its beat stands
// still or its process is gone.
TEST_F(LivenessTest, AWindowHeldByARunningNodeIsRefused) {
  struct Case {
    const char* name;
    meet::file::LivenessRecord holder;
    bool moving;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"another machine, beating", Beat(77, "elsewhere:1", "CAROL"), true, true},
      {"this machine, beating",
       Beat(static_cast<std::uint32_t>(getppid()), pc::HostMachineName(), "CAROL"), true, true},
      {"another machine, standing still", Beat(77, "elsewhere:1", "CAROL"), false, false},
      {"this machine, process gone", Beat(EndedProcessId(), pc::HostMachineName(), "CAROL"), true,
       false},
      {"this machine, its id another process's now",
       Beat(static_cast<std::uint32_t>(getppid()), pc::HostMachineName(), "CAROL", 1,
            StartTicksOf(getppid()) + 1),
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    std::filesystem::remove(ChatDat());
    const chat::NodeRecord carol = MakeRecord(1, "CAROL", 1, "CAROL enters chat", "", 1);
    WriteDatRecord(1, carol);
    WriteBeat(1, c.holder);
    std::uint32_t beat = c.holder.beat;
    virtualPc.OnIdle([&] {
      if (!c.moving || NowMs() % 200 != 0) return;
      meet::file::LivenessRecord moved = c.holder;
      moved.beat = ++beat;
      WriteBeat(1, moved);
    });
    chat::MaybeStop stop;
    ASSERT_EQ(virtualPc.Run([&] { stop = Join(); }), 0);
    virtualPc.OnIdle(nullptr);
    if (c.refused) {
      ASSERT_TRUE(stop.has_value());
      EXPECT_EQ(stop->reason, door::StopReason::Refused);
      EXPECT_NE(ScreenText().find("Node 1 is already in the chat"), std::string::npos)
          << ScreenText();
      EXPECT_EQ(Bytes(ReadDatRecord(1)), Bytes(carol));
      EXPECT_EQ(ReadBeat(1).session, c.holder.session);
    } else {
      EXPECT_FALSE(stop.has_value());
      EXPECT_EQ(ReadDatRecord(1).name.str(), "ALICE ARCHER");
      EXPECT_EQ(ReadBeat(1).pid, pc::HostProcessId());
    }
    node().CloseChatFile();
  }
}

// Two runs that beat for one window (both joined it at the same moment): the younger one, which
// has beaten less, gives way with the message; the older one stays and goes on beating.
TEST_F(LivenessTest, OfTwoRunsOnOneWindowTheYoungerGivesWay) {
  struct Case {
    const char* name;
    std::uint32_t otherBeat;
    bool givesWay;
  };
  const std::vector<Case> cases = {
      {"the other run has beaten longer", 1000000, true},
      {"the other run is younger", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    std::filesystem::remove(ChatDat());
    std::filesystem::remove(LiveDat());
    chat::MaybeStop stop;
    ASSERT_EQ(virtualPc.Run([&] {
      ASSERT_FALSE(Start());
      ASSERT_FALSE(Turns(static_cast<int>(4 * meet::file::kBeatIntervalMs)));  // a few beats of its own
      WriteBeat(1, Beat(77, "elsewhere:1", "ALICE ARCHER", c.otherBeat));
      stop = Turns(static_cast<int>(meet::file::kBeatIntervalMs + 1));
    }),
              0);
    if (c.givesWay) {
      ASSERT_TRUE(stop.has_value());
      EXPECT_EQ(stop->reason, door::StopReason::Refused);
      EXPECT_NE(ScreenText().find("Node 1 is already in the chat"), std::string::npos)
          << ScreenText();
      EXPECT_EQ(ReadBeat(1).pid, 77u);  // the other run's beat stays
    } else {
      EXPECT_FALSE(stop.has_value());
      EXPECT_EQ(ReadBeat(1).pid, pc::HostProcessId());
    }
    node().CloseChatFile();
  }
}

// auto takes the lowest free window, judging every window from one read of each file, as the
// join's watch and the observers judge a beat; the BBS's node number plays no part in it. Three
// windows, BBS node 12; each case fills the windows first.
TEST_F(LivenessTest, AutoClaimsTheLowestFreeWindow) {
  const std::string here = pc::HostMachineName();
  const auto running = static_cast<std::uint32_t>(getppid());
  struct Window {
    std::optional<chat::NodeRecord> record;
    std::optional<meet::file::LivenessRecord> beat;
    bool moving = false;  // the beat moves all the time
  };
  const chat::NodeRecord inUse = MakeRecord(1, "CAROL", 1, "hello", "", 1);
  const chat::NodeRecord leftBehind = MakeRecord(0, "", 1, "", "", 2);
  const meet::file::LivenessRecord carolElsewhere = Beat(77, "elsewhere:1", "CAROL", 9);
  const Window beating = {inUse, carolElsewhere, true};
  struct Case {
    const char* name;
    std::array<Window, 3> windows;
    int taken;             // 0: the chat is full
    bool watched = false;  // no window was free at the look: the beats were watched
    std::string sysopInChat = "N";
  };
  const std::vector<Case> cases = {
      {"all free", {}, 1},
      {"the first in use by a node that beats", {beating}, 2},
      {"the first in use on this machine, its process running",
       {Window{inUse, Beat(running, here, "CAROL", 9), true}},
       2},
      {"the first's record freed by a leave", {Window{leftBehind}}, 1},
      {"the first's process gone on this machine",
       {Window{inUse, Beat(EndedProcessId(), here, "CAROL")}},
       1},
      {"the first leaving", {Window{inUse, Leaving(carolElsewhere)}}, 1},
      {"the first in use without a beat (another implementation)", {Window{inUse}}, 2},
      {"the first claimed by a node that is joining",
       {Window{leftBehind, Beat(77, "elsewhere:1", "DAN", 0), true}},
       2},
      {"the second's beat stood still, the others beat",
       {beating, Window{inUse, carolElsewhere}, beating},
       2,
       true},
      {"every window in use", {beating, beating, beating}, 0, true},
      {"line 15 = Y: the last window is the sysop's", {beating, beating}, 0, true, "Y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    std::filesystem::remove(ChatDat());
    std::filesystem::remove(LiveDat());
    for (int w = 1; w <= 3; ++w) {
      const Window& window = c.windows[static_cast<std::size_t>(w - 1)];
      if (window.record) WriteDatRecord(w, *window.record);
      if (window.beat) WriteBeat(w, *window.beat);
    }
    const std::string before = FileBytes(ChatDat());
    std::array<std::uint32_t, 3> beat = {9, 9, 9};
    virtualPc.OnIdle([&] {
      if (NowMs() % 200 != 0) return;
      for (int w = 1; w <= 3; ++w) {
        const Window& window = c.windows[static_cast<std::size_t>(w - 1)];
        if (!window.moving) continue;
        meet::file::LivenessRecord moved = *window.beat;
        moved.beat = ++beat[static_cast<std::size_t>(w - 1)];
        WriteBeat(w, moved);
      }
    });
    ChatSetup setup;
    setup.nodeCount = "3";
    setup.ownNode = "auto";
    setup.sysopInChat = c.sysopInChat;
    setup.options = {"--bbs-node", "12"};
    const std::uint64_t start = NowMs();
    chat::MaybeStop stop;
    ASSERT_EQ(virtualPc.Run([&] { stop = Join(setup); }), 0);
    virtualPc.OnIdle(nullptr);
    const std::uint64_t joinMs = NowMs() - start;
    // One claim, and one watch of all the beats together only where the look found no window
    // free: never a watch per window taken. A beat that stands still is watched all the while.
    const std::uint64_t claimMs = c.taken != 0 ? meet::file::kClaimWatchMs : chat::kRefusalShownMs;
    EXPECT_LT(joinMs, claimMs + (c.watched ? meet::file::kJoinWatchMs : 0) + 500);
    if (c.watched && c.taken != 0) {
      EXPECT_GE(joinMs, meet::file::kJoinWatchMs + meet::file::kClaimWatchMs);
    }
    if (c.taken == 0) {
      ASSERT_TRUE(stop.has_value());
      EXPECT_EQ(stop->reason, door::StopReason::Refused);
      const int windows = c.sysopInChat == "Y" ? 2 : 3;
      EXPECT_NE(ScreenText().find("The chat is full: all " + std::to_string(windows) +
                                  " windows are taken; BBS node 12 turned away"),
                std::string::npos)
          << ScreenText();
      EXPECT_EQ(FileBytes(ChatDat()), before) << "no record written";
      for (int w = 1; w <= 3; ++w) EXPECT_NE(ReadBeat(w).pid, pc::HostProcessId());
      continue;
    }
    ASSERT_FALSE(stop.has_value()) << ScreenText();
    EXPECT_EQ(node().ChatConfiguration().ownNode, c.taken);
    EXPECT_EQ(ReadDatRecord(c.taken).name.str(), "ALICE ARCHER");
    EXPECT_EQ(ReadBeat(c.taken).pid, pc::HostProcessId());
    EXPECT_EQ(ReadBeat(c.taken).bbsNode, 12u);
    EXPECT_EQ(node().BbsNodeNumber(c.taken), 12u);
    for (int w = 1; w < c.taken; ++w) {
      const Window& window = c.windows[static_cast<std::size_t>(w - 1)];
      if (window.record) {
        EXPECT_EQ(Bytes(ReadDatRecord(w)), Bytes(*window.record)) << w;
      }
    }
    node().CloseChatFile();
  }
}

// Two nodes that chose one window at the same moment: the other node's claim (beat 0) shows in
// the window's beat record during the own claim. The one with the higher session gives way and
// takes the next window; a node that beats in the chat (beat 1 and on) always keeps its window.
TEST_F(LivenessTest, OfTwoNodesClaimingOneWindowOneTakesTheNext) {
  struct Case {
    const char* name;
    std::uint32_t otherBeat;
    bool otherSessionLower;
    int taken;
  };
  const std::vector<Case> cases = {
      {"the other claim has the lower session", 0, true, 2},
      {"the other claim has the higher session", 0, false, 1},
      {"a node in the chat beats there", 1, false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    std::filesystem::remove(ChatDat());
    std::filesystem::remove(LiveDat());
    bool written = false;
    meet::file::LivenessRecord other = Beat(77, "elsewhere:1", "DAN", c.otherBeat);
    // Once the own claim is in the record, the other node's lands over it, once.
    virtualPc.OnIdle([&] {
      const meet::file::LivenessRecord found = ReadBeat(1);
      if (written || found.pid != pc::HostProcessId()) return;
      other.session = c.otherSessionLower ? found.session - 1 : found.session + 1;
      WriteBeat(1, other);
      written = true;
    });
    ChatSetup setup;
    setup.ownNode = "auto";
    chat::MaybeStop stop;
    ASSERT_EQ(virtualPc.Run([&] { stop = Join(setup); }), 0);
    virtualPc.OnIdle(nullptr);
    ASSERT_TRUE(written);
    ASSERT_FALSE(stop.has_value()) << ScreenText();
    EXPECT_EQ(node().ChatConfiguration().ownNode, c.taken);
    EXPECT_EQ(ReadDatRecord(c.taken).name.str(), "ALICE ARCHER");
    EXPECT_EQ(ReadBeat(c.taken).pid, pc::HostProcessId());
    if (c.taken != 1) {
      EXPECT_EQ(ReadBeat(1).session, other.session) << "the other node's claim stays";
      EXPECT_EQ(ReadDatRecord(1).active, 0);
    }
    node().CloseChatFile();
  }
}

// A node on auto that finds another run on its window once it is in the chat (the other one's
// claim came too late to be seen) gives the window up without touching it and takes the next
// free one, where it chats on and leaves as usual; with none free, it is told that the chat is
// full, and the leave step leaves the window it gave up alone.
TEST_F(LivenessTest, ANodeOnAutoThatLosesItsWindowInTheChatTakesAnother) {
  const chat::NodeRecord carol = MakeRecord(1, "CAROL", 1, "CAROL enters chat", "", 1);
  const chat::NodeRecord dan = MakeRecord(1, "DAN", 1, "DAN enters chat", "", 1);
  struct Case {
    const char* name;
    bool secondTaken;  // DAN beats in window 2 all the while
  };
  for (const Case& c : {Case{"the next window free", false}, Case{"no other window free", true}}) {
    SCOPED_TRACE(c.name);
    Renew();
    std::filesystem::remove(ChatDat());
    std::filesystem::remove(LiveDat());
    if (c.secondTaken) WriteDatRecord(2, dan);
    bool taken = false;
    bool chattedInTwo = false;
    std::uint32_t danBeat = 1;
    std::uint32_t carolBeat = 1000;
    virtualPc.OnIdle([&] {
      // The other runs beat, as running nodes do.
      if (c.secondTaken && NowMs() % 200 == 0)
        WriteBeat(2, Beat(78, "elsewhere:1", "DAN", ++danBeat));
      if (taken && NowMs() % 200 == 0) WriteBeat(1, Beat(77, "elsewhere:1", "CAROL", ++carolBeat));
      if (!taken && ReadBeat(1).pid == pc::HostProcessId() && ReadBeat(1).beat >= 3) {
        WriteDatRecord(1, carol);
        WriteBeat(1, Beat(77, "elsewhere:1", "CAROL", carolBeat));
        taken = true;
      }
      if (taken && !chattedInTwo && ReadDatRecord(2).name == "ALICE ARCHER" &&
          ReadBeat(2).pid == pc::HostProcessId()) {
        chattedInTwo = true;
        virtualPc.machine.keyboard.PushText("/END\r");
      }
    });
    ChatSetup setup;
    setup.ownNode = "auto";
    WriteConfig(setup);
    EXPECT_EQ(RunMain(), 0);
    virtualPc.OnIdle(nullptr);
    EXPECT_TRUE(taken);
    EXPECT_EQ(ScreenText().find("already in the chat"), std::string::npos) << ScreenText();
    // Window 1 is the other run's, as it wrote it.
    EXPECT_EQ(Bytes(ReadDatRecord(1)), Bytes(carol));
    EXPECT_EQ(ReadBeat(1).pid, 77u);
    if (c.secondTaken) {
      EXPECT_FALSE(chattedInTwo);
      EXPECT_NE(ScreenText().find("The chat is full: all 2 windows are taken"), std::string::npos)
          << ScreenText();
      EXPECT_EQ(Bytes(ReadDatRecord(2)), Bytes(dan));
      EXPECT_EQ(ReadBeat(2).pid, 78u);
      continue;
    }
    // Window 2 was left as a leave leaves it.
    EXPECT_TRUE(chattedInTwo);
    EXPECT_NE(ScreenText().find("Thank you for using"), std::string::npos) << ScreenText();
    EXPECT_EQ(ReadDatRecord(2).active, 0);
    EXPECT_FALSE(meet::file::IsLivenessRecord(ReadBeat(2)));
  }
}

}  // namespace
}  // namespace chat_test
