// The chat's screen kept as a state: the caller's line carries only the difference between what
// the caller's screen shows and what the door drew, and the caller still sees what the local
// console shows.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pc/classic/crt.h"
#include "pc/cp437.h"
#include "support/screen_reader.h"
#include "terminal/door_fixture.h"

namespace {

using door::DoorSession;
using door_test::DoorFixture;

constexpr auto kWithinRoom = DoorSession::ScreenUpdate::WithinRoom;
constexpr auto kWhole = DoorSession::ScreenUpdate::Whole;
constexpr int kCallerRows = 23;  // the rows the chat draws for the caller

std::string Csi(const std::string& s) { return "\x1b[" + s; }

class ScreenStateTest : public DoorFixture {
 protected:
  // A remote call at the given speed whose screen is kept as a state from a clear on.
  void KeepScreen(std::uint16_t speed = 38400) {
    PrepareRunningDoor(/*localMode=*/false);
    session.doorState.portSpeed = speed;
    session.Port()->SetSpeed(speed);
    session.ClearBoth();
    session.KeepScreenAsState();
  }

  // Lets the line send what it holds, handing it more as it gets room, until nothing waits.
  void Settle() {
    while (session.CallerScreenBehind()) {
      pc::Delay(5);
      session.UpdateCallerScreen(kWithinRoom);
    }
  }

  // Every cell of the rows the caller is sent, as the caller's terminal shows it, against the
  // local console; and the caller's cursor where the console's stands.
  void ExpectCallerSeesTheConsole(const std::string& sent) {
    support::ScreenReader caller;
    caller.Feed(sent);
    EXPECT_EQ(caller.CursorColumn(), console().WhereX());
    EXPECT_EQ(caller.CursorRow(), console().WhereY());
    for (int row = 1; row <= kCallerRows; ++row) {
      ASSERT_EQ(pc::Cp437ToUtf8(caller.Row(row)), pc::Cp437ToUtf8(ConsoleRow(row)))
          << "row " << row;
      for (int column = 1; column <= 80; ++column) {
        const pc::Cell& cell = console().At(column, row);
        // A blank shows its background only.
        if (cell.character != ' ') {
          ASSERT_EQ(caller.Foreground(column, row), cell.attribute & 0x0F) << column << "," << row;
        }
        ASSERT_EQ(caller.Background(column, row), (cell.attribute >> 4) & 0x07)
            << column << "," << row;
      }
    }
  }
};

// Random drawings as the chat makes them (moves, colours, text, the echo of a backspace,
// rows written to their end and on into the next, bells), sent within the line's room at
// random moments, with the line at times behind: once everything has gone out, the caller's
// screen is the console's, cell for cell.
TEST_F(ScreenStateTest, RandomDrawingsLookTheSameOnTheCallersScreen) {
  const std::string glyphs = pc::Cp437("abcXYZ 019.,═║╔╗äö").str();
  for (const std::uint16_t speed : {std::uint16_t{2400}, std::uint16_t{38400}}) {
    for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " at " + std::to_string(speed));
      NewCall();
      std::mt19937 random(seed);
      const auto pick = [&](int from, int to) {
        return std::uniform_int_distribution<int>(from, to)(random);
      };
      std::string sent;
      ASSERT_EQ(Run([&] {
                  KeepScreen(speed);
                  int column = 1;
                  for (int step = 0; step < 300; ++step) {
                    switch (pick(0, 9)) {
                      case 0:
                      case 1:
                        column = pick(1, 79);
                        session.MoveCursor(column, pick(1, kCallerRows));
                        break;
                      case 2:
                        session.SetForeground(pick(0, 15));
                        break;
                      case 3:
                        // A row drawn whole goes on at the start of the next one.
                        session.MoveCursor(1, pick(1, kCallerRows - 2));
                        session.WriteBoth(std::string(80, glyphs[pick(0, 5)]) + "ab");
                        column = 3;
                        break;
                      case 4:
                        if (column > 1) {
                          session.WriteBoth("\b \b");
                          --column;
                        }
                        break;
                      case 5:
                        session.UpdateCallerScreen(kWithinRoom);
                        break;
                      case 6:
                        pc::Delay(static_cast<std::uint16_t>(pick(1, 40)));
                        session.UpdateCallerScreen(kWithinRoom);
                        break;
                      default: {
                        std::string text;
                        const int length = pick(1, 81 - column);
                        for (int i = 0; i < length; ++i) {
                          text += glyphs[static_cast<std::size_t>(pick(0, 17))];
                        }
                        if (column + length > 80) text.pop_back();  // never into column 80
                        if (pick(0, 30) == 0) text += '\a';
                        session.WriteBoth(text);
                        column += static_cast<int>(text.size());
                        break;
                      }
                    }
                  }
                  Settle();
                  sent = Sent();
                }),
                0);
      ExpectCallerSeesTheConsole(sent);
    }
  }
}

// What one change costs on the line: the cheapest move to the first cell that changed, the
// cells that changed, and the cursor back at the typing position (where the door left it) when
// it is not there already.
TEST_F(ScreenStateTest, AChangeCostsAMoveTheCellsThatChangedAndTheMoveBack) {
  struct Case {
    const char* name;
    std::function<void()> draw;
    std::string sent;
  };
  // Another window's row redrawn from column 2, as the chat's redraw does, and the cursor put
  // back at the typing position.
  const auto redraw = [this](const std::string& text, int typingColumn) {
    session.MoveCursor(2, 5);
    session.WriteBoth(text);
    session.MoveCursor(typingColumn, 20);
  };
  const std::vector<Case> cases = {
      {"another node's line grew by one", [&] { redraw("hellox", 2); },
       Csi("5;7f") + "x" + Csi("20;2f")},
      {"and again", [&] { redraw("hellox!", 2); }, Csi("5;8f") + "!" + Csi("20;2f")},
      {"the caller's own echo: the cursor stands there", [&] { session.WriteBoth("a"); }, "a"},
      {"the next echo", [&] { session.WriteBoth("b"); }, "b"},
      {"the echo of a backspace", [&] { session.WriteBoth("\b \b"); }, "\b \b"},
      {"a row drawn again as it is: no move at all", [&] { redraw("hellox!", 3); }, ""},
      {"another line shrank: erased to its end", [&] { redraw("hel    ", 3); },
       Csi("5;5f") + Csi("K") + Csi("20;3f")},
      {"a word in another colour",
       [&] {
         session.MoveCursor(2, 5);
         session.SetForeground(12);
         session.WriteBoth("hel");
         session.SetForeground(15);
         session.MoveCursor(3, 20);
       },
       Csi("5;2f") + Csi("1;31m") + "hel" + Csi("20;3f")},
      {"a change on the typing row itself: the blank before it written again, back by "
       "backspaces",
       [&] {
         session.MoveCursor(4, 20);
         session.WriteBoth("q");
         session.MoveCursor(3, 20);
       },
       " " + Csi("1;37m") + "q\b\b"},
      {"a bell rings after what was drawn before it, the cursor back in place",
       [&] {
         redraw("help", 3);
         session.WriteBoth("\a");
       },
       Csi("5;2f") + "help" + Csi("20;3f") + "\a"},
  };
  ASSERT_EQ(Run([&] {
              KeepScreen();
              session.SetForeground(15);
              redraw("hello", 2);
              session.UpdateCallerScreen(kWhole);
              Sent();
              for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                c.draw();
                session.UpdateCallerScreen(kWithinRoom);
                EXPECT_EQ(Sent(), c.sent);
              }
            }),
            0);
}

// At 2400 bit/s the line falls behind a row that another node's typing changes again and
// again: what waits is the newest row, not every row drawn on the way, and the caller's own
// echo goes out before it.
TEST_F(ScreenStateTest, WhileTheLineIsBehindOnlyTheNewestScreenGoesOutAndTheEchoFirst) {
  std::string sent;
  std::size_t framesDrawn = 0;
  std::string afterTheEcho;
  ASSERT_EQ(Run([&] {
              KeepScreen(2400);
              session.SetForeground(15);
              for (int frame = 0; frame < 30; ++frame) {
                const std::string text(70, static_cast<char>('a' + frame % 26));
                for (int row = 2; row <= 4; ++row) {
                  session.MoveCursor(2, row);
                  session.WriteBoth(text);
                  framesDrawn += text.size();
                }
                session.MoveCursor(2, 20);
                session.UpdateCallerScreen(kWithinRoom);
                pc::Delay(20);
              }
              ASSERT_TRUE(session.CallerScreenBehind());
              sent = Sent();
              session.WriteBoth("z");
              session.UpdateCallerScreen(kWithinRoom);
              afterTheEcho = Sent();
              Settle();
              sent += afterTheEcho + Sent();
            }),
            0);
  EXPECT_EQ(afterTheEcho.substr(0, 8), Csi("20;2f") + "z");
  EXPECT_LT(sent.size(), framesDrawn / 4) << "rows drawn on the way were sent";
  ExpectCallerSeesTheConsole(sent);
}

// A byte the screen's model cannot follow goes out in its place, after everything drawn
// before it, and so does all output until the next clear screen; from there the screen is
// kept as a state again.
TEST_F(ScreenStateTest, WhatTheModelCannotFollowGoesOutInOrderUntilTheNextClear) {
  ASSERT_EQ(Run([&] {
              KeepScreen();
              EXPECT_EQ(Sent(), "\f");
              session.SetForeground(15);
              session.MoveCursor(2, 3);
              session.WriteBoth("kept");
              EXPECT_EQ(Sent(), "") << "nothing goes out before the update";
              session.SendToCaller(Csi("2J"));
              EXPECT_EQ(Sent(), Csi("3;2f") + Csi("1;37m") + "kept" + Csi("2J"));
              session.WriteBoth("q");
              EXPECT_EQ(Sent(), "q");
              session.ClearBoth();
              EXPECT_EQ(Sent(), "\f");
              session.WriteBoth("r");
              EXPECT_EQ(Sent(), "");
              session.UpdateCallerScreen(kWithinRoom);
              EXPECT_EQ(Sent(), "r");
            }),
            0);
}

}  // namespace
