#include "terminal/screen_update.h"

#include <array>
#include <string_view>

namespace terminal {

namespace {

constexpr char kEsc = 27;
// Backspaces are used for short moves to the left only.
constexpr int kMostBackspaces = 3;

// ANSI colour codes by PC colour; above 100 means bold (the bright half of the palette).
constexpr std::array<int, 16> kForegroundCodes = {30,  34,  32,  36,  31,  35,  33,  37,
                                                  130, 134, 132, 136, 131, 135, 133, 137};
constexpr std::array<int, 8> kBackgroundCodes = {40, 44, 42, 46, 41, 45, 43, 47};

std::string Csi(std::string_view parameters, char final) {
  std::string s(1, kEsc);
  s += '[';
  s += parameters;
  s += final;
  return s;
}

std::string Relative(int count, char final) {
  return Csi(count == 1 ? std::string() : std::to_string(count), final);
}

bool Differs(const CallerScreen& shown, const CallerScreen& wanted, int column, int row) {
  const ScreenCell& want = wanted.Cell(column, row);
  return want.known && !SameLook(shown.Cell(column, row), want);
}

// The cell written again as it is, in the colours set: possible where it looks the same in
// those colours.
bool RewritableInPen(const CallerScreen& shown, const ScreenCell& cell) {
  return cell.known && shown.ColorsKnown() && cell.background == shown.PenBackground() &&
         (cell.character == ' ' || cell.foreground == shown.PenForeground());
}

// The cells from..to - 1 of a row written as the door's model has them, when every one of them
// can be in the colours set.
bool Rewrite(const CallerScreen& shown, const CallerScreen& wanted, int row, int from, int to,
             std::string& out) {
  for (int column = from; column < to; ++column) {
    const ScreenCell& cell = wanted.Cell(column, row);
    if (!RewritableInPen(shown, cell)) return false;
    out += static_cast<char>(cell.character);
  }
  return true;
}

void Consider(std::string& best, bool& found, std::string candidate) {
  if (!found || candidate.size() < best.size()) {
    best = std::move(candidate);
    found = true;
  }
}

// The colours a cell needs, as the door sends them; what the pen already gives is not sent.
std::string ColorsFor(const CallerScreen& shown, const ScreenCell& cell) {
  const bool known = shown.ColorsKnown();
  const bool foregroundRight =
      known && (cell.character == ' ' || cell.foreground == shown.PenForeground());
  std::string out;
  if (!foregroundRight) {
    out = ForegroundSequence(cell.foreground);
    // The foreground's "0;" has put the background to the terminal's default (black).
    if (cell.background != 0) out += BackgroundSequence(cell.background);
    return out;
  }
  if (cell.background != shown.PenBackground()) out = BackgroundSequence(cell.background);
  return out;
}

// The rest of the row from the cursor is cheaper erased (ESC[K, in the black background) and
// its other cells written again than its blanks written one by one.
bool EraseIsCheaper(const CallerScreen& shown, const CallerScreen& wanted, int row) {
  if (!shown.CursorKnown() || !shown.ColorsKnown() || shown.PenBackground() != 0) return false;
  constexpr int kErase = 3;
  // A move, the colours and the cells of each stretch that is not a black blank.
  constexpr int kStretchOverhead = 8 + 7;
  int writing = 0;
  int erasing = kErase;
  bool inStretch = false;
  for (int column = shown.CursorColumn(); column <= CallerScreen::kColumns; ++column) {
    const ScreenCell& want = wanted.Cell(column, row);
    if (!want.known) return false;  // a cell the door does not know stays as it is
    if (Differs(shown, wanted, column, row)) ++writing;
    const bool blackBlank = want.character == ' ' && want.background == 0;
    if (!blackBlank) erasing += inStretch ? 1 : kStretchOverhead + 1;
    inStretch = !blackBlank;
  }
  return erasing < writing;
}

}  // namespace

std::uint16_t AnsiForeground(int color) {
  return static_cast<std::uint16_t>(kForegroundCodes[static_cast<std::size_t>(color) & 0x0F] % 100);
}

std::uint16_t AnsiBackground(int color) {
  return static_cast<std::uint16_t>(kBackgroundCodes[static_cast<std::size_t>(color) & 0x07]);
}

std::string AbsoluteMove(int column, int row) {
  return Csi(std::to_string(row) + ";" + std::to_string(column), 'f');
}

std::string ForegroundSequence(int color) {
  const bool bright = kForegroundCodes[static_cast<std::size_t>(color) & 0x0F] > 100;
  return Csi((bright ? "1;" : "0;") + std::to_string(AnsiForeground(color)), 'm');
}

std::string BackgroundSequence(int color) {
  return Csi(std::to_string(AnsiBackground(color)), 'm');
}

std::string PenTo(const CallerScreen& shown, const CallerScreen& wanted) {
  if (!wanted.ColorsKnown()) return {};
  // The colours a character written in wanted's pen needs.
  return ColorsFor(shown, ScreenCell{'x', wanted.PenForeground(), wanted.PenBackground(), true});
}

std::string CursorTo(const CallerScreen& shown, const CallerScreen& wanted, int column, int row) {
  std::string best = AbsoluteMove(column, row);
  if (!shown.CursorKnown()) return best;
  const int fromColumn = shown.CursorColumn();
  const int fromRow = shown.CursorRow();
  if (fromColumn == column && fromRow == row) return {};
  bool found = true;
  if (fromRow == row) {
    if (column > fromColumn) {
      Consider(best, found, Relative(column - fromColumn, 'C'));
      std::string rewritten;
      if (Rewrite(shown, wanted, row, fromColumn, column, rewritten)) {
        Consider(best, found, rewritten);
      }
    } else {
      if (fromColumn - column <= kMostBackspaces) {
        Consider(best, found, std::string(static_cast<std::size_t>(fromColumn - column), '\b'));
      }
      Consider(best, found, Relative(fromColumn - column, 'D'));
      std::string fromStart = "\r";
      if (Rewrite(shown, wanted, row, 1, column, fromStart)) Consider(best, found, fromStart);
    }
  } else if (fromColumn == column) {
    Consider(best, found,
             Relative(fromRow > row ? fromRow - row : row - fromRow, fromRow > row ? 'A' : 'B'));
  }
  return best;
}

std::string NextRowDifference(const CallerScreen& shown, const CallerScreen& wanted, int row,
                              int maxCells) {
  int column = 1;
  while (column <= CallerScreen::kColumns && !Differs(shown, wanted, column, row)) ++column;
  if (column > CallerScreen::kColumns) return {};
  // The piece is followed on a copy, so that every move and colour is judged from where the
  // bytes before it leave the caller's screen.
  CallerScreen after = shown;
  std::string out = CursorTo(after, wanted, column, row);
  for (const char c : out) after.Feed(c);
  if (EraseIsCheaper(after, wanted, row)) return out + "\x1b[K";
  for (int cells = 0;
       cells < maxCells && column <= CallerScreen::kColumns && Differs(after, wanted, column, row);
       ++cells, ++column) {
    const ScreenCell& cell = wanted.Cell(column, row);
    std::string piece = ColorsFor(after, cell);
    piece += static_cast<char>(cell.character);
    for (const char c : piece) after.Feed(c);
    out += piece;
  }
  return out;
}

}  // namespace terminal
