#include "terminal/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/classic/crt.h"
#include "terminal/door_fixture.h"

namespace {

using door_test::DoorFixture;

class InputTest : public DoorFixture {};

TEST_F(InputTest, CallerCursorSequencesBecomeControlKeys) {
  struct Case {
    const char* name;
    std::string typed;  // all received before the first key is read
    std::vector<char> keys;
  };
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    door::doorState = {};
    comm::uartDriver = {};
    ASSERT_EQ(Run([&] {
                PrepareRunningDoor(/*localMode=*/false);
                CallerTypes(c.typed);
                for (const char expected : c.keys) {
                  EXPECT_EQ(terminal::GetKey(), expected);
                  EXPECT_TRUE(door::doorState.lastKeyRemote);
                }
                EXPECT_FALSE(terminal::KeyAvailable());
                comm::ClosePort();
              }),
              0);
  }
}

TEST_F(InputTest, HeldBackKeyIsNotCountedButReturnedWithoutWaiting) {
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/false);
              CallerTypes("\x1bx");
              EXPECT_EQ(terminal::GetKey(), 27);
              EXPECT_EQ(door::doorState.pushedBackKey, 'x');
              EXPECT_FALSE(terminal::KeyAvailable());
              const std::uint64_t before = vm.machine.clock.NowUs();
              EXPECT_EQ(terminal::GetKey(), 'x');
              EXPECT_EQ(vm.machine.clock.NowUs(), before);
              EXPECT_EQ(door::doorState.pushedBackKey, 0);
            }),
            0);
}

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
  static int handlerCalls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    door::doorState = {};
    handlerCalls = 0;
    vm.machine.keyboard.Clear();
    ASSERT_EQ(Run([&] {
                PrepareRunningDoor(/*localMode=*/true);
                if (c.handlersInstalled) {
                  door::doorState.altKeyHandlers.fill([] { ++handlerCalls; });
                }
                vm.machine.keyboard.PushExtended(c.scan);
                vm.machine.keyboard.PushKey('k');
                EXPECT_EQ(terminal::GetKey(), c.returned != 0 ? c.returned : 'k');
                EXPECT_FALSE(door::doorState.lastKeyRemote);
              }),
              0);
    EXPECT_EQ(handlerCalls, c.handlerCalls);
    EXPECT_EQ(door::doorState.timeAdjustMinutes, c.timeAdjust);
  }
}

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
    for (int i = 0; i < 26; ++i) {
      door::doorState.altKeyHandlers.fill(nullptr);
      door::doorState.altKeyHandlers[i] = [] { called = true; };
      called = false;
      std::uint8_t scan = c.scan;
      terminal::DispatchSysopKey(scan);
      EXPECT_EQ(scan, called ? 0 : c.scan);
      if (called) found = static_cast<char>('A' + i);
    }
    EXPECT_EQ(found, c.letter);
  }
}

TEST_F(InputTest, LocalKeyGoesFirstAndTheCallersWaits) {
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/false);
              CallerTypes("a");
              vm.machine.keyboard.PushKey('b');
              EXPECT_EQ(terminal::GetKey(), 'b');
              EXPECT_FALSE(door::doorState.lastKeyRemote);
              EXPECT_EQ(terminal::GetKey(), 'a');
              EXPECT_TRUE(door::doorState.lastKeyRemote);
            }),
            0);
}

TEST_F(InputTest, KeyAvailableLooksAtTheCallerOnlyWhenRemote) {
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/false);
              EXPECT_FALSE(terminal::KeyAvailable());
              CallerTypes("a");
              EXPECT_TRUE(terminal::KeyAvailable());
              door::doorState.localMode = true;
              EXPECT_FALSE(terminal::KeyAvailable());
              vm.machine.keyboard.PushKey('b');
              EXPECT_TRUE(terminal::KeyAvailable());
            }),
            0);
}

TEST_F(InputTest, GetKeyRestartsThePageCount) {
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/true);
              door::doorState.moreLineCount = 20;
              vm.machine.keyboard.PushKey('k');
              terminal::GetKey();
              EXPECT_EQ(door::doorState.moreLineCount, 1);
            }),
            0);
}

TEST_F(InputTest, LostCarrierEndsTheRunWithALocalMessage) {
  static bool exitProcedureRan = false;
  exitProcedureRan = false;
  const int code = Run([&] {
    PrepareRunningDoor(/*localMode=*/false);
    pc::exitProc = [] { exitProcedureRan = true; };
    pc::GotoXY(1, 5);
    line.carrier = false;
    pc::Delay(2);
    terminal::GetKey();
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(ConsoleLine(5), "");
  EXPECT_EQ(ConsoleLine(6), "Carrier Dropped, returning to BBS.");
  EXPECT_TRUE(exitProcedureRan);
  EXPECT_EQ(line.sent, "");
}

TEST_F(InputTest, LocalWaitWithoutKeysEndsOnlyWithTheTimeLimit) {
  // A minute's call in local mode; the clock runs 60 ms per idle pass.
  vm.OnIdle([this] { vm.machine.clock.AdvanceMs(60); });
  const int code = Run([&] {
    PrepareRunningDoor(/*localMode=*/true, /*timeLimitMinutes=*/1);
    line.carrier = false;  // no port is looked at in local mode
    terminal::GetKey();
  });
  EXPECT_EQ(code, 0);
  // The message follows the time on the status row and wraps onto the next.
  EXPECT_NE(ScreenText().find("(*** Time limit exceeded ***)"), std::string::npos);
}

}  // namespace
