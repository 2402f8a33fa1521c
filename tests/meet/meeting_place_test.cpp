// One table of behaviour that every meeting place keeps, run against each implementation: the
// shared file on a local disk, and on a share (sshfs over a private sshd on loopback; skipped
// where sshfs or sshd are missing). Two nodes meet there, each on a virtual PC of its own, as
// if on two machines.

#include "meet/meeting_place.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "meet/file/file_place.h"
#include "meet/file/liveness.h"
#include "meet/node_record.h"
#include "meet/record_values.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/machine.h"
#include "support/sshfs_share.h"
#include "support/virtual_pc.h"

namespace {

namespace fs = std::filesystem;

// Where the two nodes meet, and how a node's place there is made.
class Room {
 public:
  virtual ~Room() = default;
  virtual std::string Reason() const { return {}; }  // why the room cannot be had; empty: it can
  virtual std::unique_ptr<meet::MeetingPlace> MakePlace(int node) = 0;
};

// The shared file in a directory each node names its own way; each node beats as from a
// machine of its own.
class FileRoom : public Room {
 public:
  std::unique_ptr<meet::MeetingPlace> MakePlace(int node) override {
    auto place = std::make_unique<meet::file::FilePlace>(DirOf(node));
    place->liveness.machine = "machine-" + std::to_string(node);
    return place;
  }

 protected:
  virtual std::string DirOf(int node) const = 0;
  support::TempDir dir;
};

class LocalDiskRoom : public FileRoom {
  std::string DirOf(int /*node*/) const override { return dir.str() + "/"; }
};

// Node 1 reaches the directory over the share, node 2 on the server's disk.
class ShareRoom : public FileRoom {
 public:
  ShareRoom() : prepared_(Prepare()), share_(Served(), Mounted()) {}
  std::string Reason() const override { return share_.Available() ? "" : share_.Reason(); }

 private:
  std::string Served() const { return dir.str() + "/srv"; }
  std::string Mounted() const { return dir.str() + "/mnt"; }
  bool Prepare() const { return fs::create_directories(Served()); }
  std::string DirOf(int node) const override { return (node == 1 ? Mounted() : Served()) + "/"; }
  bool prepared_;
  support::SshfsShare share_;
};

struct Implementation {
  const char* name;
  std::function<std::unique_ptr<Room>()> make;
  bool wakesOnChange;  // another node's write ends the loop's sleep
};

void PrintTo(const Implementation& implementation, std::ostream* out) {
  *out << implementation.name;
}

using meet_test::Record;

meet::NodeFacts Facts(const std::string& name) { return {name, 200, 0}; }

class MeetingPlaceTest : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override {
    room = GetParam().make();
    if (!room->Reason().empty()) GTEST_SKIP() << room->Reason();
    for (int node = 1; node <= 2; ++node) {
      On(node);
      places[Index(node)] = room->MakePlace(node);
    }
  }
  // Each node's files are closed on its machine, before the room goes.
  void TearDown() override {
    for (int node = 1; node <= 2; ++node) {
      if (!places[Index(node)]) continue;
      On(node);
      places[Index(node)]->StopBeats();
      places[Index(node)]->Close();
    }
  }
  static std::size_t Index(int node) { return static_cast<std::size_t>(node - 1); }
  void On(int node) { pc::SetCurrentMachine(&pcs[Index(node)].machine); }
  meet::MeetingPlace& Place(int node) {
    On(node);
    return *places[Index(node)];
  }
  std::uint64_t NowMs(int node) {
    On(node);
    return pc::ClockMs();
  }
  // Until done, both clocks moving: a share's calls come back in real time. False when it
  // did not happen within a few seconds.
  bool Settle(const std::function<bool()>& done) {
    for (int step = 0; step < 500; ++step) {
      if (done()) return true;
      for (auto& pc : pcs) pc.machine.clock.AdvanceMs(10);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The node's pause in a wait of the place; meanwhile runs first at each (the other node's
  // doings), on its own machine.
  meet::Pause Pausing(int node, std::function<void()> meanwhile = {}) {
    return [this, node, meanwhile](std::uint16_t ms) {
      if (meanwhile) meanwhile();
      On(node);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return pc::Delay(ms);
    };
  }
  // The node enters the place in window, its record there, and beats.
  void Enter(int node, int window, const std::string& name) {
    meet::MeetingPlace& place = Place(node);
    ASSERT_EQ(place.Open(), 0);
    place.MakeRoom();
    ASSERT_EQ(place.WriteRecordNow(window, Record(name, name + " enters chat")), 0);
    meet::NodeRecord cleared = Record(name, "");
    meet::BlankRecord(cleared);
    place.TakeOwnRecords(window, 0, cleared);
    place.StartBeats(window, /*windowChosen=*/false, Facts(name));
  }
  // The node's next beat, its clock moved on to it.
  meet::BeatOutcome Beat(int node, bool look = true) {
    meet::MeetingPlace& place = Place(node);
    const std::uint64_t now = pc::ClockMs();
    const std::uint64_t due = place.BeatDueMs();
    if (due > now) pcs[Index(node)].machine.clock.AdvanceMs(due - now);
    return place.BeatWhenDue(look);
  }
  // The others' records as the node's next read gives them.
  std::optional<std::array<meet::NodeRecord, 7>> ReadOthers(int node, int own) {
    std::array<meet::NodeRecord, 7> records{};
    Place(node).KeepRecords();
    if (!Settle([&] {
          return !Place(node).OthersReadOut() || Place(node).TakeOthersRead(records, own);
        })) {
      return std::nullopt;
    }
    Place(node).StartOthersRead();
    std::optional<int> error;
    if (!Settle([&] { return (error = Place(node).TakeOthersRead(records, own)).has_value(); }))
      return std::nullopt;
    if (*error != 0) return std::nullopt;
    return records;
  }
  // A record as the node reads it, once every write of the place has gone out.
  meet::NodeRecord ReadBack(int node, int index) {
    meet::MeetingPlace& place = Place(node);
    place.FinishWrites(pc::kExitWriteBoundMs);
    meet::NodeRecord record;
    EXPECT_EQ(place.ReadRecordNow(index, record), 0);
    return record;
  }

  std::unique_ptr<Room> room;
  std::array<support::VirtualPc, 2> pcs;
  std::array<std::unique_ptr<meet::MeetingPlace>, 2> places;
};

TEST_P(MeetingPlaceTest, TwoNodesSeeEachOthersRecordWrites) {
  Enter(1, 1, "ALICE");
  Enter(2, 2, "BOB");
  Place(1).WriteRecord(1, Record("ALICE", "hello bob"));
  Place(2).WriteRecord(2, Record("BOB", "hello alice"));
  ASSERT_EQ(Place(1).FinishWrites(pc::kExitWriteBoundMs), 0u);
  ASSERT_EQ(Place(2).FinishWrites(pc::kExitWriteBoundMs), 0u);

  const auto seenByAlice = ReadOthers(1, 1);
  ASSERT_TRUE(seenByAlice);
  EXPECT_EQ((*seenByAlice)[2].name.str(), "BOB");
  EXPECT_EQ((*seenByAlice)[2].slot1.str(), "hello alice");
  EXPECT_EQ((*seenByAlice)[1].active, 0) << "the own record is never taken from a read";
  const auto seenByBob = ReadOthers(2, 2);
  ASSERT_TRUE(seenByBob);
  EXPECT_EQ((*seenByBob)[1].slot1.str(), "hello bob");
  EXPECT_EQ(Place(1).ReadError(), 0);
  EXPECT_EQ(Place(1).WriteError(), 0);
}

// The own record written while the read of the others is out: the read does not put an older
// own record back, and the write lands for the others.
TEST_P(MeetingPlaceTest, AnOwnWriteWhileAReadIsUnderWayLands) {
  Enter(1, 1, "ALICE");
  Enter(2, 2, "BOB");
  std::array<meet::NodeRecord, 7> records{};
  records[1] = Record("ALICE", "typed while reading");
  Place(1).StartOthersRead();
  Place(1).WriteRecord(1, records[1]);
  std::optional<int> error;
  ASSERT_TRUE(Settle([&] { return (error = Place(1).TakeOthersRead(records, 1)).has_value(); }));
  EXPECT_EQ(*error, 0);
  EXPECT_EQ(records[1].slot1.str(), "typed while reading");
  EXPECT_EQ(records[2].name.str(), "BOB");
  ASSERT_TRUE(Settle([&] {
    Place(1).TakeWriteResults();
    return !Place(1).WriteUnderWay(1);
  }));
  EXPECT_EQ(Place(1).WriteError(), 0);
  EXPECT_EQ(ReadBack(2, 1).slot1.str(), "typed while reading");
}

TEST_P(MeetingPlaceTest, AWindowIsRefusedWhileARunningNodeHoldsIt) {
  struct Case {
    const char* name;
    bool bobBeats;   // BOB's beat moves while ALICE watches the window
    bool bobLeaves;  // BOB's beat says that he is leaving
    meet::WindowCheck check;
  };
  const std::vector<Case> cases = {
      {"a beat that moves", true, false, meet::WindowCheck::kHeld},
      {"a beat that stands still", false, false, meet::WindowCheck::kFree},
      {"a leaving beat", false, true, meet::WindowCheck::kFree},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Enter(2, 1, "BOB");
    if (c.bobLeaves) Place(2).MarkLeaving();
    Place(2).FinishWrites(pc::kExitWriteBoundMs);
    const auto bobBeats = [&] {
      if (c.bobBeats) Beat(2, /*look=*/false);
    };
    EXPECT_EQ(Place(1).CheckWindow(1, Pausing(1, bobBeats)), c.check);
  }
}

TEST_P(MeetingPlaceTest, TheClaimTakesTheLowestFreeWindow) {
  struct Case {
    const char* name;
    int bobsWindow;  // 0: BOB is not in the chat
    int taken;
  };
  const std::vector<Case> cases = {
      {"every window free", 0, 1},
      {"the first held by a node that beats", 1, 2},
      {"the second held", 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (c.bobsWindow != 0) Enter(2, c.bobsWindow, "BOB");
    std::vector<int> gaveWay;
    const meet::Claim claim = Place(1).ClaimWindow(3, Facts("ALICE"),
                                                   Pausing(1,
                                                           [&] {
                                                             if (c.bobsWindow != 0)
                                                               Beat(2, /*look=*/false);
                                                           }),
                                                   [&](int window) { gaveWay.push_back(window); });
    EXPECT_EQ(claim.outcome, meet::ClaimOutcome::kTaken);
    EXPECT_EQ(claim.window, c.taken);
    EXPECT_EQ(gaveWay, std::vector<int>{});
  }
}

TEST_P(MeetingPlaceTest, TheClaimFindsTheChatFullWhenEveryWindowBeats) {
  Enter(2, 1, "BOB");
  const meet::Claim claim = Place(1).ClaimWindow(
      1, Facts("ALICE"), Pausing(1, [&] { Beat(2, /*look=*/false); }), [](int) {});
  EXPECT_EQ(claim.outcome, meet::ClaimOutcome::kFull);
}

// Two nodes that claim at the same moment, each in a process of its own, end in two windows:
// the claims see each other and one gives way.
TEST_P(MeetingPlaceTest, TwoClaimsAtOnceEndInTwoWindows) {
  // A pause of the claims that lets real time pass, so that the two run side by side.
  const auto sideBySide = [this](int node) {
    return [this, node](std::uint16_t ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms / 10 + 1));
      On(node);
      return pc::Delay(ms);
    };
  };
  std::array<int, 2> go{};
  ASSERT_EQ(pipe(go.data()), 0);
  const pid_t bob = fork();
  ASSERT_GE(bob, 0);
  if (bob == 0) {
    char byte = 0;
    close(go[1]);
    if (read(go[0], &byte, 1) != 1) _exit(100);
    const meet::Claim claim = Place(2).ClaimWindow(3, Facts("BOB"), sideBySide(2), [](int) {});
    Place(2).FinishWrites(pc::kExitWriteBoundMs);
    _exit(claim.outcome == meet::ClaimOutcome::kTaken ? claim.window : 101);
  }
  close(go[0]);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  const meet::Claim claim = Place(1).ClaimWindow(3, Facts("ALICE"), sideBySide(1), [](int) {});
  int status = 0;
  ASSERT_EQ(waitpid(bob, &status, 0), bob);
  ASSERT_TRUE(WIFEXITED(status));
  const int bobsWindow = WEXITSTATUS(status);
  ASSERT_EQ(claim.outcome, meet::ClaimOutcome::kTaken);
  EXPECT_GE(bobsWindow, 1);
  EXPECT_LE(bobsWindow, 3);
  EXPECT_NE(claim.window, bobsWindow);
  EXPECT_LE(std::max(claim.window, bobsWindow), 2) << "the lowest free windows";
}

// A node whose beat stops is freed by a node that looks, once the beat has stood still long
// enough on the looker's clock; a leaving node at once.
TEST_P(MeetingPlaceTest, AStoppedOrLeavingNodeIsFreed) {
  struct Case {
    const char* name;
    bool leaves;
    std::uint64_t mostMs;  // freed by then on the looker's clock (a share's reads come a beat
                           // or two late)
  };
  const std::vector<Case> cases = {
      {"its beat stopped", false, meet::file::kStoppedAfterMs + 4 * meet::file::kBeatIntervalMs},
      {"it left", true, 4 * meet::file::kBeatIntervalMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Enter(1, 1, "ALICE");
    Enter(2, 2, "BOB");
    Place(2).FinishWrites(pc::kExitWriteBoundMs);
    if (c.leaves) {
      Place(2).MarkLeaving();
      Place(2).FinishWrites(pc::kExitWriteBoundMs);
    }
    // BOB beats no more; ALICE looks at every beat.
    const std::uint64_t start = NowMs(1);
    meet::BeatOutcome outcome;
    ASSERT_TRUE(Settle([&] {
      outcome = Beat(1);
      return !outcome.freed.empty();
    }));
    EXPECT_GE(NowMs(1) - start, c.leaves ? 0 : meet::file::kStoppedAfterMs);
    EXPECT_LE(NowMs(1) - start, c.mostMs);
    ASSERT_EQ(outcome.freed.size(), 1u);
    EXPECT_EQ(outcome.freed[0].first, 2);
    EXPECT_EQ(outcome.freed[0].second.active, 0);
    const meet::NodeRecord left = ReadBack(1, 2);
    EXPECT_EQ(left.active, 0);
    EXPECT_EQ(left.name.str(), std::string(30, ' '));
    EXPECT_TRUE(Beat(1).freed.empty()) << "freed once";
  }
}

// Two runs that beat for one window: one of them gives way, and the other keeps the window.
TEST_P(MeetingPlaceTest, AnotherRunTakingTheOwnWindowIsReported) {
  Enter(1, 1, "ALICE");
  Enter(2, 1, "ALICE");
  bool firstGaveWay = false;
  bool secondGaveWay = false;
  ASSERT_TRUE(Settle([&] {
    firstGaveWay = firstGaveWay || Beat(1).windowTaken;
    secondGaveWay = secondGaveWay || Beat(2).windowTaken;
    return firstGaveWay || secondGaveWay;
  }));
  EXPECT_NE(firstGaveWay, secondGaveWay);
  const int keeper = firstGaveWay ? 2 : 1;
  EXPECT_NE(Place(keeper).BeatDueMs(), UINT64_MAX) << "the other run beats on";
  EXPECT_EQ(Place(keeper == 1 ? 2 : 1).BeatDueMs(), UINT64_MAX);
}

// The loop's sleep lasts to its deadline unless work comes, or, where the place can tell, another
// node's write.
TEST_P(MeetingPlaceTest, TheWaitForAChangeEndsByItsDeadlineOrEarlyOnAWrite) {
  Enter(1, 1, "ALICE");
  Enter(2, 2, "BOB");
  pcs[0].machine.longSleeps = true;  // the machine sleeps whole waits, as the program's does
  const auto waited = [&](const std::function<bool()>& wake) {
    const std::uint64_t start = NowMs(1);
    Place(1).WaitForChange(50, wake);
    return NowMs(1) - start;
  };
  waited([] { return false; });  // the entries' writes, where they end it
  Place(1).KeepRecords();        // the exchange: the changes so far are taken
  EXPECT_EQ(waited([] { return false; }), 50u);
  EXPECT_LE(waited([] { return true; }), 1u) << "work that waits ends the wait";
  EXPECT_FALSE(Place(1).ChangeSeen());

  // BOB writes 10 ms into ALICE's sleep.
  const std::uint64_t writeAtMs = NowMs(1) + 10;
  bool written = false;
  pcs[0].OnIdle([&] {
    if (written || pcs[0].machine.clock.NowMs() < writeAtMs) return;
    written = true;
    pc::Machine* const sleeper = pc::SetCurrentMachine(&pcs[1].machine);
    places[1]->WriteRecord(2, Record("BOB", "hello"));
    places[1]->FinishWrites(pc::kExitWriteBoundMs);
    pc::SetCurrentMachine(sleeper);
  });
  const std::uint64_t ms = waited([] { return false; });
  pcs[0].OnIdle(nullptr);
  ASSERT_TRUE(written);
  if (GetParam().wakesOnChange) {
    EXPECT_GE(ms, 10u);
    EXPECT_LT(ms, 50u) << "the write ends the sleep";
    EXPECT_TRUE(Place(1).ChangeSeen());
  } else {
    EXPECT_EQ(ms, 50u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Implementations, MeetingPlaceTest,
    ::testing::Values(
        Implementation{"FileOnLocalDisk", [] { return std::make_unique<LocalDiskRoom>(); }, true},
        Implementation{"FileOnShare", [] { return std::make_unique<ShareRoom>(); }, false}),
    [](const ::testing::TestParamInfo<Implementation>& param) { return param.param.name; });

}  // namespace
