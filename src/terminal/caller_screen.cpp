/*
 * Follows a terminal's output byte by byte and keeps a picture of it in which cells, cursor and
 * colours are each either known or marked unknown. Feed sends printable bytes to Print and the
 * bytes of an escape sequence to EscapeByte, which gathers parameters until a final byte passes
 * them to ApplyCsi. Where terminals may differ, knowledge is dropped rather than guessed.
 * Followable judges a byte before it is fed and changes nothing, so its cases have to be kept in
 * step with those of Feed and ApplyCsi.
 */
#include "terminal/caller_screen.h"

#include <algorithm>

namespace terminal {

namespace {

constexpr char kEsc = 27;
constexpr char kFormFeed = 12;
constexpr char kBell = 7;

// ANSI colour numbers (black, red, green, yellow, blue, magenta, cyan, white) as PC colours.
constexpr std::array<std::uint8_t, 8> kAnsiToPc = {0, 4, 2, 6, 1, 5, 3, 7};

bool IsCsiFinal(char c) { return c >= 0x40 && c <= 0x7E; }

// Select graphic rendition parameters the model follows.
bool KnownSgr(std::uint16_t p) {
  return p == 0 || p == 1 || p == 22 || (p >= 30 && p <= 37) || p == 39 || (p >= 40 && p <= 47) ||
         p == 49;
}

}  // namespace

// An unknown cell matches nothing, not even another unknown cell. Two blanks on background 0 match
// even with foregrounds 7 and 12.
bool SameLook(const ScreenCell& a, const ScreenCell& b) {
  if (!a.known || !b.known) return false;
  if (a.character != b.character || a.background != b.background) return false;
  return a.character == ' ' || a.foreground == b.foreground;
}

// A fore of 0 counts as ANSI 7, the default white, and bold adds 8: bold with fore 31 gives ANSI
// 1, PC colour 4, then 12.
std::uint8_t CallerScreen::PenForeground() const {
  const int ansi = pen_.fore != 0 ? pen_.fore - 30 : 7;
  return static_cast<std::uint8_t>(kAnsiToPc[static_cast<std::size_t>(ansi)] + (pen_.bold ? 8 : 0));
}

std::uint8_t CallerScreen::PenBackground() const {
  const int ansi = pen_.back != 0 ? pen_.back - 40 : 0;
  return kAnsiToPc[static_cast<std::size_t>(ansi)];
}

// The escape state is left alone, so EscapeByte ends the sequence itself before calling this. The
// pen keeps its old values, but only a rendition with a 0 or without parameters makes it known
// again.
void CallerScreen::Forget() {
  cursorKnown_ = false;
  wrapPending_ = false;
  pen_.known = false;
  ForgetCells();
}

// The copy includes the escape state and the parameters gathered so far, so a sequence begun in
// the other model can be finished in this one.
void CallerScreen::TakeStateOf(const CallerScreen& other) {
  const LastColumn kept = lastColumn_;
  *this = other;
  lastColumn_ = kept;
}

void CallerScreen::ForgetCells() {
  for (ScreenCell& cell : cells_) cell.known = false;
}

void CallerScreen::ClearCells() {
  // With unknown colours the cells become unknown too: they are blank, but on a background nobody
  // can name.
  const ScreenCell blank{' ', PenForeground(), PenBackground(), pen_.known};
  cells_.fill(blank);
}

bool CallerScreen::Followable(char c) const {
  if (escapeState_ == kAfterEsc) return c == '[';
  if (escapeState_ == kInCsi) {
    if ((c >= '0' && c <= '9') || c == ';') return true;
    if (!IsCsiFinal(c) || parameterOverflow_) return false;
    const int count = parameterCount_;
    // A parameter left out reads as 0, which the position check raises to 1, as ApplyCsi does.
    const auto parameter = [&](int i) { return i < count ? parameters_[i] : std::uint16_t{0}; };
    switch (c) {
      case 'H':
      case 'f':
        return std::max<int>(parameter(0), 1) <= kRows &&
               std::max<int>(parameter(1), 1) <= kColumns;
      case 'm':
        for (int i = 0; i < count; ++i) {
          if (!KnownSgr(parameters_[i])) return false;
        }
        return true;
      case 'A':
      case 'B':
      case 'C':
      case 'D':
        return CursorKnown();
      // Stricter than ApplyCsi: J and K are refused here although ApplyCsi handles both.
      default:
        return false;
    }
  }
  const auto byte = static_cast<unsigned char>(c);
  switch (c) {
    case kEsc:
    case kBell:
    case kFormFeed:
      return true;
    case '\r':
    case '\b':
      return !wrapPending_;
    case '\n':
      return CursorKnown() && row_ < kRows;
    default:
      break;
  }
  if (byte < 32 || byte == 127) return false;
  if (!cursorKnown_ || !pen_.known) return false;
  // A pending wrap on row 24 would leave the modelled rows, and Print would then lose the cursor.
  return !wrapPending_ || row_ < kRows;
}

void CallerScreen::Feed(char c) {
  // Tested first, so that a control character inside a sequence goes to EscapeByte and is not
  // acted on as a control.
  if (escapeState_ != kNoEscape) {
    EscapeByte(c);
    return;
  }
  const auto byte = static_cast<unsigned char>(c);
  switch (c) {
    case kEsc:
      escapeState_ = kAfterEsc;
      return;
    case kBell:
      return;
    case kFormFeed:
      // The BBS terminal's clear screen: blank in the colours set, the cursor home.
      cursorKnown_ = true;
      wrapPending_ = false;
      column_ = row_ = 1;
      ClearCells();
      return;
    case '\r':
      if (wrapPending_) {
        cursorKnown_ = wrapPending_ = false;  // some terminals have wrapped already
      } else if (cursorKnown_) {
        column_ = 1;
      }
      return;
    case '\b':
      if (wrapPending_) {
        cursorKnown_ = wrapPending_ = false;
      } else if (cursorKnown_ && column_ > 1) {
        --column_;
      }
      return;
    case '\n':
      // The column stays; only the row moves.
      if (CursorKnown() && row_ < kRows) {
        ++row_;
        return;
      }
      // It may scroll: nothing on the screen stays where it was.
      cursorKnown_ = wrapPending_ = false;
      ForgetCells();
      return;
    default:
      break;
  }
  if (byte < 32 || byte == 127) {
    // A control character the terminal may show or act on.
    cursorKnown_ = wrapPending_ = false;
    ForgetCells();
    return;
  }
  Print(byte);
}

void CallerScreen::Print(std::uint8_t c) {
  // The wrap is carried out late: a character in column 80 of row 5 leaves the cursor there, and
  // the next one lands in column 1 of row 6.
  if (wrapPending_) {
    wrapPending_ = false;
    if (row_ < kRows) {
      ++row_;
      column_ = 1;
    } else {
      cursorKnown_ = false;
    }
  }
  if (!cursorKnown_) {
    // A character at an unknown place may have overwritten any cell, so none can stay known.
    ForgetCells();
    return;
  }
  cells_[static_cast<std::size_t>(Index(column_, row_))] =
      ScreenCell{c, PenForeground(), PenBackground(), pen_.known};
  if (column_ < kColumns) {
    ++column_;
  } else if (lastColumn_ == LastColumn::WrapsOnNextCharacter) {
    wrapPending_ = true;
  } else {
    // The terminal may wrap now, on the next character, or not at all.
    cursorKnown_ = false;
  }
}

void CallerScreen::EscapeByte(char c) {
  if (escapeState_ == kAfterEsc) {
    if (c == '[') {
      escapeState_ = kInCsi;
      parameterCount_ = 0;
      parameterOverflow_ = false;
      return;
    }
    escapeState_ = kNoEscape;
    Forget();
    return;
  }
  const int maxParameters = static_cast<int>(parameters_.size());
  if (c >= '0' && c <= '9') {
    // A count of 0 means that no parameter was given at all; the first digit opens parameter one.
    if (parameterCount_ == 0) {
      parameterCount_ = 1;
      parameters_[0] = 0;
    }
    std::uint16_t& p = parameters_[static_cast<std::size_t>(parameterCount_ - 1)];
    // The cap keeps a long run of digits within 16 bits; the sum before it is at most 99999.
    p = static_cast<std::uint16_t>(std::min(9999, p * 10 + (c - '0')));
  } else if (c == ';') {
    // A leading semicolon stands for an empty first parameter: ";5" becomes 0 and 5.
    if (parameterCount_ == 0) {
      parameterCount_ = 1;
      parameters_[0] = 0;
    }
    if (parameterCount_ < maxParameters) {
      parameters_[parameterCount_++] = 0;
    } else {
      // A fifth parameter has no slot. The sequence is still read to its final byte, where
      // ApplyCsi forgets everything.
      parameterOverflow_ = true;
    }
  } else if (IsCsiFinal(c)) {
    escapeState_ = kNoEscape;
    ApplyCsi(c);
  } else if (c >= 0x20 && c <= 0x3F) {
    parameterOverflow_ = true;  // private or intermediate bytes: not followed
  } else {
    escapeState_ = kNoEscape;
    Forget();
  }
}

void CallerScreen::ApplyCsi(char final) {
  const int count = parameterCount_;
  if (parameterOverflow_) {
    Forget();
    return;
  }
  const auto parameter = [&](int i) { return i < count ? parameters_[i] : std::uint16_t{0}; };
  switch (final) {
    case 'H':
    case 'f': {
      const int row = std::max<int>(parameter(0), 1);
      const int column = std::max<int>(parameter(1), 1);
      wrapPending_ = false;
      // A position outside the 80 x 24 model is not clamped: row 30 makes the cursor unknown and
      // sets row_ and column_ to 0, while the cells stay known.
      cursorKnown_ = row <= kRows && column <= kColumns;
      row_ = cursorKnown_ ? row : 0;
      column_ = cursorKnown_ ? column : 0;
      return;
    }
    case 'm':
      ApplySgr(pen_, parameters_.data(), count);
      return;
    case 'A':
    case 'B':
    case 'C':
    case 'D': {
      // A relative move needs a sure starting point, and a pending wrap is none: the cursor may be
      // in column 80 or already on the next row.
      if (!CursorKnown()) {
        cursorKnown_ = wrapPending_ = false;
        return;
      }
      // A count of 0 or none moves by one. Moves stop at the edge: C with 5 from column 78 ends in
      // column 80.
      const int n = std::max<int>(parameter(0), 1);
      if (final == 'A') row_ = std::max(row_ - n, 1);
      if (final == 'B') row_ = std::min(row_ + n, kRows);
      if (final == 'C') column_ = std::min(column_ + n, kColumns);
      if (final == 'D') column_ = std::max(column_ - n, 1);
      return;
    }
    case 'J':
      // Erasing the display leaves the colours; some terminals home the cursor, others not.
      cursorKnown_ = wrapPending_ = false;
      ForgetCells();
      return;
    case 'K':
      // Erasing to the end of the line moves nothing. Terminals blank the cells in the
      // background set or in their default one, which look the same while the background is
      // black; anything else is not followed.
      if (parameter(0) == 0 && CursorKnown()) {
        const ScreenCell blank{' ', PenForeground(), PenBackground(),
                               pen_.known && PenBackground() == 0};
        for (int column = column_; column <= kColumns; ++column) {
          cells_[static_cast<std::size_t>(Index(column, row_))] = blank;
        }
      } else {
        // Other forms of K, or an unknown cursor, leave open which cells were erased; the cursor
        // itself has not moved, so its state is kept.
        ForgetCells();
      }
      return;
    default:
      Forget();
      return;
  }
}

// Select graphic rendition as a terminal applies it; a parameter it does not know makes the
// colours unknown.
void CallerScreen::ApplySgr(Pen& pen, const std::uint16_t* parameters, int count) {
  bool known = pen.known;
  const auto reset = [&] {
    pen.bold = false;
    pen.fore = 0;
    pen.back = 0;
    known = true;
  };
  // An empty list acts as a single 0.
  if (count == 0) reset();
  for (int i = 0; i < count; ++i) {
    const std::uint16_t p = parameters[i];
    if (p == 0) {
      reset();
    } else if (p == 1) {
      pen.bold = true;
    } else if (p == 22) {
      pen.bold = false;
    } else if (p >= 30 && p <= 37) {
      pen.fore = static_cast<std::uint8_t>(p);
    } else if (p == 39) {
      pen.fore = 0;
    } else if (p >= 40 && p <= 47) {
      pen.back = static_cast<std::uint8_t>(p);
    } else if (p == 49) {
      pen.back = 0;
    } else {
      // Later parameters still apply, and a later reset makes the colours known again: 5 then 0
      // ends known, 0 then 5 ends unknown.
      known = false;
    }
  }
  pen.known = known;
}

// Tries the rendition on a copy of the pen and compares the stored codes, not the visible colours:
// 37 on a default foreground counts as a change, though PenForeground gives 7 for both.
bool CallerScreen::SgrChangesNothing(const std::uint16_t* parameters, int count) const {
  if (!pen_.known) return false;
  Pen next = pen_;
  ApplySgr(next, parameters, count);
  return next.known && next.bold == pen_.bold && next.fore == pen_.fore && next.back == pen_.back;
}

}  // namespace terminal
