
/*
 * Feeds keys to a door session from both ends of a call, the caller's line and the machine's own
 * keyboard, and checks what GetKey, PollKey and KeyAvailable make of them. Each run goes through
 * Run, mostly with PrepareRunningDoor choosing remote or local mode first. The held-back key, the
 * origin of the last key, the sysop's handlers and the page count are shared through
 * session.doorState, so loops over cases reset what the next case depends on. Waits that end
 * without a key return an empty optional and leave a pending stop that gives the reason.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "pc/classic/crt.h"
#include "terminal/door_fixture.h"

namespace {

using door_test::DoorFixture;

class InputTest : public DoorFixture {};

// A cursor sequence comes back as one control code: ESC [ A is 5 (Ctrl-E), B is 24 (Ctrl-X), C is
// 4 (Ctrl-D), D is 19 (Ctrl-S). A count is read but not applied, so ESC [ 2 B gives a single 24.
TEST_F(InputTest, CallerCursorSequencesBecomeControlKeys) {
  struct Case {
    const char* name;
    std::string typed;  // all received before the first key is read
    std::vector<char> keys;
  };
  // A hex escape in a literal takes in every hex digit that follows it. The letters used here
  // after one (x, q) are not hex digits; a case with a to f there must split the literal.
  const std::vector<Case> cases = {
      {"up", "\x1b[A", {5}},
      {"down with a count", "\x1b[2B", {24}},
      {"right", "\x1b[C", {4}},
      {"left", "\x1b[D", {19}},
      {"unknown sequence dropped whole", "\x1b[Kz", {'z'}},
      {"unknown sequence with a count dropped", "\x1b[5Kz", {'z'}},
      {"escape alone", "\x1b", {27}},
      {"escape and a letter", "\x1bx", {27, 'x'}},
      {"ctrl-a and ctrl-n swallowed", std::string("\x01\x0eq"), {'q'}},
      {"ctrl-n held back after escape swallowed", std::string("\x1b\x0eq"), {27, 'q'}},
      {"DEL is Backspace", "a\x7f", {'a', 8}},
      {"DEL held back after escape is Backspace", "\x1b\x7f", {27, 8}},
      {"Enter where the sequence goes on ends it and stands", "\x1b[\r", {'\r'}},
      {"Enter after a count ends it and stands", "\x1b[2\r", {'\r'}},
      {"DEL where the sequence goes on is Backspace", "\x1b[\x7f", {8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise a key held back in one case could come out as the first key of the next.
    session.doorState = {};
    ASSERT_EQ(Run([&] {
                PrepareRunningDoor(/*localMode=*/false);
                CallerTypes(c.typed);
                // GetKey returns an optional, so a wait that ended with a stop fails this
                // comparison instead of passing as some character.
                for (const char expected : c.keys) {
                  EXPECT_EQ(session.GetKey(), expected);
                  EXPECT_TRUE(session.doorState.lastKeyRemote);
                }
                // Shows that no tail of a sequence is left unread on the line. A held-back key
                // would not show up here, because KeyAvailable does not count it.
                EXPECT_FALSE(session.KeyAvailable());
                session.Port()->Close();
              }),
              0);
  }
}

// A cursor key's sequence cut short (the rest never comes) is dropped once the escape delay has
// passed after its last byte: a key poll does not wait for more, and the next key the caller
// types stands on its own.
TEST_F(InputTest, ASequenceCutShortIsDroppedOnceTheEscapeDelayHasPassed) {
  for (const std::string cut : {"\x1b[", "\x1b[2"}) {
    // Leaves out the ESC so that the trace stays printable.
    SCOPED_TRACE(cut.substr(1));
    session.doorState = {};
    ASSERT_EQ(Run([&] {
                PrepareRunningDoor(/*localMode=*/false);
                CallerTypes(cut);
                const std::uint64_t before = vm.machine.clock.NowMs();
                char key = 0;
                EXPECT_FALSE(session.PollKey(key));
                // The pause after the ESC and the wait for the sequence's next byte.
                ASSERT_LE(vm.machine.clock.NowMs() - before, 50u);
                CallerTypes("\r");
                EXPECT_EQ(session.GetKey(), '\r');
                session.Port()->Close();
              }),
              0);
  }
}

// An ESC can only be told from the start of a sequence by the byte after it. Here that byte is
// 'x', which starts none, so GetKey returns 27 and keeps 'x' in pushedBackKey for the next call; 0
// there means nothing is held.
TEST_F(InputTest, HeldBackKeyIsNotCountedButReturnedWithoutWaiting) {
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/false);
              CallerTypes("\x1bx");
              EXPECT_EQ(session.GetKey(), 27);
              EXPECT_EQ(session.doorState.pushedBackKey, 'x');
              EXPECT_FALSE(session.KeyAvailable());
              // Read in microseconds, so that even a short wait before the held key would show.
              const std::uint64_t before = vm.machine.clock.NowUs();
              EXPECT_EQ(session.GetKey(), 'x');
              EXPECT_EQ(vm.machine.clock.NowUs(), before);
              EXPECT_EQ(session.doorState.pushedBackKey, 0);
            }),
            0);
}

// A local extended key can run a handler, change the time limit or come back as its scan code.
// ALT-Q returns 16 when its handler is missing, while F1 returns ';', which is 59.
TEST_F(InputTest, LocalExtendedKeys) {
  struct Case {
    const char* name;
    pc::ScanCode scan;
    bool handlersInstalled;
    char returned;  // 0: no key, the next one ('k') comes back
    int handlerCalls;
    std::int16_t timeAdjust;
  };
  const std::vector<Case> cases = {
      {"ALT-C runs its handler", pc::ScanCode::AltC, true, 0, 1, 0},
      {"ALT-Q without handler is its scan code", pc::ScanCode::AltQ, false, 16, 0, 0},
      {"Shift-Tab is never dispatched", pc::ScanCode::ShiftTab, true, 15, 0, 0},
      {"F1 is its scan code", pc::ScanCode::F1, true, ';', 0, 0},
      {"up arrow adds two minutes", pc::ScanCode::Up, true, 0, 0, 2},
      {"down arrow takes two minutes", pc::ScanCode::Down, true, 0, 0, -2},
  };
  // Static, so that the handler lambda can count without a capture.
  static int handlerCalls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session.doorState = {};
    handlerCalls = 0;
    // Where the extended key itself is returned, as with ALT-Q, the 'k' behind it stays unread and
    // would be the next case's first key.
    vm.machine.keyboard.Clear();
    ASSERT_EQ(Run([&] {
                PrepareRunningDoor(/*localMode=*/true);
                if (c.handlersInstalled) {
                  session.doorState.altKeyHandlers.fill([] { ++handlerCalls; });
                }
                vm.machine.keyboard.PushExtended(c.scan);
                // Gives GetKey something to return when the extended key is consumed; without it
                // the wait would go on.
                vm.machine.keyboard.PushKey('k');
                EXPECT_EQ(session.GetKey(), c.returned != 0 ? c.returned : 'k');
                EXPECT_FALSE(session.doorState.lastKeyRemote);
              }),
              0);
    EXPECT_EQ(handlerCalls, c.handlerCalls);
    EXPECT_EQ(session.doorState.timeAdjustMinutes, c.timeAdjust);
  }
}

// Handlers are stored in alphabetical order, but scan codes follow the keyboard's rows: 16 to 25
// for Q to P, 30 to 38 for A to L, 44 to 50 for Z to M. Codes just past each row must reach no
// handler.
TEST_F(InputTest, HandlerTableCoversTheLetterRows) {
  struct Case {
    std::uint8_t scan;
    char letter;  // 0: no letter
  };
  static bool called = false;
  for (const Case c : {Case{16, 'Q'}, Case{25, 'P'}, Case{26, 0}, Case{30, 'A'}, Case{38, 'L'},
                       Case{39, 0}, Case{44, 'Z'}, Case{50, 'M'}, Case{51, 0}, Case{200, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.scan));
    // The letter is the one table entry whose handler runs for the scan code.
    char found = 0;
    // Only one slot is filled at a time, so the slot that answers names the letter: scan code 30
    // runs the handler at index 0, which is 'A'.
    for (int i = 0; i < 26; ++i) {
      session.doorState.altKeyHandlers.fill(nullptr);
      session.doorState.altKeyHandlers[i] = [] { called = true; };
      called = false;
      // A copy, because DispatchSysopKey sets its argument to 0 when a handler has run and leaves
      // it alone otherwise.
      std::uint8_t scan = c.scan;
      session.DispatchSysopKey(scan);
      EXPECT_EQ(scan, called ? 0 : c.scan);
      if (called) found = static_cast<char>('A' + i);
    }
    EXPECT_EQ(found, c.letter);
  }
}

// The caller's byte arrives first, yet the local key is returned first; lastKeyRemote must follow
// each key's origin.
TEST_F(InputTest, LocalKeyGoesFirstAndTheCallersWaits) {
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/false);
              CallerTypes("a");
              vm.machine.keyboard.PushKey('b');
              EXPECT_EQ(session.GetKey(), 'b');
              EXPECT_FALSE(session.doorState.lastKeyRemote);
              EXPECT_EQ(session.GetKey(), 'a');
              EXPECT_TRUE(session.doorState.lastKeyRemote);
            }),
            0);
}

TEST_F(InputTest, KeyAvailableLooksAtTheCallerOnlyWhenRemote) {
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/false);
              EXPECT_FALSE(session.KeyAvailable());
              CallerTypes("a");
              EXPECT_TRUE(session.KeyAvailable());
              // The caller's 'a' is still unread, so the change of answer comes from the mode
              // alone.
              session.doorState.localMode = true;
              EXPECT_FALSE(session.KeyAvailable());
              vm.machine.keyboard.PushKey('b');
              EXPECT_TRUE(session.KeyAvailable());
            }),
            0);
}

TEST_F(InputTest, GetKeyRestartsThePageCount) {
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/true);
              session.doorState.moreLineCount = 20;
              vm.machine.keyboard.PushKey('k');
              (void)session.GetKey();
              EXPECT_EQ(session.doorState.moreLineCount, 1);
            }),
            0);
}

TEST_F(InputTest, LostCarrierEndsTheRunWithALocalMessage) {
  // Starts with a value, so that the empty result below must have come from GetKey.
  std::optional<char> key = 'x';
  const int code = Run([&] {
    PrepareRunningDoor(/*localMode=*/false);
    // The message begins with a line break: with the cursor on row 5, that row stays empty and the
    // text lands on row 6.
    pc::GotoXY(1, 5);
    line.carrier = false;
    pc::Delay(2);
    key = session.GetKey();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(key, std::nullopt) << "the wait returns the stop instead of a key";
  // An assertion, because the next line dereferences the stop.
  ASSERT_TRUE(session.PendingStop());
  EXPECT_EQ(session.PendingStop()->reason, door::StopReason::CarrierLost);
  EXPECT_EQ(ConsoleLine(5), "");
  EXPECT_EQ(ConsoleLine(6), "Carrier Dropped, returning to BBS.");
  EXPECT_EQ(line.sent, "");
}

TEST_F(InputTest, LocalWaitWithoutKeysEndsOnlyWithTheTimeLimit) {
  // A minute's call in local mode; the clock runs 60 ms per idle pass.
  vm.OnIdle([this] { vm.machine.clock.AdvanceMs(60); });
  // At 60 ms a pass, the one-minute limit is reached after about 1000 idle passes.
  const int code = Run([&] {
    PrepareRunningDoor(/*localMode=*/true, /*timeLimitMinutes=*/1);
    line.carrier = false;  // no port is looked at in local mode
    EXPECT_EQ(session.GetKey(), std::nullopt);
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(session.PendingStop());
  EXPECT_EQ(session.PendingStop()->reason, door::StopReason::TimeLimit);
  // The message follows the time on the status row and wraps onto the next.
  EXPECT_NE(ScreenText().find("(*** Time limit exceeded ***)"), std::string::npos);
}

}  // namespace

namespace {

// A stop signal while a key is awaited: the wait gives up and the stop waits for the main flow;
// once the way out has begun, the waits wait again.
TEST_F(InputTest, StopSignalEndsTheKeyWaitWithAStop) {
  pc::InstallSignalHandlers();
  std::optional<char> key = 'x';
  std::optional<door::Stop> stop;
  bool pauseRanWhole = false;
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/false);
              // Stays in place for the whole run, so signals can also arrive during the pauses
              // below; BeginWayOut is what lets the second one run to its end.
              vm.OnIdle([] { raise(SIGTERM); });
              key = session.GetKey();
              stop = session.PendingStop();
              EXPECT_FALSE(session.Pause(100)) << "the waits give up until the way out";
              session.BeginWayOut();
              pauseRanWhole = session.Pause(100);
            }),
            0);
  // The hook must go before the default handlers come back, or an idle pass would raise SIGTERM
  // with its default action and end the test program.
  vm.OnIdle({});
  // Signal handlers belong to the whole process and would otherwise stay in force for the tests
  // that follow.
  for (int s : {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    signal(s, SIG_DFL);
  }
  EXPECT_EQ(key, std::nullopt);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->reason, door::StopReason::Signal);
  EXPECT_TRUE(pauseRanWhole);
}

}  // namespace
