#pragma once
// A model of the caller's terminal, driven by the bytes the door sends it: every cell of the 80
// x 24 text rows (character and colours), the cursor and the colours set. The output layer
// keeps two: what the caller's screen shows (fed with the bytes that went to the line) and what
// the door has drawn (fed with the door's output while the chat's screen is kept as a state);
// the line then carries only the difference (terminal/screen_update.h).

#include <array>
#include <cstdint>

namespace terminal {

struct ScreenCell {
  std::uint8_t character = ' ';
  std::uint8_t foreground = 7;  // PC colour 0 to 15, as the terminal shows it
  std::uint8_t background = 0;  // PC colour 0 to 7
  bool known = false;           // false: what the caller's terminal shows there is not known
};

// Two cells known to look the same on the caller's screen: character and colours, but a blank
// shows its background only.
bool SameLook(const ScreenCell& a, const ScreenCell& b);

class CallerScreen {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 24;  // the text rows the door uses; below them it may scroll

  // How the model takes a character written in the last column. The door's own drawing relies
  // on the caller's terminal to go on at the start of the next row; the model of what the line
  // carried takes the cursor as unknown from there, since terminals differ in when they wrap.
  enum class LastColumn : std::uint8_t { CursorUnknown, WrapsOnNextCharacter };

  explicit CallerScreen(LastColumn lastColumn = LastColumn::CursorUnknown)
      : lastColumn_(lastColumn) {}

  // Whether the model can follow the byte and keep everything it knows: not a sequence or
  // control character it does not know, a scroll, a wrap it cannot place, a character whose
  // place or colours are not known.
  bool Followable(char c) const;
  // Follows one byte; what it cannot keep track of becomes unknown.
  void Feed(char c);
  // Nothing is known any more.
  void Forget();
  // Everything the other model knows, this one's way of taking the last column kept.
  void TakeStateOf(const CallerScreen& other);

  const ScreenCell& Cell(int column, int row) const { return cells_[Index(column, row)]; }
  bool CursorKnown() const { return cursorKnown_ && !wrapPending_; }
  int CursorColumn() const { return column_; }
  int CursorRow() const { return row_; }
  bool ColorsKnown() const { return pen_.known; }
  // The PC colours the next character gets (meaningful while the colours are known).
  std::uint8_t PenForeground() const;
  std::uint8_t PenBackground() const;
  // True when the colours are known and the rendition would leave them as they are.
  bool SgrChangesNothing(const std::uint16_t* parameters, int count) const;
  bool InEscape() const { return escapeState_ != kNoEscape; }

 private:
  enum EscapeState : std::uint8_t { kNoEscape, kAfterEsc, kInCsi };

  static int Index(int column, int row) { return (row - 1) * kColumns + (column - 1); }
  // The colours set, as the terminal keeps them.
  struct Pen {
    bool known = false;
    bool bold = false;
    std::uint8_t fore = 0;  // ANSI 30 to 37; 0: the terminal's default
    std::uint8_t back = 0;  // ANSI 40 to 47; 0: the terminal's default
  };
  static void ApplySgr(Pen& pen, const std::uint16_t* parameters, int count);

  void Print(std::uint8_t c);
  void EscapeByte(char c);
  void ApplyCsi(char final);
  void ForgetCells();
  void ClearCells();

  LastColumn lastColumn_;
  std::array<ScreenCell, kColumns * kRows> cells_{};
  bool cursorKnown_ = false;
  bool wrapPending_ = false;  // a character went into the last column (WrapsOnNextCharacter)
  int column_ = 0, row_ = 0;
  Pen pen_;
  std::uint8_t escapeState_ = kNoEscape;
  std::uint8_t parameterCount_ = 0;
  bool parameterOverflow_ = false;
  std::array<std::uint16_t, 4> parameters_{};
};

}  // namespace terminal
