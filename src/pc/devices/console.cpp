/*
 * Keeps a text screen as an array of cells, row after row, with a window, a cursor and a current
 * attribute. Window edges and cursor are held as zero-based screen positions, while the window
 * calls take and give one-based ones. Text passes through Put, which stores glyphs and leaves line
 * ends to LineFeed and ScrollUp. Int10 works on the same cursor but in whole-screen coordinates.
 * Each operation that changes cells also raises changes_.
 */
#include "pc/devices/console.h"

#include <algorithm>

namespace pc {

namespace {

// Int10 AH=12h BL=10h: a colour adapter with 256K of memory; CH feature bits and CL switch
// settings as a VGA in colour text mode reports them.
constexpr std::uint8_t kEgaColor = 0;
constexpr std::uint8_t kEgaMemory256k = 3;
constexpr std::uint8_t kEgaFeatureBits = 0;
constexpr std::uint8_t kEgaSwitches = 9;
constexpr std::uint8_t kCharacterHeight = 16;
// Int11: initial video mode 80 × 25 colour (bits 4-5 = 10b).
constexpr std::uint16_t kEquipmentVideo80x25Color = 0x0020;

}  // namespace

Console::Console() = default;

void Console::Window(int x1, int y1, int x2, int y2) {
  // A bad window is ignored whole, so the old window and cursor stay.
  if (x1 < 1 || y1 < 1 || x2 > kScreenColumns || y2 > kScreenRows || x1 > x2 || y1 > y2) return;
  left_ = x1 - 1;
  top_ = y1 - 1;
  right_ = x2 - 1;
  bottom_ = y2 - 1;
  cursorX_ = left_;
  cursorY_ = top_;
}

void Console::GotoXY(int x, int y) {
  if (x < 1 || y < 1 || x > right_ - left_ + 1 || y > bottom_ - top_ + 1) return;
  // After Window(11, 5, 70, 20), GotoXY(1, 1) puts the cursor at column 10, row 4, counted from
  // zero; x may go up to 60.
  cursorX_ = left_ + x - 1;
  cursorY_ = top_ + y - 1;
}

int Console::WhereX() const { return cursorX_ - left_ + 1; }
int Console::WhereY() const { return cursorY_ - top_ + 1; }

void Console::TextColor(int color) {
  // Colours from 16 on blink (Blink is 128, and 16 to 31 count as blinking as well).
  const auto blink = static_cast<std::uint8_t>((color & 0xF0) != 0 ? 0x80 : 0);
  // Bits 0-3 are the foreground, 4-6 the background, 7 the blink. TextColor(30) on attribute 17h
  // keeps 10h, adds 0Eh and 80h, and gives 9Eh.
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x70) | (color & 0x0F) | blink);
}

void Console::TextBackground(int color) {
  attribute_ = static_cast<std::uint8_t>((attribute_ & 0x8F) | ((color & 0x07) << 4));
}

// Clears the window only, in the current attribute, so a background colour set before it fills the
// area.
void Console::ClrScr() {
  ++changes_;
  for (int y = top_; y <= bottom_; ++y) {
    for (int x = left_; x <= right_; ++x) cells_[y * kScreenColumns + x] = Cell{' ', attribute_};
  }
  cursorX_ = left_;
  cursorY_ = top_;
}

void Console::ClrEol() {
  ++changes_;
  for (int x = cursorX_; x <= right_; ++x) {
    cells_[cursorY_ * kScreenColumns + x] = Cell{' ', attribute_};
  }
}

void Console::Write(std::string_view cp437) {
  for (char c : cp437) Put(static_cast<std::uint8_t>(c));
}

void Console::WriteLine(std::string_view cp437) {
  Write(cp437);
  Write("\r\n");
}

void Console::TextMode(std::uint16_t mode) {
  mode_ = mode;
  left_ = 0;
  top_ = 0;
  right_ = kScreenColumns - 1;
  bottom_ = kScreenRows - 1;
  attribute_ = 0x07;
  // Must come last: it clears the window and uses the attribute just reset. The size stays the
  // same for every mode.
  ClrScr();
}

// Every byte but BEL, BS, LF and CR is a glyph, code page 437's control glyphs included.
void Console::Put(std::uint8_t c) {
  switch (c) {
    case 7:
      if (bell) bell();
      return;
    case 8:
      // Backspace only moves, stops at the window's left edge and erases nothing.
      if (cursorX_ > left_) --cursorX_;
      return;
    case 10:
      LineFeed();
      return;
    case 13:
      cursorX_ = left_;
      return;
    default:
      break;
  }
  cells_[cursorY_ * kScreenColumns + cursorX_] = Cell{c, attribute_};
  ++changes_;
  // The wrap comes at once: a glyph in the window's bottom right corner scrolls it before another
  // is written.
  if (++cursorX_ > right_) {
    cursorX_ = left_;
    LineFeed();
  }
}

void Console::LineFeed() {
  // Not a plain equality, since Int10 can put the cursor below the window; it then comes back to
  // the bottom row.
  if (cursorY_ >= bottom_) {
    ScrollUp();
    cursorY_ = bottom_;
  } else {
    ++cursorY_;
  }
}

void Console::ScrollUp() {
  ++changes_;
  // Goes from the top down, so each row is copied before it is overwritten. A window of one row
  // skips this and is just blanked.
  for (int y = top_; y < bottom_; ++y) {
    std::copy_n(&cells_[(y + 1) * kScreenColumns + left_], right_ - left_ + 1,
                &cells_[y * kScreenColumns + left_]);
  }
  for (int x = left_; x <= right_; ++x) {
    cells_[bottom_ * kScreenColumns + x] = Cell{' ', attribute_};
  }
}

// Functions and subfunctions not handled here leave the registers as they were.
void Console::Int10(Registers& r) {
  switch (r.ah()) {
    case 0x01:
      cursorStart_ = r.ch();
      cursorEnd_ = r.cl();
      break;
    case 0x02:
      // Page 0 is the only page; a position off the screen is ignored.
      if (r.dh() < kScreenRows && r.dl() < kScreenColumns) {
        cursorY_ = r.dh();
        cursorX_ = r.dl();
      }
      break;
    case 0x03:
      r.dx =
          Registers::Pair(static_cast<std::uint8_t>(cursorY_), static_cast<std::uint8_t>(cursorX_));
      r.cx = Registers::Pair(cursorStart_, cursorEnd_);
      break;
    case 0x0F:
      r.ax = Registers::Pair(kScreenColumns, static_cast<std::uint8_t>(mode_));
      r.SetBh(0);
      break;
    case 0x11:
      if (r.al() == 0x30) {
        r.cx = kCharacterHeight;
        // DL gets the last row's number, 24 for 25 rows; DH is kept.
        r.dx = Registers::Pair(r.dh(), kScreenRows - 1);
      }
      break;
    case 0x12:
      if (r.bl() == 0x10) {
        r.bx = Registers::Pair(kEgaColor, kEgaMemory256k);
        r.cx = Registers::Pair(kEgaFeatureBits, kEgaSwitches);
      }
      break;
    default:
      break;
  }
}

void Console::Int11(Registers& r) { r.ax = kEquipmentVideo80x25Color; }

std::uint8_t* Console::VideoMemory(std::uint16_t segment) {
  if (segment != 0xB800) return nullptr;
  // Writes through the pointer cannot be seen here, so handing it out counts as a change. A caller
  // that keeps it and writes later is not counted again.
  ++changes_;
  return reinterpret_cast<std::uint8_t*>(cells_.data());
}

const Cell& Console::At(int column, int row) const {
  // Out-of-range positions are clamped, not refused: At(0, 99) gives the first cell of the last
  // row.
  column = std::clamp(column, 1, kScreenColumns);
  row = std::clamp(row, 1, kScreenRows);
  return cells_[(row - 1) * kScreenColumns + column - 1];
}

std::string Console::RowText(int row) const {
  std::string text;
  for (int x = 1; x <= kScreenColumns; ++x) text.push_back(static_cast<char>(At(x, row).character));
  return text;
}

}  // namespace pc
