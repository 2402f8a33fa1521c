// The main loop and the participant's line editor: what the own window shows, what the own
// record in CHAT.DAT holds after each key, and when the exchange runs.

#include "chat/chat_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/chat_config.h"
#include "chat/records.h"
#include "chat/chat_screen.h"
#include "chat/sysop_chat.h"
#include "chat_fixture.h"
#include "door/door_state.h"

namespace chat_test {
namespace {

const std::string kEnter = "ALICE ARCHER enters chat";
const std::string kBlankSlot(78, ' ');

class ChatLoopTest : public ChatFixture {};

TEST_F(ChatLoopTest, TheLoopStartsWithTheHelpHintOnTheFirstLine) {
  struct Case {
    std::string language, hint;
  };
  const std::vector<Case> cases = {
      {"1", "/HILFE  -  für Online Hilfe"},
      {"2", "/HELP  -  for Online Help"},
      {"3", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    Renew();
    ChatSetup setup;
    setup.language = c.language;
    Start(setup);
    EXPECT_EQ(WindowRow(1, 1), c.hint);
    EXPECT_EQ(node().Window(1).currentLine, 2);
    EXPECT_EQ(node().LineEditor().cursorRow, node().LineRow(1, 2));
    EXPECT_EQ(node().LineEditor().cursorColumn, 2);
    EXPECT_TRUE(session().doorState.skipSameColor);
  }
}

// Keys typed on a fresh line 2 of the own window (node 1 of 2): the own record in CHAT.DAT,
// the rows of lines 2 and 3, and where typing goes on.
TEST_F(ChatLoopTest, TheLineEditorWritesTheLineIntoTheOwnRecord) {
  struct Case {
    const char* name;
    std::string keys;
    std::string slot1, slot2;
    int liveSlot;
    std::string line2, line3;
    int cursorColumn, currentLine;
  };
  const std::string a69(69, 'a'), a75(75, 'a'), a76(76, 'a');
  const std::vector<Case> cases = {
      {"a growing line", "hello", "hello", kBlankSlot, 1, "hello", "", 7, 2},
      {"Enter completes the line in its slot", "hello\r", "hello", kBlankSlot, 1, "hello", "", 2,
       3},
      {"the next line goes to the other slot", "hello\rw", "hello", "w", 2, "hello", "w", 3, 3},
      {"Enter on an empty line sends an empty line", "hi\r\r", "hi", "", 2, "hi", "", 2, 4},
      {"keys outside 32 to 125 are dropped",
       "a~\x07\t\x1a\xc8\x82"
       "b",
       "ab", kBlankSlot, 1, "ab", "", 4, 2},
      {"DEL is Backspace",
       "abc\x7f\x7f"
       "d",
       "ad", kBlankSlot, 1, "ad", "", 4, 2},
      {"75 characters stay on the row", a75, a75, kBlankSlot, 1, a75, "", 77, 2},
      {"the 76th character wraps the last word", a69 + " bbbbbb", a69 + " ", "bbbbbb", 2, a69,
       "bbbbbb", 8, 3},
      {"a line without a blank stays whole", a76, a76, "", 2, a76, "", 2, 3},
      {"a last blank at the 76th keeps the line whole", a75 + " ", a75 + " ", "", 2, a75, "", 2, 3},
      {"a command line is never sent while typed", "/hello", kEnter, kBlankSlot, 1, "/hello", "", 8,
       2},
      {"a command line is not sent at Enter", "/hello\r", kEnter, kBlankSlot, 1, "/hello", "", 8,
       2},
      {"a wrap writes the parts of a command line", "/" + std::string(68, 'a') + " bbbbbb",
       "/" + std::string(68, 'a') + " ", "bbbbbb", 2, "/" + std::string(68, 'a'), "bbbbbb", 8, 3},
      {"Backspace never goes back into the previous line", "ab\r\b\b", "ab", kBlankSlot, 1, "ab",
       "", 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    Start();
    Type(c.keys);
    const chat::NodeRecord own = ReadDatRecord(1);
    EXPECT_EQ(own.slot1.str(), c.slot1);
    EXPECT_EQ(own.slot2.str(), c.slot2);
    EXPECT_EQ(own.liveSlot, c.liveSlot);
    EXPECT_EQ(WindowRow(1, 2), c.line2);
    EXPECT_EQ(WindowRow(1, 3), c.line3);
    EXPECT_EQ(node().LineEditor().cursorColumn, c.cursorColumn);
    EXPECT_EQ(node().Window(1).currentLine, c.currentLine);
    EXPECT_EQ(node().LineEditor().cursorRow, node().LineRow(1, c.currentLine));
  }
}

TEST_F(ChatLoopTest, BackspaceShowsAtOnceButReachesTheOthersWithTheNextCharacter) {
  Start();
  Type("abcdefghijk");
  for (int i = 0; i < 5; ++i) {
    Type("\b");
    EXPECT_EQ(ReadDatRecord(1).slot1.str(), "abcdefghijk");
  }
  EXPECT_EQ(WindowRow(1, 2), "abcdef");
  EXPECT_EQ(node().LineEditor().cursorColumn, 8);
  Type("x");
  EXPECT_EQ(ReadDatRecord(1).slot1.str(), "abcdefx");
  EXPECT_EQ(WindowRow(1, 2), "abcdefx");
}

TEST_F(ChatLoopTest, TheEchoStandsAtTheTypingPositionInWhite) {
  Start();
  Type("hi");
  EXPECT_EQ(Cells(node().LineRow(1, 2), 2, 2), "hi");
  EXPECT_EQ(virtualPc.machine.console.At(3, node().LineRow(1, 2)).attribute & 0x0F, 15);
}

TEST_F(ChatLoopTest, TypingOnTheLastLineScrollsTheOwnWindow) {
  Start();
  Type("\r\r\r\r\r\r");  // lines 2 to 7 sent empty; line 8 is the last
  ASSERT_EQ(node().Window(1).currentLine, 8);
  Type("last\r");
  EXPECT_EQ(node().Window(1).currentLine, 8);
  EXPECT_EQ(node().LineEditor().cursorRow, node().LineRow(1, 8));
  EXPECT_EQ(WindowRow(1, 7), "last");
  EXPECT_EQ(WindowRow(1, 1), "");
}

TEST_F(ChatLoopTest, DuringSysopChatLocalKeysFeedTheSysopsLine) {
  ChatSetup setup;
  setup.nodeCount = "3";
  Start(setup);
  chat::ChatNodeTestAccess::SysopChatState(node()).sysopChatOn = true;
  Type("a");
  EXPECT_EQ(ReadDatRecord(3).slot1.str(), "a");
  EXPECT_EQ(ReadDatRecord(3).liveSlot, 1);
  EXPECT_TRUE(node().LineEditor().inputLine.empty());
  EXPECT_EQ(ReadDatRecord(1).slot1.str(), kEnter);

  chat::ChatNodeTestAccess::SysopChatState(node()).sysopChatOn = false;
  Type("b");
  EXPECT_EQ(node().LineEditor().inputLine.str(), "b");
  EXPECT_EQ(ReadDatRecord(1).slot1.str(), "b");
}

// With the counter raised at the start of every turn, the exchange runs every pollTurns - 1
// turns: 199 turns at speed 1.
TEST_F(ChatLoopTest, TheExchangeRunsEveryPollTurnsMinusOneTurns) {
  Start();
  ExchangesOnly();
  WriteDatRecord(2, MakeRecord(1, "BOB BAKER", 1, "BOB BAKER enters chat", "", 1));
  Turns(198);
  EXPECT_EQ(WindowRow(2, 1), "");
  Turns(1);
  EXPECT_EQ(WindowRow(2, 1), "BOB BAKER enters chat");
  EXPECT_EQ(node().LineEditor().pollCounter, 1);

  WriteDatRecord(2, MakeRecord(1, "BOB BAKER", 1, "hi", "", 1));
  Turns(198);
  EXPECT_EQ(WindowRow(2, 1), "BOB BAKER enters chat");
  Turns(1);
  EXPECT_EQ(WindowRow(2, 1), "hi");
}

// An idle loop sleeps until its next duty: the exchange still comes every 199 ms of the clock,
// the status line every second, and a key typed meanwhile wakes it at once.
TEST_F(ChatLoopTest, AnIdleLoopSleepsUntilTheExchangeOrAKey) {
  Start();
  ExchangesOnly();
  virtualPc.machine.longSleeps = true;
  pc::Clock& clock = virtualPc.machine.clock;
  const std::uint64_t firstExchangeUs = clock.NowUs();
  ExchangeTurn();  // then sleeps until the turn of the next exchange
  WriteDatRecord(2, MakeRecord(1, "BOB BAKER", 1, "hi", "", 1));

  // The idle hook runs once per slice: it types a key and sees when the loop has taken it and
  // when the exchange has shown the other node's line.
  std::uint64_t keyUs = 0, takenUs = 0, shownUs = 0;
  virtualPc.OnIdle([&] {
    const std::uint64_t now = clock.NowUs();
    if (keyUs == 0 && now >= firstExchangeUs + 250000) {
      keyUs = now;
      virtualPc.machine.keyboard.PushKey('x');
    }
    if (takenUs == 0 && node().LineEditor().inputLine.str() == "x") takenUs = now;
    if (shownUs == 0 && WindowRow(2, 1) == "hi") shownUs = now;
  });
  int turns = 0;
  while (clock.NowUs() < firstExchangeUs + 10000000) {
    EXPECT_FALSE(node().ChatTurn());
    ++turns;
  }
  EXPECT_GE(shownUs - firstExchangeUs, 199000u);
  EXPECT_LE(shownUs - firstExchangeUs, 201000u);
  ASSERT_NE(takenUs, 0u);
  // Woken at once; the key input's pause of 20 ms after every key comes on top.
  EXPECT_LE(takenUs - keyUs, 22000u);
  // Ten seconds: about five exchanges, two liveness beats and one status refresh a second, and
  // the key; no turn between.
  EXPECT_GE(turns, 70);
  EXPECT_LE(turns, 82);
}

// The exchange keeps its interval while the caller types: the key input's pause after every key
// is time the loop counts as turns. Ten simulated seconds at speed 1 (an exchange every 199 ms)
// give the same count of exchanges idle and at any rate of typing, the rate the loop cannot
// keep up with included.
TEST_F(ChatLoopTest, TheExchangeKeepsItsIntervalWhileTheCallerTypes) {
  constexpr std::uint64_t kRunUs = 10000000;
  std::vector<int> exchanges;
  for (const int keysPerSecond : {0, 10, 30, 100}) {
    SCOPED_TRACE(keysPerSecond);
    Renew();
    ASSERT_FALSE(Start());
    ExchangesOnly();
    virtualPc.machine.longSleeps = true;
    pc::Clock& clock = virtualPc.machine.clock;
    const std::uint64_t startUs = clock.NowUs();
    std::uint64_t nextKeyUs = startUs;
    int typed = 0;
    virtualPc.OnIdle([&] {
      if (keysPerSecond == 0 || clock.NowUs() < nextKeyUs) return;
      nextKeyUs += 1000000 / static_cast<std::uint64_t>(keysPerSecond);
      // Words and, now and then, a finished line.
      virtualPc.machine.keyboard.PushKey(++typed % 40 == 0 ? '\r' : (typed % 6 == 0 ? ' ' : 'k'));
    });
    // The other node's line changes as soon as this one has shown it: each exchange shows the
    // next one.
    int count = 0;
    WriteDatRecord(2, MakeRecord(1, "BOB BAKER", 1, "0", "", 1));
    while (clock.NowUs() < startUs + kRunUs) {
      ASSERT_FALSE(node().ChatTurn());
      if (WindowRow(2, 1) != std::to_string(count)) continue;
      WriteDatRecord(2, MakeRecord(1, "BOB BAKER", 1, std::to_string(++count), "", 1));
    }
    virtualPc.OnIdle(nullptr);
    exchanges.push_back(count);
  }
  ASSERT_EQ(exchanges.size(), 4u);
  EXPECT_NEAR(exchanges[0], 50, 1) << "idle";
  for (std::size_t i = 1; i < exchanges.size(); ++i)
    EXPECT_NEAR(exchanges[i], exchanges[0], 1) << i;
}

// Nobody types: the time limit still ends the run, through the exit procedure.
TEST_F(ChatLoopTest, AnIdleParticipantsTimeRunsOut) {
  CallerSetup caller;
  caller.minutes = 2;
  WriteDropFile(caller);
  WriteConfig(ChatSetup{});
  virtualPc.OnIdle([&] {
    if (session().doorState.skipSameColor) virtualPc.machine.clock.AdvanceMs(100);
  });
  EXPECT_EQ(RunMain(), 0);
  const std::string screen = ScreenText();
  const std::size_t message = screen.find("Time limit exceeded");
  ASSERT_NE(message, std::string::npos) << screen;
  EXPECT_NE(screen.find("Error : 0", message), std::string::npos) << screen;
  EXPECT_EQ(ReadDatRecord(1).active, 0);
}

}  // namespace
}  // namespace chat_test
