/*
 * Checks the local status line on row 25 and the time limit it enforces, along with the screens
 * and cursor handling around it. Tests that depend on the time put the fake clock and the call's
 * start at noon, move the clock with At and call UpdateStatusLine. That call redraws the remaining
 * time and, once none is left, prints a message and leaves a stop pending. The remaining tests
 * check that the sysop's key screen and a saved screen give back the text, colours and cursor they
 * covered.
 */
#include "terminal/time_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/registers.h"
#include "support/screen_reader.h"
#include "terminal/door_fixture.h"
#include "terminal/output.h"

namespace {

using door_test::DoorFixture;

// The difference borrows from the next larger unit and wraps at midnight. From 12:00:10 to
// 13:10:05 the seconds borrow a minute, giving 1:09:55; from 23:59:30 to 0:00:40 it is 70 seconds,
// shown as 0:01:10.
TEST(ElapsedTimeTest, BetweenTwoClockReadings) {
  struct Case {
    // Each triple is hour, minute, second.
    std::uint16_t now[3], start[3];
    std::int32_t hours, minutes, seconds;
  };
  const std::vector<Case> cases = {
      {{12, 0, 0}, {12, 0, 0}, 0, 0, 0},    {{12, 10, 15}, {12, 0, 0}, 0, 10, 15},
      {{13, 10, 5}, {12, 0, 10}, 1, 9, 55}, {{0, 0, 40}, {23, 59, 30}, 0, 1, 10},  // past midnight
      {{1, 30, 0}, {22, 0, 0}, 3, 30, 0},
  };
  for (const Case& c : cases) {
    const terminal::Elapsed e =
        terminal::ElapsedTime(c.now[0], c.now[1], c.now[2], c.start[0], c.start[1], c.start[2]);
    SCOPED_TRACE(std::to_string(c.now[0]) + ":" + std::to_string(c.now[1]));
    EXPECT_EQ(e.hours, c.hours);
    EXPECT_EQ(e.minutes, c.minutes);
    EXPECT_EQ(e.seconds, c.seconds);
  }
}

// Fixes the start of the call at noon, so that a test can give the clock as time elapsed.
class StatusLineTest : public DoorFixture {
 protected:
  // The fake clock put at 12:00:00 plus the given elapsed time; the call started at 12:00:00.
  void StartAtNoon() {
    vm.machine.clock.SetTimeOfDay({12, 0, 0, 0});
    session.doorState.startHour = 12;
    session.doorState.startMinute = 0;
    session.doorState.startSecond = 0;
  }
  // Minutes past 59 carry into the hour, so At(64, 0) is 13:04:00. There is no wrap at midnight,
  // so minutes must stay below 720.
  void At(int minutes, int seconds) {
    vm.machine.clock.SetTimeOfDay(pc::TimeOfDay{static_cast<std::uint16_t>(12 + minutes / 60),
                                                static_cast<std::uint16_t>(minutes % 60),
                                                static_cast<std::uint16_t>(seconds), 0});
  }
  // Function 3 of the BIOS video interrupt returns the cursor's first scan line in CH and its last
  // in CL.
  std::uint16_t CursorShape() {
    pc::Registers r;
    r.SetAh(0x03);
    pc::Int10(r);
    return r.cx;
  }
};

TEST_F(StatusLineTest, ShowsNameTitleAndTimeOnRowTwentyFiveOnly) {
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/false);
              StartAtNoon();
              session.WriteLineBoth("hello");
              // Sent hands over the output so far and empties it, so the later check sees only
              // what the status update sends.
              Sent();
              pc::GotoXY(7, 3);
              // Yellow on blue makes attribute 0x1E: background 1 in the high half, foreground 14
              // in the low half.
              session.SetLocalForeground(14);
              session.SetLocalBackground(1);
              session.UpdateStatusLine();

              const std::string row = ConsoleRow(25);
              EXPECT_EQ(row.substr(0, 10), "JOHN SMITH");
              EXPECT_EQ(row.find("Vostrel V2.0 - Node 1"), 29u);  // column 30
              // The minutes shown are the limit less one less the minutes elapsed, and the seconds
              // are 60 less those elapsed. A 60-minute call therefore starts at 59:60 and shows
              // 49:45 after 10:15.
              EXPECT_EQ(row.substr(60, 18), "Time left : 59:60 ");
              for (int column : {1, 30, 61, 80}) {
                EXPECT_EQ(console().At(column, 25).attribute, 0x70) << column;
              }
              EXPECT_EQ(ConsoleLine(1), "hello");
              EXPECT_EQ(ConsoleLine(24), "");
              // The caller never sees the status line.
              EXPECT_EQ(Sent(), "");
              // Cursor, colours and window are as they were.
              EXPECT_EQ(pc::WhereX(), 7);
              EXPECT_EQ(pc::WhereY(), 3);
              EXPECT_EQ(console().Attribute(), 0x1E);
              EXPECT_EQ(session.doorState.curFore, 14);
              EXPECT_EQ(session.doorState.curBack, 1);
              // The window ends above the status row, so the door's own scrolling cannot move that
              // row.
              EXPECT_EQ(console().WindowBottom(), 24);
              EXPECT_TRUE(console().CursorVisible());
              EXPECT_FALSE(session.doorState.statusRedraw);

              At(10, 15);
              session.UpdateStatusLine();
              EXPECT_EQ(ConsoleRow(25).substr(60, 18), "Time left : 49:45 ");
            }),
            0);
}

// The name and title are drawn only while statusRedraw is set, and drawing them clears it. A
// changed name therefore stays off the screen until the flag is set again, while the time is
// rewritten on each update.
TEST_F(StatusLineTest, LaterUpdatesRewriteOnlyTheTime) {
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/true);
              StartAtNoon();
              session.UpdateStatusLine();
              session.doorState.userFirstName = "OTHER";
              At(50, 50);  // 9:10, one character shorter
              session.UpdateStatusLine();
              EXPECT_EQ(ConsoleRow(25).substr(0, 10), "JOHN SMITH");
              // The time is written with one space after it, which covers the last digit of the
              // longer 59:60.
              EXPECT_EQ(ConsoleRow(25).substr(60, 18), "Time left : 9:10  ");
              session.doorState.statusRedraw = true;
              session.UpdateStatusLine();
              EXPECT_EQ(ConsoleRow(25).substr(0, 11), "OTHER SMITH");
            }),
            0);
}

// The start columns fit 40 less half the length, rounded down: 21 characters start at column 30,
// 22 at 29 and 10 at 35.
TEST_F(StatusLineTest, CentredTitleFollowsItsLength) {
  struct Case {
    const char* title;
    std::uint8_t node;
    std::size_t column;  // from 1
  };
  for (const Case c :
       {Case{"Vostrel V2.0", 1, 30}, Case{"Vostrel V2.0", 12, 29}, Case{"X", 3, 35}}) {
    SCOPED_TRACE(c.title);
    ASSERT_EQ(Run([&] {
                PrepareRunningDoor(/*localMode=*/true);
                session.programTitle = c.title;
                session.doorState.nodeNumber = c.node;
                session.UpdateStatusLine();
              }),
              0);
    const std::string title = std::string(c.title) + " - Node " + std::to_string(c.node);
    EXPECT_EQ(ConsoleRow(25).find(title), c.column - 1);
  }
}

// Each arrow moves the limit by two minutes. Two ups turn 60 into 64, so the call still runs at
// 63:59 and ends at 64:00; one down ends it at 58:00.
TEST_F(StatusLineTest, ArrowKeysMoveTheEndOfTheCall) {
  struct Case {
    const char* name;
    std::int16_t limit;
    std::vector<pc::ScanCode> arrows;
    int lastMinute;  // the call still runs at lastMinute:59 and ends at lastMinute + 1
  };
  const std::vector<Case> cases = {
      {"no adjustment", 60, {}, 59},
      {"two ups", 60, {pc::ScanCode::Up, pc::ScanCode::Up}, 63},
      {"one down", 60, {pc::ScanCode::Down}, 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case before ended with a stop pending, so each one starts as a new call.
    NewCall();
    std::string screenAtEnd;
    const int code = Run([&] {
      PrepareRunningDoor(/*localMode=*/true, c.limit);
      StartAtNoon();
      for (const pc::ScanCode arrow : c.arrows) vm.machine.keyboard.PushExtended(arrow);
      // The arrows return no key, so GetKey needs this one to come back.
      vm.machine.keyboard.PushKey('k');
      EXPECT_EQ(session.GetKey(), 'k');
      At(c.lastMinute, 59);
      session.UpdateStatusLine();
      EXPECT_FALSE(session.PendingStop()) << "the call still runs";
      // Two characters shorter at once: the former text's last character stays behind.
      EXPECT_EQ(ConsoleRow(25).substr(60, 16), "Time left : 0:1 ");
      At(c.lastMinute + 1, 0);
      session.UpdateStatusLine();
      ExpectTimeLimitStop();
    });
    EXPECT_EQ(code, 0);
    EXPECT_NE(ScreenText().find("(*** Time limit exceeded ***)"), std::string::npos);
  }
}

// Two downs take four minutes from a limit of three, leaving less than nothing. GetKey still
// returns its key, since reading an arrow only changes the limit; the stop comes with the next
// status update.
TEST_F(StatusLineTest, ShortenedLimitEndsAtTheNextUpdate) {
  const int code = Run([&] {
    PrepareRunningDoor(/*localMode=*/true, /*timeLimitMinutes=*/3);
    StartAtNoon();
    vm.machine.keyboard.PushExtended(pc::ScanCode::Down);
    vm.machine.keyboard.PushExtended(pc::ScanCode::Down);
    vm.machine.keyboard.PushKey('k');
    // The first pass of the wait updates the status line before the arrows are read.
    EXPECT_EQ(session.GetKey(), 'k');
    EXPECT_LT(session.MinutesLeft(), 1);
    session.UpdateStatusLine();
    ExpectTimeLimitStop();
  });
  EXPECT_EQ(code, 0);
}

TEST_F(StatusLineTest, TimeUpReachesBothSidesAndEndsTheRun) {
  const int code = Run([&] {
    PrepareRunningDoor(/*localMode=*/false, /*timeLimitMinutes=*/0);
    // The end must not wait at a page pause even when the page is nearly full.
    session.doorState.moreLineCount = 23;
    session.UpdateStatusLine();
    ExpectTimeLimitStop();
  });
  // The caller reads the line, and the empty one after it.
  support::ScreenReader caller;
  caller.Feed(Sent());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Trimmed(caller.Row(1)), "(*** Time limit exceeded ***)");
  EXPECT_EQ(caller.CursorRow(), 3);
  EXPECT_EQ(caller.CursorColumn(), 1);
  EXPECT_NE(ScreenText().find("(*** Time limit exceeded ***)"), std::string::npos);
}

// 999 and 10 less one gives 1008 minutes, and the text is then exactly 20 characters, filling
// columns 61 to 80. Writing the last cell of row 25 in the ordinary way would scroll the screen
// and lose the top row.
TEST_F(StatusLineTest, WideTimeDoesNotScrollTheScreen) {
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/true, /*timeLimitMinutes=*/999);
              StartAtNoon();
              session.doorState.timeAdjustMinutes = 10;  // 1008 minutes shown
              session.WriteBoth("top row");
              session.UpdateStatusLine();
              EXPECT_EQ(ConsoleLine(1), "top row");
              EXPECT_EQ(ConsoleRow(25).substr(60), "Time left : 1008:60 ");
            }),
            0);
}

// A limit below zero has passed before any time has elapsed, so the clock need not be set.
TEST_F(StatusLineTest, NegativeLimitEndsAtOnce) {
  const int code = Run([&] {
    PrepareRunningDoor(/*localMode=*/true, /*timeLimitMinutes=*/-5);
    session.UpdateStatusLine();
    ExpectTimeLimitStop();
  });
  EXPECT_EQ(code, 0);
}

TEST_F(StatusLineTest, SysopKeyScreenWaitsForALocalKeyAndPutsTheScreenBack) {
  std::vector<std::string> shown;
  std::vector<int> colours;
  std::string sent;
  bool waiting = false;
  // Plays the sysop: once the key screen is waiting, it copies what is shown and then presses a
  // key to let ShowSysopKeys return.
  vm.OnIdle([&] {
    // The flag keeps the hook quiet until the key screen is called for, and the filled copy keeps
    // it from pressing a second key.
    if (!waiting || !shown.empty()) return;
    for (int row = 1; row <= 25; ++row) shown.push_back(ConsoleLine(row));
    // One cell each from a key's name, its description and the prompt on row 20, which are drawn
    // in different colours.
    for (const auto& [column, row] : {std::pair{1, 1}, std::pair{9, 1}, std::pair{1, 20}}) {
      colours.push_back(console().At(column, row).attribute & 0x0F);
    }
    vm.machine.keyboard.PushExtended(pc::ScanCode::F1);
  });
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/false);
              session.SetLocalForeground(7);
              CallerTypes("c");  // the caller cannot answer this screen
              waiting = true;
              session.ShowSysopKeys();
              sent = Sent();
              // The caller's 'c' is still on the line, so it was the local key that ended the
              // wait.
              EXPECT_TRUE(session.Port()->CharWaiting());
            }),
            0);
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown[0], "UP-ARR: Time limit + 2");
  EXPECT_EQ(shown[1], "DN-ARR: Time limit - 2");
  EXPECT_EQ(shown[19], "- Any key to continue -");
  EXPECT_EQ(colours, (std::vector<int>{11, 7, 10}));
  // The extended key was taken whole.
  EXPECT_FALSE(vm.machine.keyboard.HasKey());
  EXPECT_EQ(sent, "\r\nSysop using system, please stand-by....\r\n");
  // The notice starts with a line break, so it stands on row 2 and leaves the cursor on row 3,
  // with nothing of the key screen left.
  EXPECT_EQ(ConsoleLine(1), "");
  EXPECT_EQ(ConsoleLine(2), "Sysop using system, please stand-by....");
  EXPECT_EQ(ConsoleLine(20), "");
  EXPECT_EQ(pc::WhereY(), 3);
  EXPECT_EQ(console().Attribute() & 0x0F, 7);
}

TEST_F(StatusLineTest, CursorShapes) {
  ASSERT_EQ(Run([&] {
              session.HideCursor();
              // Bit 5 of the start-line byte switches the cursor off.
              EXPECT_EQ(CursorShape(), 0x2000);
              EXPECT_FALSE(console().CursorVisible());
              session.ShowCursor();
              EXPECT_EQ(CursorShape(), 0x0E0F);  // lines 14 and 15 of a 16-line cell
              EXPECT_TRUE(console().CursorVisible());
            }),
            0);
}

TEST_F(StatusLineTest, SavedScreenComesBackWithItsCursor) {
  ASSERT_EQ(Run([&] {
              pc::TextColor(12);
              pc::Write("saved text");
              pc::GotoXY(3, 4);
              session.SaveScreen();
              pc::TextColor(2);
              // Clearing sends the cursor home and the next write moves it along row 1, so finding
              // it at 3,4 later shows that RestoreScreen put it back.
              pc::ClrScr();
              pc::Write("other");
              session.RestoreScreen();
              EXPECT_EQ(ConsoleLine(1), "saved text");
              EXPECT_EQ(console().At(1, 1).attribute & 0x0F, 12);
              EXPECT_EQ(pc::WhereX(), 3);
              EXPECT_EQ(pc::WhereY(), 4);
            }),
            0);
}

}  // namespace
