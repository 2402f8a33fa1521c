/*
 * Runs the door's output through a libvterm terminal and turns the resulting screen back into code
 * page 437 characters and PC colours. Feed converts the bytes to UTF-8 and hands them to the
 * emulator; the readers then query the emulator's current cells and cursor, so they show the
 * effect of everything fed so far. Callers count from 1 and libvterm from 0, so positions are
 * shifted by one on the way in and out.
 */
#include "support/screen_reader.h"

#include <vterm.h>

#include <array>
#include <cstring>

#include "pc/cp437.h"

namespace support {

namespace {

// ANSI colour numbers (black, red, green, yellow, blue, magenta, cyan, white) as PC colours.
constexpr std::array<int, 8> kAnsiToPc = {0, 4, 2, 6, 1, 5, 3, 7};

// A default colour becomes light grey for text and black for background, as does an RGB colour
// that matches none of the 16 palette entries.
int PcColor(const VTermColor& color, bool foreground, bool bold, VTermState* state) {
  int ansi = -1;
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) {
    ansi = foreground ? 7 : 0;
  } else if (VTERM_COLOR_IS_INDEXED(&color)) {
    ansi = color.indexed.idx;
  } else {
    // An RGB colour: find the palette entry it came from.
    for (int i = 0; i < 16; ++i) {
      VTermColor entry;
      vterm_state_get_palette_color(state, i, &entry);
      if (entry.rgb.red == color.rgb.red && entry.rgb.green == color.rgb.green &&
          entry.rgb.blue == color.rgb.blue) {
        ansi = i;
        break;
      }
    }
    if (ansi < 0) ansi = foreground ? 7 : 0;
  }
  // ANSI and PC order red and blue differently: index 1 gives 4, and index 9 gives 4 + 8 = 12.
  const int pc = kAnsiToPc[ansi & 7] + (ansi >= 8 ? 8 : 0);
  // The door's ESC[1;3Xm: bold selects the bright half of the palette.
  if (foreground && bold && pc < 8) return pc + 8;
  // A background keeps only three bits, so bright red, 12, reads as 4.
  return foreground ? (pc & 0x0F) : (pc & 0x07);
}

// A cell never written holds 0 and reads as a blank. A glyph without a place in the code page
// becomes a question mark.
std::uint8_t FromGlyph(std::uint32_t cp) {
  if (cp == 0) return ' ';
  if (cp >= 0x20 && cp < 0x7F) return static_cast<std::uint8_t>(cp);
  for (std::size_t i = 0; i < std::size(pc::cp437_detail::kUpperHalf); ++i) {
    if (pc::cp437_detail::kUpperHalf[i] == cp) return static_cast<std::uint8_t>(0x80 + i);
  }
  for (std::size_t i = 1; i < std::size(pc::cp437_detail::kControlGlyphs); ++i) {
    if (pc::cp437_detail::kControlGlyphs[i] == cp) return static_cast<std::uint8_t>(i);
  }
  if (cp == pc::cp437_detail::kDeleteGlyph) return 0x7F;
  return '?';
}

}  // namespace

ScreenReader::ScreenReader(int rows, int columns) : rows_(rows), columns_(columns) {
  vt_ = vterm_new(rows, columns);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  vterm_screen_reset(screen_, 1);
}

// The screen belongs to the terminal and is freed with it.
ScreenReader::~ScreenReader() { vterm_free(vt_); }

void ScreenReader::Feed(std::string_view cp437) {
  // libvterm does not clear on a form feed: it gets the clear-screen and home sequences.
  std::string bytes;
  std::size_t from = 0;
  // Runs one step past the end so that the last piece is flushed too. For "AB\fC", i = 2 adds "AB"
  // and the clear sequence, and i = 4 adds "C".
  for (std::size_t i = 0; i <= cp437.size(); ++i) {
    if (i == cp437.size() || cp437[i] == '\f') {
      bytes += pc::Cp437ToUtf8(cp437.substr(from, i - from));
      if (i < cp437.size()) bytes += "\x1b[2J\x1b[H";
      from = i + 1;
    }
  }
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

std::uint8_t ScreenReader::Character(int column, int row) const {
  VTermScreenCell cell;
  // Zeroed first, so a cell libvterm does not fill in reads as a blank.
  std::memset(&cell, 0, sizeof cell);
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  return FromGlyph(cell.chars[0]);
}

std::string ScreenReader::Row(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) {
    text.push_back(static_cast<char>(Character(column, row)));
  }
  return text;
}

ScreenReader::CellColors ScreenReader::ColorsAt(int column, int row) const {
  VTermScreenCell cell;
  std::memset(&cell, 0, sizeof cell);
  vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
  VTermState* state = vterm_obtain_state(vt_);
  CellColors colors;
  colors.foreground = PcColor(cell.fg, true, cell.attrs.bold != 0, state);
  colors.background = PcColor(cell.bg, false, false, state);
  return colors;
}

int ScreenReader::Foreground(int column, int row) const { return ColorsAt(column, row).foreground; }

int ScreenReader::Background(int column, int row) const { return ColorsAt(column, row).background; }

int ScreenReader::CursorColumn() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

int ScreenReader::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

}  // namespace support
