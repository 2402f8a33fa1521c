#include "chat/figure.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "chat/chat_node.h"
#include "door/chat_door.h"
#include "pc/classic/system.h"

namespace chat {

namespace {

// One row of a figure: its offset below line 1 of the window, its texts on an even and on an
// odd column, and the blanks that erase it. Every text begins with a blank, so that drawing it
// one column further right wipes the former left edge.
struct FigureRow {
  int offset;
  std::string_view even;
  std::string_view odd;
  std::string_view erase;
};

struct FigureShape {
  std::array<FigureRow, 3> rows;
  int lastColumn;  // the figure is erased once its column passes this one
};

// Indexed by figureKind 1 to 3.
constexpr std::array<FigureShape, 4> kShapes = {{
    {},
    {{{{0, "   O", "   O", "    "},
       {1, "  /I\\", "  -I-", "     "},
       {2, "  / \\", "  / \\", "     "}}},
     72},
    {{{{1, "     O", "     O", "          "},
       {2, " \"!_-I-___", " `!_\\I/___", "          "},
       {3, " *[_______>", " *[_______>", "          "}}},
     65},
    {{{{1, " /^^^\\", " /^^^\\", "          "},
       {2, " I ^ -I", " I ^< ", "          "},
       {3, " \\___/", " \\___/", "          "}}},
     65},
}};

constexpr std::uint16_t kChanceRange = 32000;
constexpr std::uint16_t kStartAbove = 31990;  // 9 chances in 32000
constexpr std::uint16_t kKindsDrawn = 4;      // 0 to 3; 0 walks nothing

}  // namespace

// The highest window whose record is not active, or 0 when every record is.
int ChatNode::FreeWindow() const {
  for (int i = chatConfig.nodeCount; i >= 1; --i) {
    if (i < static_cast<int>(records.size()) && records[i].active == 0) return i;
  }
  return 0;
}

void ChatNode::TryStartFigure() {
  if (pc::Random(kChanceRange) <= kStartAbove) return;
  const int window = FreeWindow();
  if (window == 0) return;
  figure.figureKind = static_cast<std::int16_t>(pc::Random(kKindsDrawn));
  figure.figureWindow = static_cast<std::int16_t>(window);
  figure.figureRow = static_cast<std::int16_t>(LineRow(window, 1));
  figure.figureColumn = 2;
}

void ChatNode::ResetFigure() { figure = {}; }

void ChatNode::AnimateFigure() {
  if (figure.figureKind == 0) TryStartFigure();
  if (figure.figureKind < 1 || figure.figureKind > 3) return;

  const FigureShape& shape = kShapes[figure.figureKind];
  const bool even = figure.figureColumn % 2 == 0;
  for (const FigureRow& row : shape.rows) {
    door.MoveCursor(figure.figureColumn, figure.figureRow + row.offset);
    door.WriteBoth(even ? row.even : row.odd);
  }
  ++figure.figureColumn;
  if (figure.figureColumn > shape.lastColumn) {
    figure.figureKind = 0;
    for (const FigureRow& row : shape.rows) {
      door.MoveCursor(figure.figureColumn, figure.figureRow + row.offset);
      door.WriteBoth(row.erase);
    }
  }
}

}  // namespace chat
