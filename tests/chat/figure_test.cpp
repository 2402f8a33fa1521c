// The figure that now and then walks through a window without participant: when it starts, in
// which window and rows, what it looks like on even and odd columns, and its erasure.

#include "chat/figure.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "chat/chat_config.h"
#include "chat/records.h"
#include "chat/chat_screen.h"
#include "chat_fixture.h"
#include "pc/classic/system.h"

namespace chat_test {
namespace {

// The figures as they look: rows below line 1 of the window, on an even and on an odd column.
struct Shape {
  int kind;
  std::vector<int> offsets;
  std::vector<std::string> even, odd;
  int lastColumn;
};
const std::vector<Shape> kShapes = {
    {1, {0, 1, 2}, {"   O", "  /I\\", "  / \\"}, {"   O", "  -I-", "  / \\"}, 72},
    {2,
     {1, 2, 3},
     {"     O", " \"!_-I-___", " *[_______>"},
     {"     O", " `!_\\I/___", " *[_______>"},
     65},
    {3, {1, 2, 3}, {" /^^^\\", " I ^ -I", " \\___/"}, {" /^^^\\", " I ^< ", " \\___/"}, 65},
};

class FigureTest : public ChatFixture {
 protected:
  void StartNode(const std::string& nodeCount) {
    Renew();
    ChatSetup setup;
    setup.nodeCount = nodeCount;
    Start(setup);
  }
  // Columns 2 to 79 of a screen row.
  std::string Inside(int row) const { return virtualPc.machine.console.RowText(row).substr(1, 78); }
  // What the window's inside rows must show with the shape drawn at column (0: nothing).
  std::vector<std::string> Expected(const Shape& shape, int column) const {
    std::vector<std::string> rows(static_cast<std::size_t>(node().WindowLines()),
                                  std::string(78, ' '));
    if (column == 0) return rows;
    for (std::size_t r = 0; r < shape.offsets.size(); ++r) {
      const std::string& text = column % 2 == 0 ? shape.even[r] : shape.odd[r];
      rows[static_cast<std::size_t>(shape.offsets[r])].replace(static_cast<std::size_t>(column - 2),
                                                               text.size(), text);
    }
    return rows;
  }
  std::vector<std::string> Shown(int window) const {
    std::vector<std::string> rows;
    for (int line = 1; line <= node().WindowLines(); ++line) {
      rows.push_back(Inside(node().LineRow(window, line)));
    }
    return rows;
  }
};

TEST_F(FigureTest, EachKindWalksColumnByColumnAndIsErased) {
  for (const std::string nodeCount : {"2", "4"}) {
    for (const Shape& shape : kShapes) {
      SCOPED_TRACE(nodeCount + " windows, kind " + std::to_string(shape.kind));
      StartNode(nodeCount);
      const int window = node().ChatConfiguration().nodeCount;  // free: nobody joined there
      chat::ChatNodeTestAccess::FigureState(node()).figureKind =
          static_cast<std::int16_t>(shape.kind);
      chat::ChatNodeTestAccess::FigureState(node()).figureWindow =
          static_cast<std::int16_t>(window);
      chat::ChatNodeTestAccess::FigureState(node()).figureColumn = 2;
      chat::ChatNodeTestAccess::FigureState(node()).figureRow =
          static_cast<std::int16_t>(node().LineRow(window, 1));

      // Every screen row outside the window's lines, to see that the walk touches none.
      const auto outside = [&] {
        std::vector<std::string> rows;
        for (int row = 1; row <= 25; ++row) {
          if (row < node().LineRow(window, 1) ||
              row > node().LineRow(window, node().WindowLines())) {
            rows.push_back(Row(row));
          }
        }
        return rows;
      };
      const std::vector<std::string> outsideBefore = outside();

      // One column per call until the figure has passed its last column.
      int steps = 0;
      while (node().FigureState().figureKind != 0 && steps < 100) {
        const int column = node().FigureState().figureColumn;
        node().AnimateFigure();
        ++steps;
        if (node().FigureState().figureKind != 0) {
          ASSERT_EQ(Shown(window), Expected(shape, column)) << "at column " << column;
        }
      }
      EXPECT_EQ(steps, shape.lastColumn - 1) << "drawn at columns 2 to " << shape.lastColumn;
      EXPECT_EQ(node().FigureState().figureKind, 0);
      EXPECT_EQ(Shown(window), Expected(shape, 0)) << "erased after its last column";
      EXPECT_EQ(outside(), outsideBefore);
    }
  }
}

TEST_F(FigureTest, AFigureStartsOnlyInAWindowWithoutParticipantTheHighestOne) {
  struct Case {
    const char* name;
    std::string nodeCount;
    std::vector<int> active;  // records made active besides the own one (1)
    int window;               // 0: no figure ever starts
  };
  const std::vector<Case> cases = {
      {"every record active", "2", {2}, 0},
      {"every record active, four windows", "4", {2, 3, 4}, 0},
      {"window 2 free", "2", {}, 2},
      {"windows 3 and 4 free", "4", {2}, 4},
      {"only window 3 free", "4", {2, 4}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartNode(c.nodeCount);
    for (int i : c.active) chat::ChatNodeTestAccess::Record(node(), i).active = 1;
    pc::RandSeed(12345);
    const std::string before = ScreenText();
    // About one start in 3556 calls; this many calls give dozens of chances.
    for (int call = 0; call < 200000 && node().FigureState().figureKind == 0; ++call)
      node().AnimateFigure();
    if (c.window == 0) {
      EXPECT_EQ(node().FigureState().figureKind, 0);
      EXPECT_EQ(ScreenText(), before) << "nothing is drawn";
      continue;
    }
    ASSERT_NE(node().FigureState().figureKind, 0);
    EXPECT_EQ(node().FigureState().figureWindow, c.window);
    EXPECT_EQ(node().FigureState().figureRow, node().LineRow(c.window, 1));
    EXPECT_EQ(node().FigureState().figureColumn, 3)
        << "drawn at column 2 in the call that started it";
    const Shape& shape = kShapes[static_cast<std::size_t>(node().FigureState().figureKind - 1)];
    EXPECT_EQ(Shown(c.window), Expected(shape, 2));
  }
}

TEST_F(FigureTest, EveryKindIsDrawnAndAKindOfZeroWalksNothing) {
  StartNode("2");
  pc::RandSeed(777);
  std::array<int, 4> starts{};
  for (int call = 0; call < 400000; ++call) {
    const bool idle = node().FigureState().figureKind == 0;
    chat::ChatNodeTestAccess::FigureState(node()).figureWindow = 0;
    node().AnimateFigure();
    // A start sets the window; a kind of 0 leaves nothing walking.
    if (idle && node().FigureState().figureWindow != 0)
      ++starts[static_cast<std::size_t>(node().FigureState().figureKind)];
  }
  for (int kind = 0; kind <= 3; ++kind) EXPECT_GT(starts[kind], 0) << "kind " << kind;
  // With a kind of 0 nothing walks, and the next call draws a new chance.
  EXPECT_GT(starts[0] + starts[1] + starts[2] + starts[3], 40);
}

}  // namespace
}  // namespace chat_test
