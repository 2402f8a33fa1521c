// Sysop chat: the ALT-C switch and the sysop's waiting record, the sysop's line editor with its
// word wrap and channel command, ALT-R, and a connected caller typing in the same turns.

#include "chat/sysop_chat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chat/chat_config.h"
#include "chat/records.h"
#include "chat/chat_loop.h"
#include "chat/chat_screen.h"
#include "chat_fixture.h"
#include "door/door_state.h"
#include "pc/cp437.h"
#include "pc/devices/keyboard.h"
#include "pc/host/memory_line.h"
#include "support/screen_reader.h"

namespace chat_test {
namespace {

constexpr int kSysop = 2;  // two windows: the sysop has record and window 2

class SysopChatTest : public ChatFixture {
 protected:
  // A fresh node 1 of two windows with the sysop in the chat. A connected caller is played by
  // the door state's speed, which is all the switch looks at.
  void StartNode(const std::string& language, bool callerConnected,
                 const std::string& sysopInChat = "Y") {
    Renew();
    virtualPc.machine.keyboard.Clear();
    ChatSetup setup;
    setup.language = language;
    setup.sysopInChat = sysopInChat;
    Start(setup);
    if (callerConnected) session().doorState.baudRate = 38400;
  }
  void SysopTypes(std::string_view keys) {
    for (char key : keys) EXPECT_FALSE(node().SysopKey(key));
  }
  std::string Utf8(std::string_view cp437) const { return pc::Cp437ToUtf8(cp437); }
};

TEST_F(SysopChatTest, AltCDoesNothingInALocalCall) {
  StartNode("2", /*callerConnected=*/false);
  const std::string before = Bytes(ReadDatRecord(kSysop));
  node().ToggleSysopChat();
  EXPECT_FALSE(node().SysopChatState().sysopChatOn);
  chat::ChatNodeTestAccess::SysopChatState(node()).sysopChatOn =
      true;  // as an answered sysop page leaves it in a local call
  node().ToggleSysopChat();
  EXPECT_TRUE(node().SysopChatState().sysopChatOn);
  EXPECT_EQ(Bytes(ReadDatRecord(kSysop)), before);
}

TEST_F(SysopChatTest, AltCSwitchesOnWithoutTouchingTheWaitingRecord) {
  StartNode("2", /*callerConnected=*/true);
  const std::string before = Bytes(ReadDatRecord(kSysop));
  node().ToggleSysopChat();
  EXPECT_TRUE(node().SysopChatState().sysopChatOn);
  EXPECT_EQ(Bytes(ReadDatRecord(kSysop)), before);
  EXPECT_EQ(ReadDatRecord(kSysop).slot1, "Sysop not available for Chat");
}

TEST_F(SysopChatTest, AltCTwiceRestoresTheWaitingRecordAndReturnsTheCallerFromAPrivateChannel) {
  struct Case {
    const char* name;
    std::string language;
    bool available;
    std::uint16_t ownChannel, ownChannelAfter;
    std::string availability;
  };
  const std::vector<Case> cases = {
      {"English, available, from channel 7", "2", true, 7, 1, "Sysop available for Chat"},
      {"English, not available, from channel 3", "2", false, 3, 1, "Sysop not available for Chat"},
      {"German, available, from channel 20", "1", true, 20, 1, "Sysop verfügbar für Chat"},
      {"German, not available, public channel 2 stays", "1", false, 2, 2,
       "Sysop nicht verfügbar für Chat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteNodeDat(c.available ? 1 : 0);
    StartNode(c.language, /*callerConnected=*/true);
    node().ToggleSysopChat();
    // The sysop chats in a private channel; the caller is elsewhere.
    SysopTypes("hello");
    SysopTypes("\r");
    SysopTypes("wor");
    chat::ChatNodeTestAccess::Record(node(), kSysop).channel = 9;
    chat::ChatNodeTestAccess::Record(node(), kSysop).name = "SOMEONE ELSE";
    node().WriteRecord(kSysop);
    chat::ChatNodeTestAccess::Record(node(), 1).channel = c.ownChannel;
    node().WriteRecord(1);
    chat::ChatNodeTestAccess::Window(node(), kSysop).currentLine = 5;
    chat::ChatNodeTestAccess::Window(node(), kSysop).lines[3] = "left over";
    // Long after the sysop's last switch: the readers have seen it, the waiting record goes out
    // at once.
    virtualPc.machine.clock.AdvanceMs(1000);

    node().ToggleSysopChat();
    EXPECT_FALSE(node().SysopChatState().sysopChatOn);
    for (const chat::NodeRecord& sysop : {node().Record(kSysop), ReadDatRecord(kSysop)}) {
      EXPECT_EQ(sysop.active, 1);
      EXPECT_EQ(sysop.name, "Ada Sysop");
      EXPECT_EQ(sysop.channel, 1);
      EXPECT_EQ(sysop.liveSlot, 1);
      EXPECT_EQ(Utf8(sysop.slot1), c.availability);
      EXPECT_EQ(sysop.slot2, std::string(73, ' '));
    }
    EXPECT_EQ(node().Record(1).channel, c.ownChannelAfter);
    EXPECT_EQ(ReadDatRecord(1).channel, c.ownChannelAfter);
    EXPECT_EQ(node().Window(kSysop).currentLine, 1);
    for (int line = 1; line <= 8; ++line) {
      EXPECT_EQ(node().Window(kSysop).lines[line], std::string(77, ' ')) << line;
    }
    // A line left half typed goes on when sysop chat is switched on again.
    EXPECT_EQ(node().SysopChatState().sysopLine, "wor");
    EXPECT_EQ(node().SysopChatState().sysopSlot, 2);
  }
}

TEST_F(SysopChatTest, AltCOffWithoutTheSysopInTheChatLeavesTheRecordsAlone) {
  StartNode("2", /*callerConnected=*/true, "N");
  chat::ChatNodeTestAccess::Record(node(), 1).channel = 7;
  node().WriteRecord(1);
  const std::string sysopBefore = Bytes(ReadDatRecord(kSysop));
  node().ToggleSysopChat();
  node().ToggleSysopChat();
  EXPECT_FALSE(node().SysopChatState().sysopChatOn);
  EXPECT_EQ(node().Record(1).channel, 7);
  EXPECT_EQ(Bytes(ReadDatRecord(kSysop)), sysopBefore);
}

// Three windows without the sysop in the chat: record 3 is the caller's on node 3. ALT-C is
// refused with the reason on the sysop's row, and what the sysop types in the next 10 s of
// machine time goes to this node's participant as it did before ALT-C: the other nodes'
// records keep every byte.
TEST_F(SysopChatTest, WithoutTheSysopInTheChatAltCLeavesTheOtherRecordsAlone) {
  Renew();
  virtualPc.machine.keyboard.Clear();
  ChatSetup setup;
  setup.nodeCount = "3";
  Start(setup);
  session().doorState.baudRate = 38400;
  WriteDatRecord(2, MakeRecord(1, "BOB BAKER", 1, "bob's line", "", 1));
  WriteDatRecord(3, MakeRecord(1, "CAROL CLARK", 1, "carol's line", "", 1));
  constexpr std::size_t kRecord = sizeof(chat::NodeRecord);
  const std::string before = dir.Read("chat/CHAT.DAT");

  pc::Keyboard& keyboard = virtualPc.machine.keyboard;
  keyboard.PushExtended(pc::ScanCode::AltC);
  const std::uint64_t endUs = virtualPc.machine.clock.NowUs() + 10'000'000;
  ASSERT_EQ(virtualPc.Run([&] {
    for (std::uint64_t nextKeyUs = 0; virtualPc.machine.clock.NowUs() < endUs;) {
      if (virtualPc.machine.clock.NowUs() >= nextKeyUs) {
        keyboard.PushKey('s');
        nextKeyUs = virtualPc.machine.clock.NowUs() + 500'000;
      }
      EXPECT_FALSE(node().ChatTurn());
    }
  }),
            0);
  EXPECT_FALSE(node().SysopChatState().sysopChatOn);
  EXPECT_EQ(Row(24).rfind(" Sysop chat needs line 15 = Y in the configuration", 0), 0u) << Row(24);
  const std::string after = dir.Read("chat/CHAT.DAT");
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(0, kRecord), before.substr(0, kRecord));
  EXPECT_EQ(after.substr(2 * kRecord), before.substr(2 * kRecord));
  EXPECT_EQ(node().SysopChatState().sysopLine, "");
  EXPECT_EQ(ReadDatRecord(1).slot1.str().substr(0, 3), "sss") << "the participant's line";
}

TEST_F(SysopChatTest, TheSysopsLineGoesIntoHisRecordKeyByKey) {
  const std::string seventySix(76, 'x');
  const std::string withBlankAt70 = std::string(69, 'a') + " " + "bcdef";  // 75, then one more
  struct Case {
    const char* name;
    std::string keys;
    std::string slot1, slot2;
    std::uint16_t liveSlot;
    std::string line;
    int column;
  };
  const std::string untouched(78, ' ');
  const std::vector<Case> cases = {
      {"one key", "a", "a", untouched, 1, "a", 3},
      {"Backspace is seen with the next key only", "abc\b", "abc", untouched, 1, "ab", 4},
      {"Backspace on an empty line", "\b\b", "Sysop not available for Chat", untouched, 1, "", 2},
      {"Enter switches the slot", "hi\r", "hi", untouched, 1, "", 2},
      {"the next line goes to the other slot", "hi\rx", "hi", "x", 2, "x", 3},
      {"Enter on an empty line", "\r\r", "", "", 2, "", 2},
      {"76 keys without a blank", seventySix, seventySix, "", 2, "", 2},
      {"76 keys with the last blank at 70", withBlankAt70 + "g", std::string(69, 'a') + " ",
       "bcdefg", 2, "bcdefg", 8},
      {"a blank as the 76th key", std::string(75, 'a') + " ", std::string(75, 'a') + " ", "", 2, "",
       2},
      {"typing goes on after the wrap", seventySix + "yz", seventySix, "yz", 2, "yz", 4},
      {"a command is upper-cased at Enter", "/x\r", "/X", untouched, 1, "", 2},
      {"other lines keep their case", "hello\r", "hello", untouched, 1, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartNode("2", /*callerConnected=*/true);
    node().ToggleSysopChat();
    SysopTypes(c.keys);
    const chat::NodeRecord file = ReadDatRecord(kSysop);
    EXPECT_EQ(file.slot1, c.slot1);
    EXPECT_EQ(file.slot2, c.slot2);
    EXPECT_EQ(file.liveSlot, c.liveSlot);
    EXPECT_EQ(node().SysopChatState().sysopLine, c.line);
    EXPECT_EQ(node().SysopChatState().sysopColumn, c.column);
    EXPECT_EQ(file.channel, 1);
  }
}

TEST_F(SysopChatTest, TheChannelCommandOnTheSysopsLine) {
  struct Case {
    std::string language, keys;
    std::string line3;
    std::uint16_t ownChannel;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"2", "/k\r", "Change to channel 5", 1, "/K"},
      {"1", "/Kanal\r", "Wechsel auf Kanal 5", 5, "/KANAL"},
      {"2", "/channel\r", "Change to channel 5", 1, "/CHANNEL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    StartNode(c.language, /*callerConnected=*/true);
    node().ToggleSysopChat();
    virtualPc.machine.keyboard.PushKey('5');  // the answer to the channel prompt
    ASSERT_EQ(virtualPc.Run([&] { SysopTypes(c.keys); }), 0);
    EXPECT_EQ(Utf8(node().Window(kSysop).lines[3]), c.line3);
    EXPECT_EQ(WindowRow(kSysop, 3), c.line3);
    const chat::NodeRecord sysop = ReadDatRecord(kSysop);
    EXPECT_EQ(sysop.channel, 5);
    // The command goes out as the sysop's line too.
    EXPECT_EQ(sysop.slot1, c.written);
    EXPECT_EQ(ReadDatRecord(1).channel, c.ownChannel);
  }
}

TEST_F(SysopChatTest, AltRSendsTheCallerBackToTheBbs) {
  StartNode("1", /*callerConnected=*/true);
  // ALT-R alone: the loop ends without waiting for a further key (a loop that stood still in
  // the key wait would be stopped by the idle limit with 254).
  virtualPc.machine.keyboard.PushExtended(pc::ScanCode::AltR);
  door::Stop stop{};
  ASSERT_EQ(virtualPc.Run([&] { stop = node().ChatLoop(); }), 0);
  EXPECT_EQ(stop.reason, door::StopReason::Leave);
  EXPECT_TRUE(node().LineEditor().leaveRequested);
  EXPECT_NE(ScreenText().find("Sysop returns you to the BBS"), std::string::npos) << ScreenText();
}

// ALT-C is served without stopping the loop: the exchange with the other nodes goes on and a
// line another node types keeps arriving, though no further key is pressed.
TEST_F(SysopChatTest, AltCDoesNotHoldTheLoopUntilTheNextKey) {
  StartNode("2", /*callerConnected=*/true);
  virtualPc.machine.keyboard.PushExtended(pc::ScanCode::AltC);
  ASSERT_EQ(virtualPc.Run([&] {
    for (int turn = 0; turn < 5; ++turn) EXPECT_FALSE(node().ChatTurn());
    WriteDatRecord(kSysop, MakeRecord(1, "Ada Sysop", 1, "still here", "", 1));
    for (int turn = 0; turn < 2 * node().ChatConfiguration().pollTurns; ++turn)
      EXPECT_FALSE(node().ChatTurn());
  }),
            0);
  EXPECT_TRUE(node().SysopChatState().sysopChatOn);
  EXPECT_EQ(Utf8(node().Window(kSysop).lines[node().Window(kSysop).currentLine]), "still here");
}

// A caller really connected on COM1: ALT-C, then the sysop's local key and the caller's key are
// taken in the same loop, each into its own line, and the caller sees the sysop's line.
TEST_F(SysopChatTest, WithACallerOnTheLineBothTypeAtOnce) {
  pc::MemoryLine& line = virtualPc.AttachMemoryLine(1);
  CallerSetup caller;
  caller.speed = 38400;
  WriteDropFile(caller);
  ChatSetup setup;
  setup.sysopInChat = "Y";
  Start(setup);
  ASSERT_FALSE(session().doorState.localMode);
  ASSERT_NE(session().doorState.baudRate, 0);

  pc::Keyboard& keyboard = virtualPc.machine.keyboard;
  keyboard.PushExtended(pc::ScanCode::AltC);
  keyboard.PushKey('a');
  line.Type("b");
  ASSERT_EQ(virtualPc.Run([&] {
    for (int turn = 0; turn < 20 && node().LineEditor().inputLine.empty(); ++turn) {
      EXPECT_FALSE(node().ChatTurn());
    }
    EXPECT_FALSE(ExchangeTurn());
    SettleCaller();
  }),
            0);
  EXPECT_TRUE(node().SysopChatState().sysopChatOn);
  EXPECT_EQ(node().SysopChatState().sysopLine, "a");
  chat::NodeRecord sysopRecord = node().Record(kSysop);
  EXPECT_EQ(chat::LiveSlotText(sysopRecord), "a");
  EXPECT_EQ(ReadDatRecord(kSysop).slot1, "a") << "the other nodes read it from the file";
  EXPECT_EQ(node().LineEditor().inputLine, "b");
  EXPECT_EQ(ReadDatRecord(1).slot1, "b");

  // The exchange has copied the sysop's live slot into his window, on both screens.
  EXPECT_EQ(node().Window(kSysop).lines[1], "a");
  EXPECT_EQ(WindowRow(kSysop, 1), "a");
  support::ScreenReader callerScreen;
  callerScreen.Feed(line.TakeSent());
  EXPECT_EQ(callerScreen.Row(node().LineRow(kSysop, 1)).substr(1, 2), "a ");
  EXPECT_EQ(callerScreen.Row(node().LineRow(1, 2)).substr(1, 2), "b ");
}

}  // namespace
}  // namespace chat_test
