// Paging the sysop: the question, the two-tone call on the local speaker and the sysop's answer
// by a key at the local keyboard. Tone times are read from the speaker's log on the fake clock.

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
#include "pc/devices/speaker.h"
#include "pc/scan_codes.h"

namespace chat_test {
namespace {

class PageSysopTest : public ChatFixture {
 protected:
  // A fresh node (two windows, own node 1). A connected caller is played by the door state's
  // speed alone: that is all the sysop's switch looks at.
  void StartNode(const std::string& language, const std::string& speed = "1",
                 bool callerConnected = false, const std::string& sysopInChat = "N") {
    Renew();
    virtualPc.machine.keyboard.Clear();
    virtualPc.OnIdle(nullptr);
    ChatSetup setup;
    setup.language = language;
    setup.speed = speed;
    setup.sysopInChat = sysopInChat;
    Start(setup);
    if (callerConnected) session().doorState.baudRate = 38400;
    virtualPc.machine.speaker.ClearLog();
  }
  int PageWith(std::string_view keys) {
    virtualPc.machine.keyboard.PushText(keys);
    return virtualPc.Run([&] { EXPECT_FALSE(node().PageSysop()); });
  }
  std::string Line2() const { return pc::Cp437ToUtf8(node().Window(1).lines[2]); }
  const std::vector<pc::Tone>& Tones() const { return virtualPc.machine.speaker.Log(); }

  // The log of `cycles` full cycles of toneMs each, then the speaker switched off.
  void ExpectCycles(int cycles, std::uint64_t toneMs) const {
    const std::vector<pc::Tone>& log = Tones();
    ASSERT_EQ(log.size(), static_cast<std::size_t>(2 * cycles + 1));
    const std::uint64_t startMs = log[0].atMs;
    for (int i = 0; i < 2 * cycles; ++i) {
      SCOPED_TRACE("tone " + std::to_string(i));
      EXPECT_EQ(log[i].hz, i % 2 == 0 ? 3000 : 1500);
      EXPECT_EQ(log[i].atMs - startMs, static_cast<std::uint64_t>(i) * toneMs);
    }
    EXPECT_EQ(log.back().hz, 0);
    EXPECT_EQ(log.back().atMs - startMs, static_cast<std::uint64_t>(2 * cycles) * toneMs);
  }
};

TEST_F(PageSysopTest, OnlyYesOrJaStartsTheCall) {
  struct Case {
    std::string language, key;
    bool calls;
  };
  const std::vector<Case> cases = {
      {"2", "n", false}, {"2", "\r", false}, {"1", "n", false}, {"1", "x", false},
      {"2", "y", true},  {"2", "Y", true},   {"2", "j", true},  {"2", "J", true},
      {"1", "y", true},  {"1", "Y", true},   {"1", "j", true},  {"1", "J", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("language " + c.language + ", key " + c.key);
    StartNode(c.language);
    std::optional<std::string> question;
    virtualPc.OnIdle([&] {
      if (!question) question = WindowRow(1, 2);
    });
    ASSERT_EQ(PageWith(c.key), 0);
    EXPECT_EQ(question, c.language == "1" ? "Bist du sicher das du den Sysop stören möchtest ??"
                                          : "Are you shure to page the sysop ??");
    if (c.calls) {
      EXPECT_FALSE(Tones().empty());
      EXPECT_EQ(Line2(), c.language == "1" ? "Der Sysop scheint nicht da zu sein...."
                                           : "The sysop seems to be not there....");
    } else {
      EXPECT_TRUE(Tones().empty()) << "nothing is sounded";
      EXPECT_EQ(Line2(), c.language == "1" ? "Bist du sicher das du den Sysop stören möchtest ?? "
                                           : "Are you shure to page the sysop ??");
    }
    // The dialogue ends with the typing position on the window's last line.
    EXPECT_EQ(node().Window(1).currentLine, 8);
    EXPECT_EQ(node().LineEditor().cursorRow, node().LineRow(1, 8));
    for (int line : {1, 3, 8})
      EXPECT_EQ(node().Window(1).lines[line], std::string(67, ' ')) << line;
  }
}

TEST_F(PageSysopTest, WithoutAnAnswerTwentyNineCyclesSoundAtTheSpeedsPace) {
  struct Case {
    std::string language, speed;
    std::uint64_t toneMs;
    std::string calling, noAnswer;
  };
  const std::vector<Case> cases = {
      {"2", "1", 100, "Page sysop. Be patient....", "The sysop seems to be not there...."},
      {"1", "5", 500, "Rufe den Sysop. Bitte warten....", "Der Sysop scheint nicht da zu sein...."},
      {"2", "10", 1000, "Page sysop. Be patient....", "The sysop seems to be not there...."},
      // Another language has neither text: the question stays.
      {"3", "1", 100, "Are you shure to page the sysop ??", "Are you shure to page the sysop ??"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("speed " + c.speed);
    StartNode(c.language, c.speed);
    std::optional<std::string> whileSounding;
    virtualPc.OnIdle([&] {
      if (!whileSounding && virtualPc.machine.speaker.Sounding()) whileSounding = WindowRow(1, 2);
    });
    ASSERT_EQ(PageWith("y"), 0);
    ExpectCycles(29, c.toneMs);
    EXPECT_EQ(whileSounding, c.calling);
    EXPECT_EQ(Line2(), c.noAnswer);
    EXPECT_EQ(WindowRow(1, 2), c.noAnswer);
    EXPECT_FALSE(node().SysopChatState().sysopChatOn);
  }
}

TEST_F(PageSysopTest, ALocalKeyEndsTheCallAfterTheCurrentCycle) {
  struct Case {
    const char* name;
    bool callerConnected;
    bool sysopChatOnAfter;
  };
  const std::vector<Case> cases = {
      // With a caller the answer switches sysop chat off again; the waiting ALT-C switches it on
      // through the main loop.
      {"with a caller", true, false},
      // In a local call the switch does nothing and sysop chat stays on.
      {"local call", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartNode("2", "1", c.callerConnected);
    std::optional<std::uint64_t> firstToneMs;
    bool pressed = false;
    virtualPc.OnIdle([&] {
      if (!firstToneMs && !Tones().empty()) firstToneMs = Tones()[0].atMs;
      // Halfway through the third cycle (a cycle is 200 ms at speed 1).
      if (firstToneMs && !pressed && virtualPc.machine.clock.NowMs() >= *firstToneMs + 500) {
        pressed = true;
        virtualPc.machine.keyboard.PushExtended(pc::ScanCode::AltC);
      }
    });
    ASSERT_EQ(PageWith("y"), 0);
    ExpectCycles(3, 100);
    EXPECT_EQ(node().SysopChatState().sysopChatOn, c.sysopChatOnAfter);
    EXPECT_TRUE(virtualPc.machine.keyboard.HasKey()) << "the answering key stays for the loop";
    EXPECT_EQ(Line2(), "Page sysop. Be patient....");
  }
}

TEST_F(PageSysopTest, TheWaitingAltCSwitchesSysopChatOnThroughTheMainLoop) {
  StartNode("2", "1", /*callerConnected=*/true, "Y");
  virtualPc.OnIdle([&] {
    if (!virtualPc.machine.keyboard.HasKey() && virtualPc.machine.speaker.Sounding()) {
      virtualPc.machine.keyboard.PushExtended(pc::ScanCode::AltC);
    }
  });
  ASSERT_EQ(PageWith("j"), 0);
  ExpectCycles(1, 100);
  EXPECT_FALSE(node().SysopChatState().sysopChatOn);
  // The sysop's record is back in its waiting state.
  EXPECT_EQ(node().Record(2).slot1, "Sysop not available for Chat");
  virtualPc.OnIdle(nullptr);

  // The ALT-C is read in the next turn and switches sysop chat on; the sysop's next key, in
  // the turn after, is his.
  virtualPc.machine.keyboard.PushKey('a');
  ASSERT_EQ(virtualPc.Run([&] { EXPECT_FALSE(node().ChatTurn()); }), 0);
  EXPECT_TRUE(node().SysopChatState().sysopChatOn);
  ASSERT_EQ(virtualPc.Run([&] { EXPECT_FALSE(node().ChatTurn()); }), 0);
  EXPECT_EQ(node().SysopChatState().sysopLine, "a");
  EXPECT_EQ(ReadDatRecord(2).slot1, "a");
}

TEST_F(PageSysopTest, WithSysopChatAlreadyOnOneCycleSounds) {
  struct Case {
    const char* name;
    bool callerConnected;
    bool sysopChatOnAfter;
  };
  const std::vector<Case> cases = {
      {"with a caller the call switches it off", true, false},
      {"in a local call it stays on", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartNode("1", "2", c.callerConnected);
    chat::ChatNodeTestAccess::SysopChatState(node()).sysopChatOn = true;
    ASSERT_EQ(PageWith("Y"), 0);
    ExpectCycles(1, 200);
    EXPECT_EQ(node().SysopChatState().sysopChatOn, c.sysopChatOnAfter);
    EXPECT_EQ(Line2(), "Rufe den Sysop. Bitte warten....");
  }
}

}  // namespace
}  // namespace chat_test
