// Which nodes still run: the beats in CHATLIVE.DAT, the records of stopped nodes freed by the
// nodes still running, records without a beat left alone, and a window held by a running
// node refused at the join. Other nodes are played by writing their records and beats.

#include "chat/liveness.h"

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

#include "chat/chat_file.h"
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

class LivenessTest : public ChatFixture {
 protected:
  std::string LiveDat() const { return ChatDir() + "CHATLIVE.DAT"; }

  static chat::LivenessRecord Beat(std::uint32_t pid, const std::string& machine,
                                   const std::string& name, std::uint32_t beat = 1,
                                   std::uint64_t startTicks = 0) {
    chat::LivenessRecord record;
    record.startTicks = startTicks;
    record.magic = chat::kLivenessMagic;
    record.beat = beat;
    record.pid = pid;
    record.session = 4242;
    record.name = name;
    record.machine = machine;
    return record;
  }
  static chat::LivenessRecord Leaving(chat::LivenessRecord record) {
    record.magic = chat::kLeavingMagic;
    return record;
  }
  void WriteBeat(int index, const chat::LivenessRecord& record) const {
    WriteBeatBytes(index * sizeof record, sizeof record, record);
  }
  // A beat as a run of the earlier layout wrote it: 96-byte records without the start time.
  void WriteOldLayoutBeat(int index, const chat::LivenessRecord& record) const {
    constexpr std::size_t kOldRecordSize = offsetof(chat::LivenessRecord, startTicks);
    WriteBeatBytes(index * kOldRecordSize, kOldRecordSize, record);
  }
  void WriteBeatBytes(std::size_t offset, std::size_t size,
                      const chat::LivenessRecord& record) const {
    if (!std::filesystem::exists(LiveDat())) std::ofstream(LiveDat(), std::ios::binary).flush();
    std::fstream f(LiveDat(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(&record), static_cast<std::streamsize>(size));
  }
  chat::LivenessRecord ReadBeat(int index) const {
    chat::LivenessRecord record;
    std::ifstream f(LiveDat(), std::ios::binary);
    f.seekg(static_cast<std::streamoff>(index * sizeof record));
    f.read(reinterpret_cast<char*>(&record), sizeof record);
    return record;
  }
  std::uint64_t NowMs() const { return virtualPc.machine.clock.NowMs(); }
  std::string Header(int window) const { return Cells(node().HeaderRow(window), 3, 9); }
};

TEST_F(LivenessTest, ANodeBeatsWhileItRunsAndEmptiesItsBeatWhenItLeaves) {
  Start();
  const chat::LivenessRecord first = ReadBeat(1);
  ASSERT_TRUE(chat::IsLivenessRecord(first));
  EXPECT_EQ(first.pid, pc::HostProcessId());
  EXPECT_EQ(first.startTicks, StartTicksOf(getpid()));
  EXPECT_EQ(first.name.str(), "ALICE ARCHER");
  EXPECT_EQ(first.machine.str(), pc::HostMachineName());
  Turns(static_cast<int>(3 * chat::kBeatIntervalMs));
  EXPECT_GT(ReadBeat(1).beat, first.beat);
  EXPECT_EQ(ReadBeat(1).session, first.session);
  // The loop learns when the next beat is due, and it is never more than one interval away.
  EXPECT_GE(node().LivenessDueMs(), NowMs());
  EXPECT_LE(node().LivenessDueMs(), NowMs() + chat::kBeatIntervalMs);

  node().LeaveChat();
  EXPECT_FALSE(chat::IsLivenessRecord(ReadBeat(1)));
  EXPECT_FALSE(chat::IsLeavingRecord(ReadBeat(1)));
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
    const chat::LivenessRecord first = ReadBeat(2);
    EXPECT_EQ(first.bbsNode, c.bbsNode);
    Turns(static_cast<int>(3 * chat::kBeatIntervalMs));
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
  ASSERT_EQ(dup2(fd, node().chatFile.file.fd), node().chatFile.file.fd);
  close(fd);
  node().LeaveChat();
  EXPECT_TRUE(chat::IsLeavingRecord(ReadBeat(1)));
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
  EXPECT_GE(ReadBeat(1).beat, before + 30000 / chat::kBeatIntervalMs - 2);
  EXPECT_EQ(ReadDatRecord(2).active, 1);  // freed only once the loop looks again
  Turns(static_cast<int>(3 * chat::kBeatIntervalMs));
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
    std::optional<chat::LivenessRecord> beat;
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
       chat::kStoppedAfterMs + 1000, chat::kStoppedAfterMs},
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
        chat::LivenessRecord moved = *c.beat;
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
    EXPECT_FALSE(chat::IsLivenessRecord(ReadBeat(2)));
    // The header is gone at once, the window keeps the last text.
    EXPECT_EQ(Header(2), "═════════");
    EXPECT_EQ(WindowRow(2, 1), "half a li");
  }
}

// A node that writes its own record again when it finds it freed or overwritten.
TEST_F(LivenessTest, ANodeWhoseRecordWasFreedWritesItAgain) {
  Start();
  WriteDatRecord(1, MakeRecord(0, "", 1, "", "", 1));
  Turns(static_cast<int>(chat::kBeatIntervalMs + 1));
  EXPECT_EQ(ReadDatRecord(1).active, 1);
  EXPECT_EQ(ReadDatRecord(1).name.str(), "ALICE ARCHER");
}

// A second node on window 1: refused while the holder beats, let in when its beat stands
// still or its process is gone.
TEST_F(LivenessTest, AWindowHeldByARunningNodeIsRefused) {
  struct Case {
    const char* name;
    chat::LivenessRecord holder;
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
      chat::LivenessRecord moved = c.holder;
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
      ASSERT_FALSE(Turns(static_cast<int>(4 * chat::kBeatIntervalMs)));  // a few beats of its own
      WriteBeat(1, Beat(77, "elsewhere:1", "ALICE ARCHER", c.otherBeat));
      stop = Turns(static_cast<int>(chat::kBeatIntervalMs + 1));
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

}  // namespace
}  // namespace chat_test
