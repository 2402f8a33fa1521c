// On a local disk a node reads CHAT.DAT as soon as another node's write has landed: what one
// node types shows in the other's window at once, whatever the reader's exchange interval, and
// the reader's beat tells how soon it reads, not its interval. Its own writes wake it once each;
// an idle node sleeps as long as one that polls.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "meet/file/chat_file.h"
#include "meet/file/liveness.h"
#include "chat_fixture.h"
#include "pc/classic/dos.h"
#include "two_nodes_fixture.h"

namespace {

using chat_test::ChatFixture;
using chat_test::TwoNodesTest;

bool Shows(const std::vector<std::string>& rows, const std::string& text) {
  for (const std::string& row : rows) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST_F(TwoNodesTest, AReaderAtTheSlowestSpeedShowsEachKeyLongBeforeItsInterval) {
  OnFirst();
  ASSERT_FALSE(Start());
  StartOther("10");
  OnFirst();
  const std::string typed = "hello";
  for (std::size_t n = 1; n <= typed.size(); ++n) {
    SCOPED_TRACE(typed.substr(0, n));
    chat::ChatNodeTestAccess::LineEditor(other).pollCounter =
        1;  // the reader's next exchange is a whole interval away
    virtualPc.machine.keyboard.PushKey(typed[n - 1]);
    ASSERT_FALSE(node().ChatTurn());  // the key's pause, then its write
    const std::uint64_t writtenMs = virtualPc.machine.clock.NowMs();
    std::uint64_t shownMs = 0;
    while (shownMs == 0 && virtualPc.machine.clock.NowMs() < writtenMs + 1000) {
      ASSERT_FALSE(node().ChatTurn());
      OtherCatchesUp([&] {
        if (shownMs == 0 && Shows(OtherWindowRows(1), typed.substr(0, n))) {
          shownMs = otherPc.machine.clock.NowMs();
        }
      });
    }
    ASSERT_NE(shownMs, 0u) << OtherScreenText();
    // The reader's clock keeps up a turn behind: it may see the write before it reaches its time.
    EXPECT_LE(shownMs, writtenMs + 40);
  }
  // What each beat tells the other as its interval: how soon it reads a write.
  ASSERT_FALSE(Turns(static_cast<int>(2 * meet::file::kBeatIntervalMs)));
  EXPECT_EQ(node().SlowestReaderMs(1), meet::file::kChangeReactionMs);
  OnOther();
  other.CloseChatFile();
  OnFirst();
}

class WakeOnChangeTest : public ChatFixture {
 protected:
  // The turns of the loop in ms of its clock, a key typed every keyEveryMs (0: none).
  int TurnsIn(std::uint64_t ms, std::uint64_t keyEveryMs) {
    pc::Clock& clock = virtualPc.machine.clock;
    const std::uint64_t endMs = clock.NowMs() + ms;
    std::uint64_t nextKeyMs = clock.NowMs() + keyEveryMs;
    int turns = 0;
    while (clock.NowMs() < endMs) {
      if (keyEveryMs != 0 && clock.NowMs() >= nextKeyMs) {
        virtualPc.machine.keyboard.PushKey('k');
        nextKeyMs += keyEveryMs;
      }
      EXPECT_FALSE(node().ChatTurn());
      ++turns;
    }
    return turns;
  }
};

// An idle node wakes as often as one that polls (its exchanges, beats, status line); each key's
// write of the own record wakes it once more, and no more than that.
TEST_F(WakeOnChangeTest, AnIdleNodeKeepsItsSleepsAndAnOwnWriteWakesItOnce) {
  ASSERT_FALSE(Start());
  ASSERT_TRUE(pc::RecordFileWatched());
  virtualPc.machine.longSleeps = true;
  const int idle = TurnsIn(10000, 0);
  EXPECT_LE(idle, 82);
  constexpr int kKeys = 20;
  const int typing = TurnsIn(10000, 10000 / kKeys);
  EXPECT_LE(typing, idle + 2 * kKeys + 2);
}

// The file the node watches is the one the path names: after CHAT.DAT was replaced, the node
// re-opens it and sees the next write there at once.
TEST_F(WakeOnChangeTest, AReplacedChatFileIsWatchedOnceOpenedAgain) {
  ASSERT_FALSE(Start());
  const std::string replacement = dir.str() + "/CHAT.NEW";
  std::filesystem::copy_file(ChatDat(), replacement);
  std::filesystem::rename(replacement, ChatDat());
  ASSERT_FALSE(Turns(20));  // the change seen, the check finds the file replaced: the re-open
  chat::ChatNodeTestAccess::LineEditor(node()).pollCounter = 1;
  WriteDatRecord(2, chat_test::MakeRecord(1, "BOB BAKER", 1, "in the new file", "", 1));
  ASSERT_FALSE(Turns(20));
  EXPECT_EQ(WindowRow(2, 1), "in the new file") << ScreenText();
}

}  // namespace
