#pragma once
// The text console: 80 × 25 cells of character and attribute (the video memory at B800h), a
// text window, cursor and colours, and the BIOS video services. CR, LF, BS and BEL act and the
// window scrolls as on a PC console. The cells are mirrored onto the host terminal (see
// host/host_terminal.h), which compares them with what it showed and writes only the cells that
// changed, so writes straight into video memory show as well.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "pc/registers.h"
#include "pc/screen_cells.h"

namespace pc {

class Console {
 public:
  Console();

  // The classic console unit's operations. Coordinates count from 1, relative to the window.
  void Window(int x1, int y1, int x2, int y2);  // ignored when outside the screen
  void GotoXY(int x, int y);                    // ignored when outside the window
  int WhereX() const;
  int WhereY() const;
  void TextColor(int color);       // 0 to 15 (and 16 to 31 blink, kept as the attribute bit)
  void TextBackground(int color);  // 0 to 7
  void ClrScr();
  void ClrEol();
  void Write(std::string_view cp437);
  void WriteLine(std::string_view cp437);
  std::uint16_t LastMode() const { return mode_; }
  void TextMode(std::uint16_t mode);  // resets the window to the whole screen and clears it

  // BIOS: Int10 AH=01h cursor shape, 02h/03h cursor position, 0Fh mode, 12h BL=10h EGA
  // information, AX=1130h character generator information.
  void Int10(Registers& r);
  void Int11(Registers& r);  // equipment list: colour 80 × 25 initial video mode

  // The text page as video memory: 4000 bytes at B800h; B000h has none on a colour adapter.
  std::uint8_t* VideoMemory(std::uint16_t segment);

  const Cell& At(int column, int row) const;  // screen coordinates from 1
  // All cells, row by row from the top left.
  const Cell* Cells() const { return cells_.data(); }
  // Counts the operations that may have changed cells, so that the host mirror looks at the
  // cells only when something may have changed. Handing out the video memory counts as a
  // change: its users write through it at once.
  std::uint64_t Changes() const { return changes_; }
  // The cells, the change count and the cursor, as the host mirror reads them.
  ScreenView View() const {
    return ScreenView{Cells(), changes_, CursorVisible(), CursorColumn(), CursorRow()};
  }
  std::string RowText(int row) const;  // the 80 characters of a screen row
  std::uint8_t Attribute() const { return attribute_; }
  bool CursorVisible() const { return (cursorStart_ & 0x20) == 0; }
  int CursorColumn() const { return cursorX_ + 1; }  // screen coordinates from 1
  int CursorRow() const { return cursorY_ + 1; }
  int WindowTop() const { return top_ + 1; }
  int WindowBottom() const { return bottom_ + 1; }

  // Called for BEL; the machine connects it to the speaker.
  std::function<void()> bell;

 private:
  void Put(std::uint8_t c);
  void LineFeed();
  void ScrollUp();
  std::array<Cell, kScreenColumns * kScreenRows> cells_;
  std::uint16_t mode_ = kColorTextMode;
  int left_ = 0, top_ = 0, right_ = kScreenColumns - 1, bottom_ = kScreenRows - 1;
  int cursorX_ = 0, cursorY_ = 0;  // screen coordinates from 0
  std::uint8_t attribute_ = 0x07;
  std::uint8_t cursorStart_ = 14, cursorEnd_ = 15;
  std::uint64_t changes_ = 0;
};

}  // namespace pc
