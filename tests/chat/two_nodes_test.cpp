// Two chat nodes in one process on one CHAT.DAT, each on a machine, a door session and a chat
// node of its own: what one types shows in the other's window, and when one leaves, the other
// erases its header.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chat_fixture.h"
#include "pc/classic/dos.h"
#include "pc/classic/ports.h"
#include "pc/devices/uart8250.h"
#include "pc/host/memory_line.h"
#include "support/screen_reader.h"
#include "support/stalled_file.h"
#include "terminal/screen_update.h"
#include "two_nodes_fixture.h"

namespace {

using chat_test::CallerSetup;
using chat_test::ChatFixture;
using chat_test::ChatSetup;
using chat_test::TwoNodesTest;

TEST_F(TwoNodesTest, TypingShowsInTheOtherWindowAndALeaveErasesTheHeader) {
  OnFirst();
  ASSERT_FALSE(Start());
  StartOther();

  OnFirst();
  ASSERT_FALSE(Type("hello bob"));
  OtherExchangeTurn();
  const int firstHeader = other.HeaderRow(1);
  EXPECT_NE(OtherRow(firstHeader).find("ALICE ARCHER"), std::string::npos) << OtherRow(firstHeader);
  bool shown = false;
  for (int line = 1; line <= other.WindowLines(); ++line) {
    shown = shown || OtherRow(other.LineRow(1, line)).find("hello bob") != std::string::npos;
  }
  EXPECT_TRUE(shown) << "the first node's line in the second node's window 1";

  // The first node ends its chat as the main flow does; the second one reads the freed record
  // at its next exchange and erases the header of window 1 (the exchange draws the headers
  // before it reads the records, so at the one after that at the latest).
  OnFirst();
  EXPECT_EQ(node().EndRun(door::Stop{door::StopReason::Leave}), 0);
  OtherExchangeTurn();
  OtherExchangeTurn();
  EXPECT_EQ(OtherRow(firstHeader).find("ALICE ARCHER"), std::string::npos) << OtherRow(firstHeader);
  EXPECT_NE(OtherRow(other.HeaderRow(2)).find("BOB BAKER"), std::string::npos);

  OnOther();
  other.CloseChatFile();
  OnFirst();
}

// The last line typed before /END reaches the other node when it has seen it typed but not
// finished: the announcement never takes the slot of the last finished line, whichever slot
// that is.
class LastLineTest : public TwoNodesTest, public ::testing::WithParamInterface<int> {};

TEST_P(LastLineTest, TheLastLineBeforeTheLeaveIsShownWithTheAnnouncement) {
  const int lines = GetParam();
  {
    OnFirst();
    ASSERT_FALSE(Start());
    StartOther();
    OnFirst();
    std::string last;
    for (int i = 1; i <= lines; ++i) {
      last = "line " + std::to_string(i) + " of " + std::to_string(lines);
      ASSERT_FALSE(Type(last));
      // The other node reads each line while it is typed, but not after the last Enter: the
      // leave comes first.
      OtherExchangeTurn();
      OnFirst();
      ASSERT_FALSE(Type("\r"));
    }
    ASSERT_FALSE(Type("/end"));
    // The other node reads during the leave's pause, as it would while this one waits.
    bool reading = false;
    virtualPc.OnIdle([&] {
      if (reading) return;
      reading = true;
      OtherExchangeTurn();
      OnFirst();
      reading = false;
    });
    EXPECT_EQ(node().EndRun(door::Stop{door::StopReason::Leave}), 0);
    virtualPc.OnIdle(nullptr);
    std::string window;
    for (int line = 1; line <= other.WindowLines(); ++line) {
      window += OtherRow(other.LineRow(1, line)) + "\n";
    }
    EXPECT_NE(window.find(last), std::string::npos) << window;
    EXPECT_NE(window.find("has left chat."), std::string::npos) << window;
    OnOther();
    other.CloseChatFile();
    OnFirst();
  }
}

INSTANTIATE_TEST_SUITE_P(LinesBeforeTheLeave, LastLineTest, ::testing::Values(1, 2, 3),
                         [](const auto& testInfo) {
                           return "Lines" + std::to_string(testInfo.param);
                         });

// A paste of short lines, each typed faster than the other node exchanges: every line appears in
// the other node's window, in order, and the leave after the last one, whether the reader
// exchanges at the writer's speed or at the slowest, or wakes as each write lands. The writer
// waits between two lines only as long as its reader needs, whose beat tells its speed, or how
// soon it reads a write: a reader that wakes on change gets a line about every 300 ms at any
// speed, not one an interval.
struct PasteCase {
  std::string readerSpeed;
  bool readerWakes;
  int lines;
  std::uint64_t mostMs;  // by then the last pasted line is on the reader's screen
};
void PrintTo(const PasteCase& c, std::ostream* os) {
  *os << c.lines << " lines, reader at speed " << c.readerSpeed
      << (c.readerWakes ? ", woken on change" : ", polling");
}

class PasteTest : public TwoNodesTest, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(PasteTest, EveryPastedLineReachesTheOtherWindowInOrder) {
  OnFirst();
  ASSERT_FALSE(Start());
  if (!GetParam().readerWakes) {
    OnOther();
    ExchangesOnly();
  }
  StartOther(GetParam().readerSpeed);
  std::vector<std::string> pasted;
  std::string keys;
  for (int i = 1; i <= GetParam().lines; ++i) {
    pasted.push_back("p" + std::to_string(100 + i));
    keys += pasted.back() + "\r";
  }
  keys += "/end\r";
  const std::string leave = "has left chat.";
  std::vector<std::string> wanted = pasted;
  wanted.push_back(leave);
  std::vector<std::string> seen;

  OnFirst();
  std::size_t next = 0;
  std::optional<door::Stop> stop;
  constexpr int kMostTurns = 200000;
  const std::uint64_t startMs = virtualPc.machine.clock.NowMs();
  std::optional<std::uint64_t> lastShownMs;
  const auto look = [&] {
    LookAt(OtherWindowRows(1), wanted, seen);
    if (!lastShownMs && std::find(seen.begin(), seen.end(), pasted.back()) != seen.end()) {
      lastShownMs = virtualPc.machine.clock.NowMs() - startMs;
    }
  };
  for (int turn = 0; turn < kMostTurns && !stop; ++turn) {
    // The paste arrives as fast as the node takes it.
    if (next < keys.size() && !virtualPc.machine.keyboard.HasKey()) {
      virtualPc.machine.keyboard.PushKey(keys[next++]);
    }
    stop = node().ChatTurn();
    OtherCatchesUp(look);
  }
  ASSERT_TRUE(stop);
  ASSERT_EQ(stop->reason, door::StopReason::Leave);
  // The other node goes on reading while this one leaves.
  OtherKeepsUpDuringPauses(look);
  EXPECT_EQ(node().EndRun(*stop), 0);
  virtualPc.OnIdle(nullptr);
  ASSERT_TRUE(lastShownMs);
  EXPECT_LE(*lastShownMs, GetParam().mostMs);

  std::vector<std::string> expected = pasted;
  expected.push_back(leave);
  EXPECT_EQ(seen, expected);
  OnOther();
  other.CloseChatFile();
  OnFirst();
}

INSTANTIATE_TEST_SUITE_P(ReaderSpeeds, PasteTest,
                         ::testing::Values(PasteCase{"1", false, 10, 6000},
                                           PasteCase{"10", false, 10, 30000},
                                           PasteCase{"1", true, 16, 6000},
                                           PasteCase{"10", true, 16, 6000}),
                         [](const auto& testInfo) {
                           return "Speed" + testInfo.param.readerSpeed +
                                  (testInfo.param.readerWakes ? "WokenOnChange" : "Polling");
                         });

// A caller types a line and ends the chat 0.3 s later, while a node at speed 1 to 10 reads:
// wherever the /END falls in the reader's exchange interval, and whether or not the leaver has
// looked at the reader's beat yet, the reader shows the last line and the leave below it, and
// its header goes. The leave waits as long as the reader's interval asks, and no longer: a
// reader whose beat tells its speed is not taken for the slowest one. One reader stays while
// the leaver comes and goes.
struct LeaveCase {
  std::string readerSpeed;
  bool readerWakes;
  std::uint64_t mostLeaveMs;  // the leave's end after the /END, by the leaver's clock
};
void PrintTo(const LeaveCase& c, std::ostream* os) {
  *os << "reader at speed " << c.readerSpeed << (c.readerWakes ? ", woken on change" : ", polling");
}

class LeaveTest : public TwoNodesTest, public ::testing::WithParamInterface<LeaveCase> {
 protected:
  // Turns of the first node for ms of its clock, the second one keeping up.
  void BothRun(std::uint64_t ms) {
    const std::uint64_t endMs = virtualPc.machine.clock.NowMs() + ms;
    while (virtualPc.machine.clock.NowMs() < endMs) {
      ASSERT_FALSE(node().ChatTurn());
      OtherCatchesUp();
    }
  }
  // The first node's keys, one a turn, the second one keeping up; the stop of the last turn.
  chat::MaybeStop TypeBoth(std::string_view keys) {
    chat::MaybeStop stop;
    for (char key : keys) {
      virtualPc.machine.keyboard.PushKey(key);
      stop = node().ChatTurn();
      OtherCatchesUp();
    }
    return stop;
  }
};

TEST_P(LeaveTest, TheReaderShowsTheLastLineAndTheLeave) {
  if (!GetParam().readerWakes) {
    OnOther();
    ExchangesOnly();
  }
  StartOther(GetParam().readerSpeed);
  const int readerInterval = other.ChatConfiguration().pollTurns;
  struct Phase {
    double ofInterval;  // where the reader's next exchange stands in its interval
    bool rightAfterTheJoin;
  };
  const std::vector<Phase> phases = {{0, false},    {0.25, false}, {0.5, false},
                                     {0.75, false}, {0.99, false}, {0.5, true}};
  const std::string leave = "ALICE ARCHER has left chat.";
  for (std::size_t i = 0; i < phases.size(); ++i) {
    const Phase& phase = phases[i];
    SCOPED_TRACE("leave " + std::to_string(i) + ", at " + std::to_string(phase.ofInterval) +
                 " of the reader's interval" +
                 (phase.rightAfterTheJoin ? ", right after the join" : ""));
    OnFirst();
    Renew();
    ASSERT_FALSE(Start());
    if (!phase.rightAfterTheJoin) BothRun(3 * meet::file::kBeatIntervalMs);
    chat::ChatNodeTestAccess::LineEditor(other).pollCounter =
        static_cast<std::int16_t>(1 + (readerInterval - 2) * phase.ofInterval);
    const std::string last = "last words " + std::to_string(i);
    ASSERT_FALSE(TypeBoth(last + "\r"));
    BothRun(300);
    const chat::MaybeStop stop = TypeBoth("/end\r");
    ASSERT_TRUE(stop);
    ASSERT_EQ(stop->reason, door::StopReason::Leave);
    const std::uint64_t endedMs = virtualPc.machine.clock.NowMs();
    OtherKeepsUpDuringPauses();
    EXPECT_EQ(node().EndRun(*stop), 0);
    virtualPc.OnIdle(nullptr);
    EXPECT_LE(virtualPc.machine.clock.NowMs() - endedMs, GetParam().mostLeaveMs);
    // The reader's next exchanges see the record free; the leaver's machine keeps the time.
    OnOther();
    for (int turn = 0; turn < 2 * readerInterval + 10; ++turn) ASSERT_FALSE(other.ChatTurn());
    OnFirst();
    virtualPc.machine.clock.AdvanceUs(otherPc.machine.clock.NowUs() -
                                      virtualPc.machine.clock.NowUs());

    const std::vector<std::string> rows = OtherWindowRows(1);
    const auto at = std::find_if(rows.begin(), rows.end(), [&](const std::string& row) {
      return row.find(last) != std::string::npos;
    });
    ASSERT_NE(at, rows.end()) << OtherScreenText();
    ASSERT_NE(at + 1, rows.end()) << OtherScreenText();
    EXPECT_NE((at + 1)->find(leave), std::string::npos) << OtherScreenText();
    EXPECT_EQ(OtherRow(other.HeaderRow(1)).find("ALICE ARCHER"), std::string::npos)
        << OtherScreenText();
  }
  OnOther();
  other.CloseChatFile();
  OnFirst();
}

// The leave waits two of a polling reader's intervals, the second one at least a second, from
// when the announcement is in the file (here at once), with room for the closing. A reader woken
// on change on the same disk reads it as it lands: the leave waits its own interval (200 ms).
INSTANTIATE_TEST_SUITE_P(ReaderSpeeds, LeaveTest,
                         ::testing::Values(LeaveCase{"1", false, 1500}, LeaveCase{"2", false, 1700},
                                           LeaveCase{"5", false, 2300},
                                           LeaveCase{"10", false, 4300}, LeaveCase{"1", true, 700},
                                           LeaveCase{"10", true, 700}),
                         [](const auto& testInfo) {
                           return "Speed" + testInfo.param.readerSpeed +
                                  (testInfo.param.readerWakes ? "WokenOnChange" : "Polling");
                         });

// A reader that joined after the leaver's last look at the beats: the leave looks its interval
// up and waits as long as that asks, not as long as for the slowest speed, and the reader shows
// the last line and the leave.
TEST_F(LeaveTest, AReaderWhoseBeatWasNotLookedAtYetIsLookedUp) {
  OnFirst();
  ASSERT_FALSE(Start());
  ASSERT_FALSE(Turns(static_cast<int>(2 * meet::file::kBeatIntervalMs + 100)));
  StartOther("1");
  OnFirst();
  BothRun(100);
  ASSERT_FALSE(TypeBoth("hi bob\r"));
  const chat::MaybeStop stop = TypeBoth("/end\r");
  ASSERT_TRUE(stop);
  const std::uint64_t endedMs = virtualPc.machine.clock.NowMs();
  OtherKeepsUpDuringPauses();
  EXPECT_EQ(node().EndRun(*stop), 0);
  virtualPc.OnIdle(nullptr);
  // The announcement held for a reader at speed 1 (1.2 s); for one taken for the slowest speed
  // it would be 2.25 s.
  EXPECT_LE(virtualPc.machine.clock.NowMs() - endedMs, 1500u);
  const std::vector<std::string> rows = OtherWindowRows(1);
  const auto at = std::find_if(rows.begin(), rows.end(), [](const std::string& row) {
    return row.find("hi bob") != std::string::npos;
  });
  ASSERT_NE(at, rows.end()) << OtherScreenText();
  ASSERT_NE(at + 1, rows.end()) << OtherScreenText();
  EXPECT_NE((at + 1)->find("ALICE ARCHER has left chat."), std::string::npos) << OtherScreenText();
  OnOther();
  other.CloseChatFile();
  OnFirst();
}

// CHAT.DAT on a share that has stopped taking writes, with a reader at the slowest speed in the
// chat: the leave's announcement never reaches the file, so the leave waits for it no longer
// than the share's silence bound, adds nothing for the reader, and ends.
TEST_F(LeaveTest, AShareThatDoesNotAnswerIsNotWaitedFor) {
  OnFirst();
  ASSERT_FALSE(Start());
  StartOther("10");
  ExchangesOnly();  // the reader polls, as on a share: its beat tells the slowest interval
  OnFirst();
  BothRun(3 * meet::file::kBeatIntervalMs);
  ASSERT_EQ(node().SlowestReaderMs(1), 2000u);
  // From here the node's writes of CHAT.DAT go through the file service's worker, which a call
  // that never comes back holds.
  chat_test::FileOf(node()).file.onShare = true;
  const std::string fifo = dir.str() + "/stall";
  const support::StalledFile stall(fifo);
  ASSERT_TRUE(stall.Made());
  pc::TextFile stalled;
  ASSERT_EQ(stalled.Reset(fifo), pc::kDriveNotReady);
  ASSERT_GE(pc::ShareSilentMs(), pc::ShareSilentBoundMs());
  const chat::MaybeStop stop = TypeBoth("/end\r");
  ASSERT_TRUE(stop);
  const std::uint64_t endedMs = virtualPc.machine.clock.NowMs();
  OtherKeepsUpDuringPauses();
  EXPECT_EQ(node().EndRun(*stop), 0);
  virtualPc.OnIdle(nullptr);
  EXPECT_LE(virtualPc.machine.clock.NowMs() - endedMs, pc::ShareSilentBoundMs() + 500);
  OnOther();
  other.CloseChatFile();
  OnFirst();
}

// The sysop pastes short lines into sysop chat at the local keyboard of node 1 and ends sysop
// chat right after the last one: node 2 (at the speed given) and node 1 itself (whose exchange
// reads the sysop's record too) show every line in the sysop's window, in order; then the
// waiting record. The node goes on while the lines still held go out.
class SysopPasteTest : public TwoNodesTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(SysopPasteTest, EveryPastedSysopLineReachesEveryNodeInOrder) {
  constexpr int kSysop = 3;
  const ChatSetup setup{.nodeCount = "3", .sysopInChat = "Y"};
  OnFirst();
  ASSERT_FALSE(Start(setup));
  session().doorState.baudRate = 38400;  // a caller is connected, so ALT-C is taken
  StartOther(GetParam(), setup);
  OnFirst();
  node().ToggleSysopChat();
  ASSERT_TRUE(node().SysopChatState().sysopChatOn);

  std::vector<std::string> pasted;
  std::string keys;
  for (int i = 1; i <= 16; ++i) {
    pasted.push_back("s" + std::to_string(100 + i));
    keys += pasted.back() + "\r";
  }
  std::vector<std::string> seenThere;
  std::vector<std::string> seenHere;
  const auto lookThere = [&] { LookAt(OtherWindowRows(kSysop), pasted, seenThere); };
  const auto lookHere = [&] {
    for (int line = 1; line <= node().WindowLines(); ++line) {
      LookAt({Row(node().LineRow(kSysop, line))}, pasted, seenHere);
    }
  };

  // The paste arrives as fast as the node takes it.
  for (std::size_t next = 0; next < keys.size();) {
    if (!virtualPc.machine.keyboard.HasKey()) virtualPc.machine.keyboard.PushKey(keys[next++]);
    ASSERT_FALSE(node().ChatTurn());
    lookHere();
    OtherCatchesUp(lookThere);
  }
  while (virtualPc.machine.keyboard.HasKey()) {
    ASSERT_FALSE(node().ChatTurn());
    lookHere();
    OtherCatchesUp(lookThere);
  }
  // ALT-C with lines still held: they go out before the waiting record.
  ASSERT_FALSE(node().SysopChatState().lines.held.empty());
  node().ToggleSysopChat();
  EXPECT_FALSE(node().SysopChatState().sysopChatOn);
  constexpr int kMostTurns = 100000;
  for (int turn = 0; turn < kMostTurns && node().SysopChatState().waitingRecordDue; ++turn) {
    ASSERT_FALSE(node().ChatTurn());
    lookHere();
    OtherCatchesUp(lookThere);
  }
  EXPECT_FALSE(node().SysopChatState().waitingRecordDue);
  // Both read the waiting record.
  for (int turn = 0; turn < 2 * other.ChatConfiguration().pollTurns + 10; ++turn) {
    ASSERT_FALSE(node().ChatTurn());
    lookHere();
    OtherCatchesUp(lookThere);
  }
  EXPECT_EQ(seenThere, pasted) << OtherScreenText();
  EXPECT_EQ(seenHere, pasted) << ScreenText();
  // Then the waiting record, in its window on both.
  const auto showsWaiting = [](const std::vector<std::string>& rows) {
    return std::any_of(rows.begin(), rows.end(), [](const std::string& row) {
      return row.find("Sysop not available for Chat") != std::string::npos;
    });
  };
  std::vector<std::string> here;
  for (int line = 1; line <= node().WindowLines(); ++line) {
    here.push_back(Row(node().LineRow(kSysop, line)));
  }
  EXPECT_TRUE(showsWaiting(here)) << ScreenText();
  EXPECT_TRUE(showsWaiting(OtherWindowRows(kSysop))) << OtherScreenText();

  OnOther();
  other.CloseChatFile();
  OnFirst();
}

INSTANTIATE_TEST_SUITE_P(ReaderSpeeds, SysopPasteTest, ::testing::Values("1", "10"),
                         [](const auto& testInfo) { return "Speed" + testInfo.param; });

// The caller's cursor rests at the typing position whenever the line is quiet: after the join
// (the screen's last row drawn is the title's) and after every key the other node types, whose
// update costs at most the move to the key's cell, the character and the move back. The caller
// of the first node reads the line through libvterm, on a fast and a slow line, with and
// without a few letters of its own typed.
struct CursorCase {
  int bps;
  std::string ownText;
};
void PrintTo(const CursorCase& c, std::ostream* os) {
  *os << c.bps << " bit/s, \"" << c.ownText << "\" typed";
}

class CallerCursorTest : public TwoNodesTest, public ::testing::WithParamInterface<CursorCase> {
 protected:
  // An exchange of the first node, then turns until its caller's line has sent everything:
  // what the caller received.
  std::string ExchangeAndSettle(pc::MemoryLine& line) {
    OnFirst();
    EXPECT_FALSE(ExchangeTurn());
    SettleCaller();
    // The last byte leaves the UART's shift register one character time after the drain.
    pc::Uart8250& uart = virtualPc.machine.Uart(1);
    while (!(uart.Read(pc::UartRegister::LineStatus) & pc::kLsrTransmitterEmpty)) {
      pc::WaitForInterrupt();
    }
    const std::string sent = line.TakeSent();
    callerScreen.Feed(sent);
    return sent;
  }
  void ExpectCursorAtTheTypingPosition() {
    EXPECT_EQ(callerScreen.CursorColumn(), node().LineEditor().cursorColumn);
    EXPECT_EQ(callerScreen.CursorRow(), node().LineEditor().cursorRow);
  }

  support::ScreenReader callerScreen;
};

TEST_P(CallerCursorTest, TheCursorRestsAtTheTypingPositionAfterTheJoinAndOtherNodesKeys) {
  const CursorCase& c = GetParam();
  OnFirst();
  pc::MemoryLine& line = virtualPc.AttachMemoryLine(1);
  WriteDropFile(CallerSetup{.speed = c.bps});
  ASSERT_FALSE(Start());
  StartOther();
  ExchangeAndSettle(line);
  ASSERT_NE(callerScreen.Row(node().HeaderRow(2)).find("BOB BAKER"), std::string::npos);
  {
    SCOPED_TRACE("after the join");
    ExpectCursorAtTheTypingPosition();
  }
  if (!c.ownText.empty()) {
    ASSERT_FALSE(Type(c.ownText));
    ExchangeAndSettle(line);
  }

  // The other node's first key takes the place of its "enters chat" line; each key after it
  // adds one cell.
  const std::string typed = ">hello";
  const int row = node().LineRow(2, node().Window(2).currentLine);
  const std::size_t moveBack =
      terminal::AbsoluteMove(node().LineEditor().cursorColumn, node().LineEditor().cursorRow)
          .size();
  for (std::size_t i = 0; i < typed.size(); ++i) {
    SCOPED_TRACE("key " + std::to_string(i + 1));
    OnOther();
    otherPc.machine.keyboard.PushKey(typed[i]);
    ASSERT_FALSE(other.ChatTurn());
    const std::string sent = ExchangeAndSettle(line);
    EXPECT_EQ(callerScreen.Row(row).substr(1, i + 1), typed.substr(0, i + 1));
    const std::size_t move = terminal::AbsoluteMove(static_cast<int>(2 + i), row).size();
    if (i > 0) {
      EXPECT_LE(sent.size(), move + 1 + moveBack) << sent;
    }
    ExpectCursorAtTheTypingPosition();
  }
  OnOther();
  other.CloseChatFile();
  OnFirst();
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerCursorTest,
                         ::testing::Values(CursorCase{38400, ""}, CursorCase{2400, ""},
                                           CursorCase{2400, "abc"}),
                         [](const auto& testInfo) {
                           const CursorCase& c = testInfo.param;
                           return "Bps" + std::to_string(c.bps) +
                                  (c.ownText.empty() ? "" : "Typed" + c.ownText);
                         });

}  // namespace

namespace {

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A node whose record the other freed (its beat stood still as another machine's does) writes
// it again once it runs again: its header is back on the other's screen with the next
// exchange, without a key typed anywhere.
TEST_F(TwoNodesTest, ANodeThatComesBackIsDrawnAgainAtOnce) {
  OnFirst();
  ASSERT_FALSE(Start());
  StartOther();
  OnFirst();
  ASSERT_FALSE(ExchangeTurn());
  const int bobHeader = node().HeaderRow(2);
  ASSERT_NE(Row(bobHeader).find("BOB BAKER"), std::string::npos) << Row(bobHeader);

  const std::string liveDat = ChatDir() + "CHATLIVE.DAT";
  meet::file::LivenessRecord beat;
  {
    std::fstream f(liveDat, std::ios::binary | std::ios::in | std::ios::out);
    f.seekg(static_cast<std::streamoff>(2 * sizeof beat));
    f.read(reinterpret_cast<char*>(&beat), sizeof beat);
    ASSERT_TRUE(meet::file::IsLivenessRecord(beat));
    beat.machine = "elsewhere:1";
    f.seekp(static_cast<std::streamoff>(2 * sizeof beat));
    f.write(reinterpret_cast<const char*>(&beat), sizeof beat);
  }
  for (int step = 0; step < 1000 && ReadDatRecord(2).active != 0; ++step) {
    virtualPc.machine.clock.AdvanceMs(99);
    ASSERT_FALSE(Turns(1));
  }
  ASSERT_EQ(ReadDatRecord(2).active, 0);
  EXPECT_EQ(Row(bobHeader).find("BOB BAKER"), std::string::npos) << Row(bobHeader);

  OnOther();
  for (int turn = 0; turn <= static_cast<int>(meet::file::kBeatIntervalMs); ++turn) {
    ASSERT_FALSE(other.ChatTurn());
  }
  ASSERT_EQ(ReadDatRecord(2).active, 1);
  // The exchange draws the headers before it reads the records: at the second one at the latest.
  OnFirst();
  ASSERT_FALSE(ExchangeTurn());
  ASSERT_FALSE(ExchangeTurn());
  EXPECT_NE(Row(bobHeader).find("BOB BAKER"), std::string::npos) << Row(bobHeader);

  OnOther();
  other.CloseChatFile();
  OnFirst();
}

// CHAT.DAT replaced by a directory while both nodes chat: each says so once in its own window
// and in the log, goes on trying, and says once that the file works again once it is gone; a
// line crosses again.
TEST_F(TwoNodesTest, AChatFileThatFailsIsSaidOnceAndOnceWhenItWorksAgain) {
  const std::string logPath = dir.str() + "/vostrel.log";
  setenv("VOSTREL_LOG", logPath.c_str(), 1);
  virtualPc.machine.eventLog.enabled = true;
  otherPc.machine.eventLog.enabled = true;
  OnFirst();
  ASSERT_FALSE(Start());
  StartOther();
  OnFirst();
  ASSERT_FALSE(Type("half a li"));
  // Exchanges and beats on both nodes, a second of each.
  const auto runBoth = [&] {
    for (int turn = 0; turn < 1000; ++turn) {
      OnFirst();
      ASSERT_FALSE(node().ChatTurn());
      OnOther();
      ASSERT_FALSE(other.ChatTurn());
    }
    OnFirst();
  };
  const std::string failure =
      "the chat file cannot be written: DOS error 5 (access denied), trying again";
  // The log also has what the host shows as the cause.
  const std::string failureLogged =
      "the chat file cannot be written: DOS error 5 (access denied); it is a directory, trying "
      "again";
  const std::string again = "the chat file works again";

  std::filesystem::remove(ChatDat());
  std::filesystem::create_directory(ChatDat());
  runBoth();
  runBoth();
  EXPECT_EQ(Count(ScreenText(), failure), 1) << ScreenText();
  EXPECT_EQ(Count(OtherScreenText(), failure), 1) << OtherScreenText();
  EXPECT_EQ(Count(dir.Read("vostrel.log"), failureLogged), 2) << dir.Read("vostrel.log");
  // Below the help hint; what was typed moves on with the typing position, below the line.
  EXPECT_EQ(WindowRow(1, 2), failure) << ScreenText();
  EXPECT_EQ(WindowRow(1, 3), "half a li") << ScreenText();

  std::filesystem::remove(ChatDat());
  runBoth();
  runBoth();
  EXPECT_EQ(Count(ScreenText(), again), 1) << ScreenText();
  EXPECT_EQ(Count(OtherScreenText(), again), 1) << OtherScreenText();
  EXPECT_EQ(Count(ScreenText(), failure), 1) << ScreenText();
  const std::string log = dir.Read("vostrel.log");
  EXPECT_EQ(Count(log, again), 2) << log;
  EXPECT_EQ(Count(log, failureLogged), 2) << log;

  ASSERT_FALSE(Type("ne\r"));
  runBoth();
  EXPECT_NE(OtherScreenText().find("half a line"), std::string::npos) << OtherScreenText();

  OnOther();
  other.CloseChatFile();
  OnFirst();
  unsetenv("VOSTREL_LOG");
}

}  // namespace
