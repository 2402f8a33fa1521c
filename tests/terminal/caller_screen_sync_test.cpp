// The caller-screen sync on a line of its own: the line's room, an update the room cuts into
// pieces, a byte the line did not take. What the caller sees is read from an independent
// terminal fed the bytes that went.

#include "terminal/caller_screen_sync.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "support/screen_reader.h"

namespace {

using terminal::CallerScreenSync;
using terminal::ScreenUpdate;

constexpr int kDrawnRows = 23;

// A line that takes every byte (but one it is told to refuse once) and holds what it took
// until the test lets it go out.
struct FakeLine {
  std::string sent;
  std::size_t queued = 0;
  std::optional<char> refuseOnce;

  terminal::CallerLine Line() {
    return {[this](char c) {
              if (refuseOnce == c) {
                refuseOnce.reset();
                return false;
              }
              sent += c;
              ++queued;
              return true;
            },
            [this] { return queued; }};
  }
};

// A screen as the chat draws it: every row in colours of its own, text short of the last
// column, the cursor left on the last row. One 'Q' on the screen, in the middle of row 12.
std::string Drawing() {
  std::string out;
  for (int row = 1; row <= kDrawnRows; ++row) {
    out += "\x1b[" + std::to_string(row) + ";3f";
    out += row % 2 == 0 ? "\x1b[1;33m" : "\x1b[0;36m";
    if (row % 3 == 0) out += "\x1b[44m";
    for (int column = 3; column < 70; ++column) {
      out += row == 12 && column == 40 ? 'Q' : static_cast<char>('a' + (row + column) % 26);
    }
  }
  return out + "\x1b[23;5f";
}

class CallerScreenSyncTest : public ::testing::Test {
 protected:
  // The chat's start: a clear screen goes out as it comes, and from it the screen is kept.
  void Keep(std::uint32_t lineBps) {
    sync.Put('\f');
    sync.Keep(lineBps);
  }

  void Draw(const std::string& bytes) {
    for (const char c : bytes) sync.Put(c);
  }

  // The caller's screen is the drawing's, every cell and the cursor.
  void ExpectCallerSeesTheDrawing() {
    support::ScreenReader caller;
    caller.Feed(line.sent);
    support::ScreenReader drawn;
    drawn.Feed("\f" + Drawing());
    EXPECT_EQ(caller.CursorColumn(), drawn.CursorColumn());
    EXPECT_EQ(caller.CursorRow(), drawn.CursorRow());
    for (int row = 1; row <= kDrawnRows; ++row) {
      ASSERT_EQ(caller.Row(row), drawn.Row(row)) << "row " << row;
      for (int column = 1; column <= 80; ++column) {
        ASSERT_EQ(caller.Background(column, row), drawn.Background(column, row))
            << column << "," << row;
        if (drawn.Character(column, row) != ' ') {
          ASSERT_EQ(caller.Foreground(column, row), drawn.Foreground(column, row))
              << column << "," << row;
        }
      }
    }
  }

  FakeLine line;
  CallerScreenSync sync{line.Line()};
};

// Whether there is room, by the line's rate: about 20 ms of output may wait on the line, no
// fewer than 4 bytes and no more than 128; and how long the line takes to get back to room.
TEST_F(CallerScreenSyncTest, TheLineHasRoomWhileItHoldsAboutTwentyMillisecondsOfOutput) {
  struct Case {
    std::uint32_t bps;
    std::size_t mostQueued;
    std::uint32_t waitMs;
  };
  for (const Case c : {Case{0, 4, 20000}, Case{2400, 4, 8}, Case{38400, 76, 9},
                       Case{115200, 128, 5}}) {
    SCOPED_TRACE(std::to_string(c.bps) + " bit/s");
    CallerScreenSync s{line.Line()};
    s.Keep(c.bps);
    line.queued = c.mostQueued;
    EXPECT_TRUE(s.LineHasRoom());
    line.queued = c.mostQueued + 1;
    EXPECT_FALSE(s.LineHasRoom());
    EXPECT_EQ(s.LineRoomWaitMs(), c.waitMs);
  }
}

// A line that holds more than its room gets nothing from an update within the room; the
// changes wait, and a whole update sends them.
TEST_F(CallerScreenSyncTest, AFullLineGetsNothingUntilTheUpdateIsWhole) {
  Keep(38400);
  Draw(Drawing());
  line.sent.clear();
  line.queued = 77;
  sync.Update(ScreenUpdate::WithinRoom);
  EXPECT_EQ(line.sent, "");
  EXPECT_TRUE(sync.Behind());
  sync.Update(ScreenUpdate::Whole);
  EXPECT_FALSE(sync.Behind());
  EXPECT_NE(line.sent, "");
}

// An update cut short by the room goes on at the next one where it stopped: the pieces add up
// to the screen drawn, at about the cost of one whole update, however small the room.
TEST_F(CallerScreenSyncTest, AnUpdateCutShortByTheRoomGoesOnWhereItStopped) {
  std::size_t wholeBytes = 0;
  {
    FakeLine wholeLine;
    CallerScreenSync whole{wholeLine.Line()};
    whole.Put('\f');
    whole.Keep(38400);
    for (const char c : Drawing()) whole.Put(c);
    whole.Update(ScreenUpdate::Whole);
    wholeBytes = wholeLine.sent.size();
  }
  for (const std::uint32_t bps : {2400u, 38400u}) {
    SCOPED_TRACE(std::to_string(bps) + " bit/s");
    line = FakeLine{};
    sync = CallerScreenSync{line.Line()};
    Keep(bps);
    Draw(Drawing());
    int updates = 0;
    while (sync.Behind() && updates < 10000) {
      line.queued = 0;  // the line has sent what it held
      sync.Update(ScreenUpdate::WithinRoom);
      ++updates;
    }
    EXPECT_FALSE(sync.Behind());
    EXPECT_GT(updates, 1);
    ExpectCallerSeesTheDrawing();
    EXPECT_LE(line.sent.size(), 1 + wholeBytes + wholeBytes / 20);
  }
}

// A byte the line did not take (a stop cut its wait short) leaves the caller's screen unknown
// and the update unfinished; the next update brings the caller what it lacks.
TEST_F(CallerScreenSyncTest, AfterAByteTheLineDidNotTakeTheNextUpdateSendsWhatIsMissing) {
  Keep(38400);
  Draw(Drawing());
  line.refuseOnce = 'Q';
  sync.Update(ScreenUpdate::Whole);
  EXPECT_FALSE(line.refuseOnce);
  EXPECT_TRUE(sync.Behind());
  sync.Update(ScreenUpdate::Whole);
  EXPECT_FALSE(sync.Behind());
  ExpectCallerSeesTheDrawing();
}

}  // namespace
