/*
 * Calls the session's drawing methods and checks both of their results: the bytes that reach the
 * caller and the state of the local console. Sent waits for the line to empty and takes the bytes
 * away, so each call to it measures what was drawn since the one before. The session remembers the
 * colours and cursor it believes the caller's terminal has and leaves out what would change
 * nothing, so the expected bytes depend on the order of calls within a run. The picture test
 * replays the sent bytes in a terminal reader and compares that screen with the console cell by
 * cell.
 */
#include "terminal/output.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "pc/classic/crt.h"
#include "pc/cp437.h"
#include "pc/host/memory_line.h"
#include "support/screen_reader.h"
#include "terminal/door_fixture.h"

namespace {

using door_test::DoorFixture;

constexpr char kEsc[] = "\x1b";

std::string Csi(const std::string& s) { return std::string(kEsc) + "[" + s; }

class OutputTest : public DoorFixture {};

TEST_F(OutputTest, ColoursAndCursorMovesBecomeAnsiSequences) {
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string sent;
    int fore, back;  // the local colours afterwards (-1: not looked at)
  };
  // ANSI numbers swap red and blue against the PC's: PC colour 4 goes out as 31 or 41, colour 1 as
  // 44. Dark colours start with the reset 0, which switches bold off, bright ones with 1 for bold
  // and the number of their dark colour: 14 is 8 + 6, hence 1;33. A background keeps only three
  // bits, so 12 & 7 = 4.
  const std::vector<Case> cases = {
      {"brown", [this] { session.SetForeground(6); }, Csi("0;33m"), 6, -1},
      {"red", [this] { session.SetForeground(4); }, Csi("0;31m"), 4, -1},
      {"dark grey is bold black", [this] { session.SetForeground(8); }, Csi("1;30m"), 8, -1},
      {"yellow", [this] { session.SetForeground(14); }, Csi("1;33m"), 14, -1},
      {"white", [this] { session.SetForeground(15); }, Csi("1;37m"), 15, -1},
      {"red background", [this] { session.SetBackground(4); }, Csi("41m"), -1, 4},
      {"blue background", [this] { session.SetBackground(1); }, Csi("44m"), -1, 1},
      {"light red background is red", [this] { session.SetBackground(12); }, Csi("41m"), -1, 4},
      {"cursor, row first", [this] { session.MoveCursor(12, 3); }, Csi("3;12f"), -1, -1},
  };
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/false);
              // All cases share one run, so each colour must differ from the one before it or
              // nothing would be sent. The blue background between red and light red matters for
              // this, since both reds send 41.
              for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                c.call();
                EXPECT_EQ(Sent(), c.sent);
                const std::uint8_t attribute = console().Attribute();
                if (c.fore >= 0) {
                  EXPECT_EQ(attribute & 0x0F, c.fore);
                  EXPECT_EQ(session.doorState.curFore, c.fore);
                }
                if (c.back >= 0) {
                  EXPECT_EQ((attribute >> 4) & 0x07, c.back);
                  EXPECT_EQ(session.doorState.curBack, c.back);
                }
              }
            }),
            0);
}

// skipSameColor spares the local console the call; the caller's line never carries a colour
// its terminal has already, and after a clear (which keeps the colours) the local side is set
// again.
TEST_F(OutputTest, SameForegroundIsSkippedOnlyWhenAskedAndUntilTheNextClear) {
  struct Case {
    bool skipSameColor;
    int localAfterSecondCall;
  };
  const std::string blue = Csi("1;34m");
  // The colour 3 set directly on the console tells whether the second call touched it: skipped, 3
  // stays; not skipped, 9 is written again.
  const std::vector<Case> cases = {{true, 3}, {false, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.skipSameColor);
    NewCall();
    ASSERT_EQ(Run([&] {
                PrepareRunningDoor(/*localMode=*/false);
                session.doorState.skipSameColor = c.skipSameColor;
                // Start-up left light grey on black (40). Asked to skip, light grey costs
                // nothing; otherwise its sequence goes out, as its reset also drops the black.
                session.SetForeground(7);
                session.SetForeground(9);
                pc::TextColor(3);  // changed behind the layer's back
                session.SetForeground(9);
                // A skipped colour does not touch the local console either.
                EXPECT_EQ(console().Attribute() & 0x0F, c.localAfterSecondCall);
                session.ClearBoth();
                // The clear has made the session forget its last local colour, so this 3 gives way
                // to 9 even with skipping on.
                pc::TextColor(3);
                session.SetForeground(9);
                EXPECT_EQ(console().Attribute() & 0x0F, 9);
                // Three calls for colour 9 put one blue sequence on the line: the second repeats
                // it, and the third finds it kept through the clear, which is the form feed at the
                // end.
                EXPECT_EQ(Sent(), (c.skipSameColor ? "" : Csi("0;37m")) + blue + "\f");
                session.Port()->Close();
              }),
              0);
  }
}

// The layer follows what it sends: a move to where the caller's cursor stands and a colour
// the caller has already cost nothing, and whatever it cannot follow makes it send again.
TEST_F(OutputTest, NothingRedundantReachesTheCaller) {
  struct Case {
    const char* name;
    std::function<void()> before;
    std::function<void()> call;
    std::string sent;  // by call
  };
  // The followed cursor moves with the text: from column 5, "ab" leads to 7. It is given up where
  // the result is uncertain: "ab" from column 79 fills column 80, and a line end on row 24 may
  // scroll, so the next move is sent whatever its target. A dark foreground carries a reset, which
  // also drops the background, so background 1 has to be sent again as 44.
  const std::vector<Case> cases = {
      {"move to the same place", [this] { session.MoveCursor(5, 3); },
       [this] { session.MoveCursor(5, 3); }, ""},
      {"move behind typed text", [this] { session.MoveCursor(5, 3), session.WriteBoth("ab"); },
       [this] { session.MoveCursor(7, 3); }, ""},
      {"move elsewhere", [this] { session.MoveCursor(5, 3); }, [this] { session.MoveCursor(6, 3); },
       Csi("3;6f")},
      {"after a line end", [this] { session.MoveCursor(9, 4), session.WriteLineBoth("x"); },
       [this] { session.MoveCursor(1, 5); }, ""},
      {"after a backspace", [this] { session.MoveCursor(9, 4), session.WriteBoth("\b"); },
       [this] { session.MoveCursor(8, 4); }, ""},
      {"after a clear the cursor is home", [this] { session.ClearBoth(); },
       [this] { session.MoveCursor(1, 1); }, ""},
      {"text up to the last column may wrap",
       [this] { session.MoveCursor(79, 2), session.WriteBoth("ab"); },
       [this] { session.MoveCursor(80, 2); }, Csi("2;80f")},
      {"a line end on the last text row may scroll",
       [this] { session.MoveCursor(1, 24), session.WriteBoth("\n"); },
       [this] { session.MoveCursor(1, 24); }, Csi("24;1f")},
      {"a sequence of another path",
       [this] { session.MoveCursor(5, 3), session.SendToCaller("\x1b[s"); },
       [this] { session.MoveCursor(5, 3); }, Csi("3;5f")},
      {"a control character", [this] { session.MoveCursor(5, 3), session.WriteBoth("\t"); },
       [this] { session.MoveCursor(5, 3); }, Csi("3;5f")},
      {"the same foreground", [this] { session.SetForeground(12); },
       [this] { session.SetForeground(12); }, ""},
      {"a bright foreground keeps the background",
       [this] { session.SetBackground(1), session.SetForeground(15); },
       [this] { session.SetBackground(1); }, ""},
      {"a dark foreground resets the background",
       [this] { session.SetBackground(1), session.SetForeground(7); },
       [this] { session.SetBackground(1); }, Csi("44m")},
      {"a dark foreground after a background",
       [this] { session.SetForeground(7), session.SetBackground(1); },
       [this] { session.SetForeground(7); }, Csi("0;37m")},
      {"colours stay through a clear", [this] { session.SetForeground(14), session.ClearBoth(); },
       [this] { session.SetForeground(14); }, ""},
      {"colours of another path",
       [this] { session.SetForeground(14), session.SendToCaller("\x1b[7m"); },
       [this] { session.SetForeground(14); }, Csi("1;33m")},
  };
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/false);
              for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                // Every case starts from known colours (a reset) and an unknown cursor.
                session.SetForeground(7);
                // A tab moves the cursor by a distance the session does not follow, so the first
                // move of a case is certain to be sent.
                session.SendToCaller("\t");
                c.before();
                Sent();
                c.call();
                EXPECT_EQ(Sent(), c.sent);
              }
            }),
            0);
}

TEST_F(OutputTest, CursorMoveBelowTheWindowReachesOnlyTheCaller) {
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/false);
              pc::GotoXY(5, 7);
              // Row 25 lies outside the local window of 24 rows, so the console ignores the move
              // and keeps its cursor at 5, 7.
              session.MoveCursor(61, 25);
              EXPECT_EQ(Sent(), Csi("25;61f"));
              EXPECT_EQ(pc::WhereX(), 5);
              EXPECT_EQ(pc::WhereY(), 7);
              EXPECT_LE(console().CursorRow(), 24);
            }),
            0);
}

TEST_F(OutputTest, EmptyTexts) {
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/false);
              pc::GotoXY(4, 2);
              session.WriteBoth("");
              EXPECT_EQ(Sent(), "");
              EXPECT_EQ(pc::WhereX(), 4);
              EXPECT_EQ(pc::WhereY(), 2);
              session.WriteLineBoth("");
              // An empty line still sends its line end and counts as a line, taking the count from
              // 1 to 2.
              EXPECT_EQ(Sent(), "\r\n");
              EXPECT_EQ(session.doorState.moreLineCount, 2);
              EXPECT_EQ(pc::WhereX(), 1);
              EXPECT_EQ(pc::WhereY(), 3);
            }),
            0);
}

TEST_F(OutputTest, ClearBothClearsTheWindowButNotTheStatusRow) {
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/false);
              // The window is widened to reach row 25 and narrowed again before the clear, which
              // then stops at row 24.
              pc::Window(1, 1, 80, 25);
              pc::GotoXY(1, 25);
              pc::Write("status");
              pc::Window(1, 1, 80, 24);
              session.WriteLineBoth("text");
              session.WriteLineBoth("more");
              // A real colour here shows that the 99 below comes from the clear. As 99 is outside
              // 0 to 15, no colour asked for next can match it.
              session.doorState.lastColorSent = 4;
              session.ClearBoth();
              EXPECT_EQ(Sent(), "text\r\nmore\r\n\f");
              EXPECT_EQ(ConsoleLine(1), "");
              EXPECT_EQ(ConsoleLine(25), "status");
              EXPECT_EQ(pc::WhereX(), 1);
              EXPECT_EQ(pc::WhereY(), 1);
              EXPECT_EQ(session.doorState.moreLineCount, 1);
              EXPECT_EQ(session.doorState.lastColorSent, 99);
            }),
            0);
}

TEST_F(OutputTest, MorePausesOnceAfterTwentyThreeLines) {
  struct Case {
    bool morePrompt;
    bool pauses;
  };
  for (const Case c : {Case{true, true}, Case{false, false}}) {
    SCOPED_TRACE(c.morePrompt);
    std::string sent;
    bool keyLeft = false;
    ASSERT_EQ(Run([&] {
                PrepareRunningDoor(/*localMode=*/false);
                session.doorState.morePrompt = c.morePrompt;
                // One key waits from the start. A pause takes it and goes on; without a pause it
                // is still there at the end, which keyLeft records.
                vm.machine.keyboard.PushKey(' ');
                // The count starts at 1 and reaches 24 after L23, where the pause starts it anew;
                // the seven lines left are too few for a second one.
                for (int i = 1; i <= 30; ++i) session.WriteLineBoth("L" + std::to_string(i));
                sent = Sent();
                keyLeft = pc::KeyPressed();
                session.Port()->Close();
              }),
              0);
    const std::string prompt = "<More>\b\b\b\b\b\b";
    const auto at = sent.find(prompt);
    EXPECT_EQ(at != std::string::npos, c.pauses);
    EXPECT_EQ(keyLeft, !c.pauses);
    if (c.pauses) {
      // The five characters before the prompt are L, 2, 3, CR and LF.
      EXPECT_EQ(sent.substr(0, at).substr(at - 5), "L23\r\n");
      EXPECT_EQ(sent.find(prompt, at + 1), std::string::npos);
      // Locally the prompt is blanked out before the next line is written over it.
      EXPECT_TRUE(RowsHolding("<More>").empty());
    }
  }
}

// Draws a little of everything the chat draws: a coloured box, a cursor move, line ends.
void DrawPicture(door::DoorSession& session) {
  session.ClearBoth();
  session.SetForeground(14);
  session.SetBackground(1);
  session.WriteLineBoth(pc::Cp437("╔════╗"));
  session.WriteBoth(pc::Cp437("║"));
  session.SetForeground(10);
  session.WriteBoth(pc::Cp437("grün"));
  session.SetForeground(14);
  session.WriteLineBoth(pc::Cp437("║"));
  session.WriteLineBoth(pc::Cp437("╚════╝"));
  session.SetForeground(7);
  session.SetBackground(0);
  session.MoveCursor(30, 10);
  session.SetForeground(12);
  session.WriteBoth("red text");
  session.MoveCursor(1, 24);
  session.SetForeground(8);
  session.SetBackground(3);
  // No line end here: on row 24 it could scroll the window and move the picture up.
  session.WriteBoth("last row");
  session.SetForeground(7);
  session.SetBackground(0);
}

TEST_F(OutputTest, CallerSeesWhatTheLocalScreenShows) {
  std::string sent;
  std::vector<pc::Cell> remoteCells;
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/false);
              DrawPicture(session);
              sent = Sent();
              session.Port()->Close();
            }),
            0);
  // Copied before the second drawing, row by row from the top left, with the status row included:
  // column c of row r lands at (r - 1) * 80 + c - 1, so column 30 of row 10 is at 749.
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      remoteCells.push_back(console().At(column, row));
    }
  }

  support::ScreenReader caller;
  caller.Feed(sent);
  // Row 25 is left out, as the caller is not sent the local status row.
  for (int row = 1; row <= 24; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(caller.Row(row), ConsoleRow(row));
    for (int column = 1; column <= 80; ++column) {
      const pc::Cell& cell = console().At(column, row);
      ASSERT_EQ(caller.Foreground(column, row), cell.attribute & 0x0F) << column;
      ASSERT_EQ(caller.Background(column, row), (cell.attribute >> 4) & 0x07) << column;
    }
  }
  EXPECT_EQ(Trimmed(caller.Row(2)), pc::Cp437("║grün║").str());
  EXPECT_EQ(caller.Foreground(2, 2), 10);
  EXPECT_EQ(caller.Background(2, 2), 1);
  EXPECT_EQ(caller.Foreground(30, 10), 12);

  // The same drawing in local mode sends nothing and leaves the same local screen.
  session.doorState = {};
  support::VirtualPc localPc;
  pc::MemoryLine& localLine = localPc.AttachMemoryLine(1);
  // Run on the second machine, so that the drawing lands on its console while the session stays
  // the fixture's.
  ASSERT_EQ(localPc.Run([&] {
    PrepareRunningDoor(/*localMode=*/true);
    DrawPicture(session);
  }),
            0);
  EXPECT_EQ(localLine.sent, "");
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const pc::Cell& local = localPc.machine.console.At(column, row);
      const pc::Cell& remote = remoteCells[(row - 1) * 80 + column - 1];
      ASSERT_EQ(local.character, remote.character) << column << "," << row;
      ASSERT_EQ(local.attribute, remote.attribute) << column << "," << row;
    }
  }
}

TEST(NumberTextTest, DecimalWithoutPadding) {
  struct Case {
    std::int32_t value;
    const char* text;
  };
  // The values include both ends of the 16-bit range and, with 100000, one beyond it that must not
  // wrap.
  for (const Case c : {Case{0, "0"}, Case{7, "7"}, Case{-5, "-5"}, Case{32767, "32767"},
                       Case{-32768, "-32768"}, Case{100000, "100000"}}) {
    EXPECT_EQ(terminal::NumberText(c.value), c.text);
  }
}

}  // namespace
