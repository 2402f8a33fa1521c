// The channel command: the prompt in the own window, the answer of one or two digits, the range
// and busy rules, and the sysop's change that the participant follows only in German.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chat/chat_config.h"
#include "chat/chat_loop.h"
#include "chat/chat_node.h"
#include "chat/chat_node_test_access.h"
#include "chat/chat_screen.h"
#include "chat/records.h"
#include "chat/sysop_chat.h"
#include "chat_fixture.h"
#include "door/door_state.h"
#include "pc/cp437.h"
#include "pc/devices/keyboard.h"

namespace chat_test {
namespace {

// The tests run the channel command of the user and that of the sysop on a virtual PC and compare
// what each leaves behind. A test starts a fresh node, gives the keys either beforehand or from
// the idle hook while the prompt is waiting, and runs the service to its end. It then checks the
// same outcome in several places: the stored window lines, the rows on the screen, the record in
// memory and the record in the chat file. Window lines are held in CP437 and the expected texts
// are UTF-8, so stored lines pass through this conversion before they are compared.
std::string Utf8(std::string_view cp437) { return pc::Cp437ToUtf8(cp437); }

class ChannelsTest : public ChatFixture {
 protected:
  // A fresh node: three windows (six lines each), own node 1, the given language and sysop.
  void StartNode(const std::string& language, const std::string& sysopInChat = "N") {
    Renew();
    virtualPc.machine.keyboard.Clear();
    // Hooks set by the tests capture locals of one loop pass by reference, so the old hook has to
    // go before the next node starts and the machine can idle again.
    virtualPc.OnIdle(nullptr);
    ChatSetup setup;
    setup.nodeCount = "3";
    setup.language = language;
    setup.sysopInChat = sysopInChat;
    Start(setup);
  }
  // Runs a service with the keys waiting at the local keyboard; 0 unless the service hung.
  int Answer(chat::MaybeStop (chat::ChatNode::*service)(), std::string_view keys) {
    // All keys are waiting before the service starts, so a second digit is there as soon as it is
    // looked for. Tests about the time between the digits push their keys from the idle hook
    // instead.
    virtualPc.machine.keyboard.PushText(keys);
    return virtualPc.Run([&] { EXPECT_FALSE((node().*service)()); });
  }
  bool KeyLeft() { return virtualPc.machine.keyboard.HasKey(); }
  std::uint64_t NowMs() const { return virtualPc.machine.clock.NowMs(); }
};

TEST_F(ChannelsTest, ThePromptFillsTheOwnWindowAndWaitsOnThePoint) {
  struct Case {
    std::string language;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"1",
       {"Alle Kanäle ausser Kanal 1 & 2 sind private Kanäle und können",
        "nur von jeweils 2 Teilnehmern benutzt werden.",
        "In welchen Kanal möchtest Du wechseln ? (1-20)", "."}},
      {"2",
       {"Only channel 1 & 2 are public channels. All other are private and",
        "can only used by 2 Users at the same time.", "Please select Channel ? (1-20)", "."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("language " + c.language);
    StartNode(c.language);
    std::vector<std::string> shown;
    std::size_t pointLineLength = 0;
    int cursorColumn = 0, cursorRow = 0;
    virtualPc.OnIdle([&] {
      // The hook runs again on later idle turns, but only the first one sees the prompt before any
      // answer. Without this return the lines would be collected again and further keys pushed.
      if (!shown.empty()) return;
      for (int line = 1; line <= 4; ++line) shown.push_back(WindowRow(1, line));
      // The stored line keeps its trailing blanks, which the row read from the screen does not
      // show: there the same line reads as a single point.
      pointLineLength = node().Window(1).lines[4].size();
      cursorColumn = virtualPc.machine.console.CursorColumn();
      cursorRow = virtualPc.machine.console.CursorRow();
      virtualPc.machine.keyboard.PushKey('3');
    });
    ASSERT_EQ(virtualPc.Run([&] { EXPECT_FALSE(node().ChangeChannel()); }), 0);
    EXPECT_EQ(shown, c.lines);
    EXPECT_EQ(pointLineLength, 66u) << "the point line covers older text with blanks";
    // The text of a window line starts in column 2, so the cursor stands on the point itself and
    // not behind it.
    EXPECT_EQ(cursorColumn, 2);
    EXPECT_EQ(cursorRow, node().LineRow(1, 4));
  }
}

TEST_F(ChannelsTest, TheAnswerDecidesTheChannel) {
  struct Case {
    const char* name;
    std::string language;
    std::string keys;
    std::vector<std::uint16_t> channels;  // records 1 to 3 before the command
    std::string line3;
    std::uint16_t channel;
    // The key that ended a one-digit answer without belonging to it, held back for the next read;
    // 0 when nothing is held back. Enter also ends the answer but is used up.
    char pushedBack;
  };
  // A private channel is busy when two of the three records hold it, the own one included: with
  // {5, 5, 1} the answer 5 is refused although the node is already there, while {1, 5, 1} counts
  // one holder and lets it in. Channels 1 and 2 skip this count. A refused answer leaves the
  // channel as it was.
  const std::vector<Case> cases = {
      {"one digit", "2", "2", {1, 1, 1}, "Change to channel 2", 2, 0},
      {"one digit, German", "1", "7", {1, 1, 1}, "Wechsel auf Kanal 7", 7, 0},
      {"a letter", "2", "x", {1, 1, 1}, "Invalid channel : x", 1, 0},
      {"a letter, German", "1", "x", {1, 1, 1}, "Ungültiger Kanal : x", 1, 0},
      {"Enter shows as 0", "2", "\r", {1, 1, 1}, "Invalid channel : 0", 1, 0},
      {"zero", "2", "0", {1, 1, 1}, "Invalid channel : 0", 1, 0},
      {"two others hold it", "2", "5", {1, 5, 5}, "Private channel is busy.", 1, 0},
      {"two others hold it, German",
       "1",
       "5",
       {1, 5, 5},
       "Privater Kanal ist schon von 2 Usern belegt.",
       1,
       0},
      {"the own record counts", "2", "5", {5, 5, 1}, "Private channel is busy.", 5, 0},
      {"one other holds it", "2", "5", {1, 5, 1}, "Change to channel 5", 5, 0},
      {"a public channel is never busy", "2", "2", {2, 2, 2}, "Change to channel 2", 2, 0},
      {"two digits", "2", "12", {1, 1, 1}, "Change to channel 12", 12, 0},
      {"the highest channel", "2", "20", {1, 1, 1}, "Change to channel 20", 20, 0},
      {"ten", "1", "10", {1, 1, 1}, "Wechsel auf Kanal 10", 10, 0},
      {"two digits above 20", "2", "25", {1, 1, 1}, "Invalid channel : 25", 1, 0},
      {"two digits above 20, German", "1", "21", {1, 1, 1}, "Ungültiger Kanal : 21", 1, 0},
      {"two digits, busy", "2", "13", {1, 13, 13}, "Private channel is busy.", 1, 0},
      {"Enter confirms one digit", "2", "1\r", {2, 1, 1}, "Change to channel 1", 1, 0},
      {"another key ends the answer", "2", "1a", {2, 1, 1}, "Change to channel 1", 1, 'a'},
      {"a blank ends the answer", "2", "2 ", {1, 1, 1}, "Change to channel 2", 2, ' '},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartNode(c.language);
    for (int i = 1; i <= 3; ++i)
      chat::ChatNodeTestAccess::Record(node(), i).channel = c.channels[i - 1];
    // Record 1 goes to the file before the command, because a refused answer is still compared
    // with the file: for {5, 5, 1} the 5 expected there comes from this write. The other two
    // records are changed in memory only.
    node().WriteRecord(1);
    ASSERT_EQ(Answer(&chat::ChatNode::ChangeChannel, c.keys), 0);

    EXPECT_EQ(Utf8(node().Window(1).lines[3]), c.line3);
    EXPECT_EQ(node().Window(1).lines[4], " ");
    EXPECT_EQ(WindowRow(1, 3), c.line3);
    EXPECT_EQ(WindowRow(1, 4), "");
    EXPECT_EQ(node().Record(1).channel, c.channel);
    // The change must reach the file as well as memory, since the file is where other nodes read
    // it.
    EXPECT_EQ(ReadDatRecord(1).channel, c.channel);
    EXPECT_EQ(session().doorState.pushedBackKey, c.pushedBack);
    EXPECT_FALSE(KeyLeft()) << "the answer's keys are taken";
    // Typing goes on in line 4 of the own window.
    EXPECT_EQ(node().Window(1).currentLine, 4);
    EXPECT_EQ(node().LineEditor().cursorColumn, 2);
    EXPECT_EQ(node().LineEditor().cursorRow, node().LineRow(1, 4));
    // The own header names the channel at once.
    const std::string header =
        (c.language == "1" ? " Kanal " : " Channel ") + std::to_string(c.channel) + " ";
    // The blanks on both sides belong to the search text, so " Channel 1 " does not match a header
    // that shows channel 12. After a refused answer the header must still show the old channel.
    EXPECT_NE(Row(node().HeaderRow(1)).find(header), std::string::npos) << Row(1);
  }
}

// A control key as the answer shows as a blank after the text; DEL, which the Backspace key of
// today's terminals sends, is one of them.
TEST_F(ChannelsTest, ADelAnswerShowsAsTheBlankOfAControlKey) {
  for (const std::string key : {"\x07", "\x7f"}) {
    // The cast puts the key's number in the trace, as the character itself would not be readable
    // there.
    SCOPED_TRACE(static_cast<int>(key[0]));
    StartNode("2");
    ASSERT_EQ(Answer(&chat::ChatNode::ChangeChannel, key), 0);
    // Read by cells because a trimmed row would lose the blanks that matter here. The text up to
    // the colon takes 17 of the 20 cells; the other three are the separating blank, the blank
    // standing for the key, and the empty cell after it.
    EXPECT_EQ(Cells(node().LineRow(1, 3), 2, 20), "Invalid channel :   ");
    EXPECT_EQ(node().Record(1).channel, 1);
  }
}

TEST_F(ChannelsTest, AKeyThatEndsTheAnswerIsTypedNext) {
  StartNode("2");
  // The 2 is the answer; the h is no digit, so it ends the answer and is held back instead of
  // being lost.
  ASSERT_EQ(Answer(&chat::ChatNode::ChangeChannel, "2h"), 0);
  EXPECT_EQ(node().Record(1).channel, 2);
  // The held-back key comes first when the loop takes its next key.
  Type("i");
  // One turn takes both keys. Reading the keyboard before the held-back key would give "ih".
  Turns(1);
  EXPECT_EQ(node().LineEditor().inputLine, "hi");
  EXPECT_EQ(ReadDatRecord(1).slot1, "hi");
}

TEST_F(ChannelsTest, TheSecondDigitIsAwaitedForOneSecondOfMachineTime) {
  struct Case {
    const char* name;
    std::uint64_t secondKeyAfterMs;  // after the first key was pressed
    std::string line3;
    std::uint16_t channel;
    bool secondPressed;  // before the prompt gave up waiting
  };
  // The limit lies at 1000 ms after the first digit: a 5 at 900 ms still makes 15, while at 1100
  // ms the command has already returned with channel 1.
  const std::vector<Case> cases = {
      {"early", 100, "Change to channel 15", 15, true},
      {"just in time", 900, "Change to channel 15", 15, true},
      {"too late", 1100, "Change to channel 1", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartNode("2");
    // The start on channel 3 makes the late case a real change, as a node left on channel 1 could
    // not be told from one that moved there.
    chat::ChatNodeTestAccess::Record(node(), 1).channel = 3;
    std::optional<std::uint64_t> firstAtMs;
    bool secondPressed = false;
    std::optional<std::string> lineWhileWaiting;
    virtualPc.OnIdle([&] {
      pc::Keyboard& keyboard = virtualPc.machine.keyboard;
      // The first idle turn means that the prompt is waiting for its answer, so the time is
      // counted from here.
      if (!firstAtMs) {
        firstAtMs = NowMs();
        keyboard.PushKey('1');
        return;
      }
      // Taken 50 ms after the first digit, which is before the earliest second digit at 100 ms.
      if (!lineWhileWaiting && NowMs() >= *firstAtMs + 50) lineWhileWaiting = WindowRow(1, 4);
      if (!secondPressed && NowMs() >= *firstAtMs + c.secondKeyAfterMs) {
        secondPressed = true;
        keyboard.PushKey('5');
      }
    });
    ASSERT_EQ(virtualPc.Run([&] { EXPECT_FALSE(node().ChangeChannel()); }), 0);
    EXPECT_EQ(lineWhileWaiting, ".") << "the first digit is not echoed while the second is awaited";
    EXPECT_EQ(Utf8(node().Window(1).lines[3]), c.line3);
    EXPECT_EQ(node().Record(1).channel, c.channel);
    // In the late case the hook must not have reached its 1100 ms, which proves that the command
    // returned by itself and not because of a key.
    EXPECT_EQ(secondPressed, c.secondPressed);
    EXPECT_FALSE(KeyLeft());
    if (!c.secondPressed) {
      // The prompt waited the whole second, and not much longer.
      EXPECT_GE(NowMs() - *firstAtMs, 1000u);
      EXPECT_LT(NowMs() - *firstAtMs, 1100u);
    }
    EXPECT_EQ(session().doorState.pushedBackKey, 0);
  }
}

// A key the input layer swallows (the sysop's arrow, served at once) does not end the wait
// for a second digit, nor make it wait for the next key beyond its second.
TEST_F(ChannelsTest, ASysopKeyDuringTheWaitIsServedAndTheWaitStillEndsInTime) {
  StartNode("2");
  std::optional<std::uint64_t> firstAtMs;
  bool arrowPressed = false;
  virtualPc.OnIdle([&] {
    pc::Keyboard& keyboard = virtualPc.machine.keyboard;
    if (!firstAtMs) {
      firstAtMs = NowMs();
      keyboard.PushKey('1');
    } else if (!arrowPressed && NowMs() >= *firstAtMs + 200) {
      arrowPressed = true;
      // The arrow arrives 200 ms into the wait, as an extended key and not as a character of the
      // answer.
      keyboard.PushExtended(pc::ScanCode::Up);
    }
  });
  ASSERT_EQ(virtualPc.Run([&] { EXPECT_FALSE(node().ChangeChannel()); }), 0);
  EXPECT_TRUE(arrowPressed);
  // One press of the arrow changes the time by two minutes, so the key was served during the wait
  // and not left over.
  EXPECT_EQ(session().doorState.timeAdjustMinutes, 2);
  EXPECT_EQ(Utf8(node().Window(1).lines[3]), "Change to channel 1");
  // A wait begun anew by the arrow at 200 ms would last until about 1200 ms, beyond this bound.
  EXPECT_LT(NowMs() - *firstAtMs, 1100u);
}

TEST_F(ChannelsTest, TheSysopsPromptAndAnswer) {
  struct Case {
    const char* name;
    std::string language;
    std::string keys;
    std::vector<std::uint16_t> channels;  // records 1 to 3 before the command; 3 is the sysop
    // False when the answer is refused. The sysop then gets no message: the prompt with its point
    // stays on the screen and both channels keep their values.
    bool changed;
    std::string line3;
    std::uint16_t sysopChannel, ownChannel;
  };
  // The own node follows the sysop only in German: from {1, 1, 1} the answer 7 gives 7 and 7
  // there, but 7 and 1 in English. Two holders do not stop the sysop, so 5 is accepted with {5, 5,
  // 1}.
  const std::vector<Case> cases = {
      {"zero changes nothing", "2", "0", {1, 1, 1}, false, "", 1, 1},
      {"Enter changes nothing", "2", "\r", {1, 1, 1}, false, "", 1, 1},
      {"a letter changes nothing", "1", "q", {1, 1, 1}, false, "", 1, 1},
      {"above 20 changes nothing", "2", "21", {1, 1, 1}, false, "", 1, 1},
      {"English: the sysop alone", "2", "7", {1, 1, 1}, true, "Change to channel 7", 7, 1},
      {"German: the participant follows", "1", "7", {1, 1, 1}, true, "Wechsel auf Kanal 7", 7, 7},
      {"no busy test", "2", "5", {5, 5, 1}, true, "Change to channel 5", 5, 5},
      {"two digits", "1", "18", {1, 1, 1}, true, "Wechsel auf Kanal 18", 18, 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With the sysop in the chat, the last of the three windows and record 3 are the sysop's.
    StartNode(c.language, "Y");
    for (int i = 1; i <= 3; ++i)
      chat::ChatNodeTestAccess::Record(node(), i).channel = c.channels[i - 1];
    // Both records are written first because both are read back from the file, also in the cases
    // where the command changes nothing.
    node().WriteRecord(1);
    node().WriteRecord(3);
    ASSERT_EQ(Answer(&chat::ChatNode::SysopChangeChannel, c.keys), 0);

    const chat::ChatWindow& sysop = node().Window(3);
    EXPECT_EQ(sysop.currentLine, 4);
    // The sysop's typing position is kept apart from the line editor of the own window, so it is
    // checked in its own state.
    EXPECT_EQ(node().SysopChatState().sysopColumn, 2);
    EXPECT_EQ(node().SysopChatState().sysopRow, node().LineRow(3, 4));
    EXPECT_EQ(WindowRow(3, 1), c.language == "1"
                                   ? "Alle Kanäle ausser Kanal 1 & 2 sind private Kanäle und können"
                                   : "Only channel 1 & 2 are public channels. All other are "
                                     "private and");
    if (c.changed) {
      EXPECT_EQ(Utf8(sysop.lines[3]), c.line3);
      EXPECT_EQ(sysop.lines[4], " ");
      EXPECT_EQ(WindowRow(3, 3), c.line3);
    } else {
      // The prompt stays as it was shown.
      EXPECT_EQ(Utf8(sysop.lines[3]), c.language == "1"
                                          ? "In welchen Kanal möchtest Du wechseln ? (1-20)"
                                          : "Please select Channel ? (1-20)");
      EXPECT_EQ(WindowRow(3, 4), ".");
    }
    EXPECT_EQ(node().Record(3).channel, c.sysopChannel);
    EXPECT_EQ(ReadDatRecord(3).channel, c.sysopChannel);
    EXPECT_EQ(node().Record(1).channel, c.ownChannel);
    EXPECT_EQ(ReadDatRecord(1).channel, c.ownChannel);
    EXPECT_FALSE(KeyLeft());
  }
}

}  // namespace
}  // namespace chat_test
