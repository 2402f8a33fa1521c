// The idle time-out: off unless the machine's setting gives its minutes; with it, a caller who
// types nothing is warned in the own window a minute before the end, then told so there and
// returned to the BBS, in the chat and in a dialogue alike. The caller's keys start the count
// again, the sysop's do not. The turns sleep to the loop's next duty, as on a real clock.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "chat_fixture.h"
#include "door/door_session.h"
#include "pc/cp437.h"
#include "pc/host/memory_line.h"
#include "support/screen_reader.h"

namespace chat_test {
namespace {

constexpr std::uint64_t kMinuteMs = 60000;
constexpr char kWarning[] =
    "You will be returned to the BBS in 1 minute unless you type something.";
constexpr char kPagePrompt[] = "Page which node??";

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string EndText(int minutes) {
  return "(*** No key for " + std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes") +
         ": returning to the BBS ***)";
}

class IdleTest : public ChatFixture {
 protected:
  ~IdleTest() override { unsetenv("VOSTREL_LOG"); }

  // A fresh node whose caller has hours left, with the idle time-out set to so many minutes (0:
  // off); a remote caller on a memory line behind COM1 when the line is asked for.
  chat::MaybeStop StartIdle(int idleMinutes, ChatSetup setup = {},
                            pc::MemoryLine** line = nullptr) {
    Renew();
    virtualPc.machine.keyboard.Clear();
    WriteDropFile(CallerSetup{.minutes = 1000, .speed = line != nullptr ? 38400 : 0});
    if (line != nullptr) *line = &virtualPc.AttachMemoryLine(1);
    virtualPc.machine.idleMinutes = static_cast<std::uint16_t>(idleMinutes);
    virtualPc.machine.longSleeps = true;
    // On a fake clock every slice slept over is an idle call: the minutes need many.
    virtualPc.SetIdleLimit(virtualPc.IdleCalls() + 5000000);
    return Start(setup);
  }
  std::uint64_t NowMs() const { return virtualPc.machine.clock.NowMs(); }
  // Turns until one returns a stop or the clock reaches untilMs; afterTurn runs after each.
  chat::MaybeStop TurnsUntil(std::uint64_t untilMs, const std::function<void()>& afterTurn = {}) {
    while (NowMs() < untilMs) {
      const chat::MaybeStop stop = node().ChatTurn();
      if (afterTurn) afterTurn();
      if (stop) return stop;
    }
    return std::nullopt;
  }
  // The own window holds the text on one of its lines.
  bool OwnWindowShows(const std::string& text) const {
    const chat::ChatWindow& window = node().Window(1);
    for (int line = 1; line <= node().WindowLines(); ++line) {
      if (pc::Cp437ToUtf8(window.lines[line].view()) == text) return true;
    }
    return false;
  }
  std::size_t OnScreen(const std::string& text) const { return Count(ScreenText(), text); }
};

// Without the setting the door behaves as it always did: hours without a key, in the chat and
// at a dialogue's prompt, end nothing and show nothing.
TEST_F(IdleTest, OffUnlessSetHoursWithoutAKeyChangeNothing) {
  ASSERT_FALSE(StartIdle(0));
  for (int minute = 0; minute < 180; ++minute) {
    virtualPc.machine.clock.AdvanceMs(kMinuteMs);
    ASSERT_FALSE(node().ChatTurn()) << "minute " << minute;
  }
  ASSERT_FALSE(Type("/p"));
  std::uint64_t promptMs = 0;
  bool answered = false;
  virtualPc.OnIdle([&] {
    if (answered || node().Window(1).lines[2] != kPagePrompt) return;
    if (promptMs == 0) promptMs = NowMs();
    if (NowMs() - promptMs < 180 * kMinuteMs) {
      virtualPc.machine.clock.AdvanceMs(kMinuteMs);
      return;
    }
    virtualPc.machine.keyboard.PushKey('9');
    answered = true;
  });
  virtualPc.machine.keyboard.PushKey('\r');
  EXPECT_FALSE(node().ChatTurn());
  virtualPc.OnIdle(nullptr);
  EXPECT_TRUE(answered) << ScreenText();
  EXPECT_EQ(WindowRow(1, 2), "Incorrect Node number !");
  EXPECT_EQ(OnScreen("returned to the BBS"), 0u) << ScreenText();
  EXPECT_EQ(OnScreen("No key for"), 0u) << ScreenText();
}

// The warning comes a minute before the end, the end on the minute, both in the own window and
// in the caller's language; the log says why the run ended, in English. Waiting for either
// wakes the node no more often than the chat's own duties do.
TEST_F(IdleTest, TheCallerIsWarnedAMinuteBeforeAndReturnedOnTime) {
  struct Case {
    const char* name;
    int minutes;
    std::string language;
    std::string warning;  // empty: none
    std::string end;
  };
  const std::vector<Case> cases = {
      {"five minutes", 5, "2", kWarning, EndText(5)},
      {"in German", 3, "1", "Du wirst in 1 Minute zur BBS zurückgeschickt, wenn Du nichts tippst.",
       "(*** Keine Taste seit 3 Minuten: zurück zur BBS ***)"},
      {"one minute has no warning", 1, "3", "", EndText(1)},
  };
  const std::string logPath = dir.str() + "/vostrel.log";
  setenv("VOSTREL_LOG", logPath.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(logPath);
    virtualPc.machine.eventLog = pc::EventLog{};
    virtualPc.machine.eventLog.enabled = true;
    ASSERT_FALSE(StartIdle(c.minutes, ChatSetup{.language = c.language}));
    // The count runs from a key at a time none of the loop's cadences falls on.
    ASSERT_FALSE(TurnsUntil(NowMs() + 1234));
    const std::uint64_t keyPressedMs = NowMs();
    virtualPc.machine.keyboard.PushKey('k');
    ASSERT_FALSE(Turns(1));
    const std::uint64_t startMs = session().doorState.callerKeyMs;
    ASSERT_GE(startMs, keyPressedMs);
    const std::uint64_t endMs = startMs + static_cast<std::uint64_t>(c.minutes) * kMinuteMs;
    // The turn that shows the warning sleeps after it: the slices slept over tell when it came.
    std::uint64_t warnedMs = 0;
    virtualPc.OnIdle([&] {
      if (warnedMs == 0 && !c.warning.empty() && OwnWindowShows(c.warning)) warnedMs = NowMs();
    });
    int firstMinuteTurns = 0, lastMinuteTurns = 0;
    const chat::MaybeStop stop = TurnsUntil(endMs + kMinuteMs, [&] {
      if (NowMs() < startMs + kMinuteMs) ++firstMinuteTurns;
      if (NowMs() + kMinuteMs > endMs) ++lastMinuteTurns;
    });
    virtualPc.OnIdle(nullptr);
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->reason, door::StopReason::Idle);
    EXPECT_GE(NowMs(), endMs);
    EXPECT_LE(NowMs(), endMs + 5);
    if (c.warning.empty()) {
      EXPECT_EQ(WindowRow(1, 2), c.end);
    } else {
      EXPECT_GE(warnedMs, endMs - kMinuteMs);
      EXPECT_LE(warnedMs, endMs - kMinuteMs + 5);
      EXPECT_EQ(WindowRow(1, 2), c.warning);
      EXPECT_EQ(WindowRow(1, 3), c.end);
    }
    EXPECT_LE(lastMinuteTurns, firstMinuteTurns + 5);
    EXPECT_EQ(Count(dir.Read("vostrel.log"), EndText(c.minutes) + "\n"), 1u)
        << dir.Read("vostrel.log");
  }
}

// A key of the caller (on the line, or at the keyboard in a local call) starts the count again:
// another warning and the end the whole time-out after that key. The sysop's keys at the local
// keyboard of a remote call, in sysop chat or typed into the caller's line, do not.
TEST_F(IdleTest, TheCallersKeyStartsTheCountAgainTheSysopsDoesNot) {
  struct Case {
    const char* name;
    bool remote;
    bool sysopChat;
    bool keyOnTheLine;  // else at the local keyboard
    bool restarts;
  };
  const std::vector<Case> cases = {
      {"the caller's key on the line", true, false, true, true},
      {"a local caller's key", false, false, false, true},
      {"the sysop typing in sysop chat", true, true, false, false},
      {"the sysop typing into the caller's line", true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::MemoryLine* line = nullptr;
    if (!c.remote) virtualPc.machine.AttachLine(1, nullptr);
    WriteNodeDat(1);
    ASSERT_FALSE(StartIdle(5, ChatSetup{.sysopInChat = c.sysopChat ? "Y" : "N"},
                           c.remote ? &line : nullptr));
    if (c.sysopChat) {
      node().ToggleSysopChat();
      ASSERT_TRUE(node().SysopChatState().sysopChatOn);
    }
    const std::uint64_t startMs = session().doorState.callerKeyMs;
    ASSERT_FALSE(TurnsUntil(startMs + 4 * kMinuteMs + 30000));
    ASSERT_EQ(OnScreen(kWarning), 1u) << ScreenText();
    if (c.keyOnTheLine) {
      line->Type("x");
    } else {
      virtualPc.machine.keyboard.PushKey('x');
    }
    const chat::MaybeStop stop = TurnsUntil(startMs + 20 * kMinuteMs);
    ASSERT_TRUE(stop.has_value());
    EXPECT_EQ(stop->reason, door::StopReason::Idle);
    const std::uint64_t countedFromMs = c.restarts ? startMs + 4 * kMinuteMs + 30000 : startMs;
    EXPECT_GE(NowMs(), countedFromMs + 5 * kMinuteMs);
    EXPECT_LE(NowMs(), countedFromMs + 5 * kMinuteMs + 20);
    EXPECT_EQ(OnScreen(kWarning), c.restarts ? 2u : 1u) << ScreenText();
    EXPECT_EQ(OnScreen(EndText(5)), 1u) << ScreenText();
  }
}

// A caller who opens a dialogue and then types nothing is idle too: the prompt's key wait warns
// in the own window and ends the run on time. The whole run, as main runs it: the caller reads
// the warning and the end on the line's screen, the record is freed, the exit code is 0.
TEST_F(IdleTest, ACallerIdleAtADialoguesPromptReadsTheWarningAndTheEnd) {
  WriteDropFile(CallerSetup{.minutes = 1000, .speed = 38400});
  pc::MemoryLine& caller = virtualPc.AttachMemoryLine(1);
  WriteConfig(ChatSetup{});
  virtualPc.machine.idleMinutes = 2;
  virtualPc.machine.longSleeps = true;
  virtualPc.SetIdleLimit(1000000);
  bool typed = false;
  std::uint64_t promptMs = 0, warnedMs = 0, warningSentMs = 0, endedMs = 0;
  virtualPc.OnIdle([&] {
    if (!typed && session().doorState.skipSameColor) {
      caller.Type("/p\r");
      typed = true;
    }
    if (promptMs == 0 && node().Window(1).lines[2] == kPagePrompt) promptMs = NowMs();
    if (warnedMs == 0 && OwnWindowShows(kWarning)) warnedMs = NowMs();
    if (warningSentMs == 0 && caller.sent.find(kWarning) != std::string::npos) {
      warningSentMs = NowMs();
    }
    if (endedMs == 0 && OwnWindowShows(EndText(2))) endedMs = NowMs();
  });
  EXPECT_EQ(RunMain(), 0);
  virtualPc.OnIdle(nullptr);
  ASSERT_NE(promptMs, 0u) << ScreenText();
  ASSERT_TRUE(session().PendingStop().has_value());
  EXPECT_EQ(session().PendingStop()->reason, door::StopReason::Idle);
  // The count runs from the caller's Enter, which opened the prompt.
  const std::uint64_t keyMs = session().doorState.callerKeyMs;
  EXPECT_LE(keyMs, promptMs);
  EXPECT_GE(warnedMs, keyMs + kMinuteMs);
  EXPECT_LE(warnedMs, keyMs + kMinuteMs + 5);
  // The wait sends what it drew before it sleeps on; the line takes some 20 ms for it.
  EXPECT_GE(warningSentMs, warnedMs);
  EXPECT_LE(warningSentMs, warnedMs + 50);
  EXPECT_GE(endedMs, keyMs + 2 * kMinuteMs);
  EXPECT_LE(endedMs, keyMs + 2 * kMinuteMs + 5);
  EXPECT_EQ(ReadDatRecord(1).active, 0);
  EXPECT_NE(ScreenText().find("Error : 0"), std::string::npos) << ScreenText();

  support::ScreenReader screen;
  const std::string sent = caller.TakeSent();
  screen.Feed(sent.substr(sent.rfind('\f')));
  std::string rows;
  for (int row = 1; row <= screen.Rows(); ++row) rows += pc::Cp437ToUtf8(screen.Row(row)) + "\n";
  EXPECT_EQ(Count(rows, kWarning), 1u) << rows;
  EXPECT_EQ(Count(rows, EndText(2)), 1u) << rows;
}

}  // namespace
}  // namespace chat_test
