#include "terminal/output.h"

#include <algorithm>
#include <array>

#include "door/door_session.h"
#include "pc/classic/crt.h"

namespace door {

using terminal::CallerScreen;

namespace {

constexpr char kEsc = 27;
constexpr char kFormFeed = 12;
constexpr std::int16_t kLinesPerPage = 24;  // the count starts at 1: a pause every 23 lines

// ANSI colour codes by PC colour; above 100 means bold (the bright half of the palette).
constexpr std::array<int, 16> kForegroundCodes = {30,  34,  32,  36,  31,  35,  33,  37,
                                                  130, 134, 132, 136, 131, 135, 133, 137};
constexpr std::array<int, 8> kBackgroundCodes = {40, 44, 42, 46, 41, 45, 43, 47};

std::string Csi(std::string_view parameters) {
  std::string s(1, kEsc);
  s += '[';
  s += parameters;
  return s;
}

// The caller's screen is taken to be 80 columns wide with at least the 24 text rows the door
// uses; below them its height is not known, so a line feed there may scroll.
constexpr int kCallerColumns = 80;
constexpr int kCallerTextRows = 24;

enum EscapeState : std::uint8_t { kNoEscape = 0, kAfterEsc = 1, kInCsi = 2 };

void ForgetEverything(CallerScreen& screen) {
  screen.cursorKnown = false;
  screen.colorsKnown = false;
}

// Select graphic rendition as a terminal applies it; a parameter it does not know makes the
// colours unknown.
void ApplySgr(CallerScreen& screen, const std::uint16_t* parameters, int count) {
  bool known = screen.colorsKnown;
  const auto reset = [&] {
    screen.bold = false;
    screen.fore = 0;
    screen.back = 0;
    known = true;
  };
  if (count == 0) reset();
  for (int i = 0; i < count; ++i) {
    const std::uint16_t p = parameters[i];
    if (p == 0) {
      reset();
    } else if (p == 1) {
      screen.bold = true;
    } else if (p == 22) {
      screen.bold = false;
    } else if (p >= 30 && p <= 37) {
      screen.fore = static_cast<std::uint8_t>(p);
    } else if (p == 39) {
      screen.fore = 0;
    } else if (p >= 40 && p <= 47) {
      screen.back = static_cast<std::uint8_t>(p);
    } else if (p == 49) {
      screen.back = 0;
    } else {
      known = false;
    }
  }
  screen.colorsKnown = known;
}

void ApplyCsi(CallerScreen& screen, char final) {
  const int count = screen.parameterCount;
  if (screen.parameterOverflow) {
    ForgetEverything(screen);
    return;
  }
  switch (final) {
    case 'H':
    case 'f': {
      const int row = count >= 1 && screen.parameters[0] != 0 ? screen.parameters[0] : 1;
      const int column = count >= 2 && screen.parameters[1] != 0 ? screen.parameters[1] : 1;
      screen.cursorKnown = row <= kCallerTextRows && column <= kCallerColumns;
      screen.row = static_cast<std::uint8_t>(screen.cursorKnown ? row : 0);
      screen.column = static_cast<std::uint8_t>(screen.cursorKnown ? column : 0);
      return;
    }
    case 'm':
      ApplySgr(screen, screen.parameters, count);
      return;
    case 'J':
      // Erasing the display leaves the colours; some terminals home the cursor, others not.
      screen.cursorKnown = false;
      return;
    case 'K':
      return;  // erasing within the line moves nothing
    default:
      ForgetEverything(screen);
      return;
  }
}

void TrackEscape(CallerScreen& screen, char c) {
  if (screen.escapeState == kAfterEsc) {
    if (c == '[') {
      screen.escapeState = kInCsi;
      screen.parameterCount = 0;
      screen.parameterOverflow = false;
      return;
    }
    screen.escapeState = kNoEscape;
    ForgetEverything(screen);
    return;
  }
  constexpr int kMaxParameters = static_cast<int>(sizeof screen.parameters / sizeof(std::uint16_t));
  if (c >= '0' && c <= '9') {
    if (screen.parameterCount == 0) {
      screen.parameterCount = 1;
      screen.parameters[0] = 0;
    }
    std::uint16_t& p = screen.parameters[screen.parameterCount - 1];
    p = static_cast<std::uint16_t>(std::min(9999, p * 10 + (c - '0')));
  } else if (c == ';') {
    if (screen.parameterCount == 0) {
      screen.parameterCount = 1;
      screen.parameters[0] = 0;
    }
    if (screen.parameterCount < kMaxParameters) {
      screen.parameters[screen.parameterCount++] = 0;
    } else {
      screen.parameterOverflow = true;
    }
  } else if (c >= 0x40 && c <= 0x7E) {
    screen.escapeState = kNoEscape;
    ApplyCsi(screen, c);
  } else if (c >= 0x20 && c <= 0x3F) {
    screen.parameterOverflow = true;  // private or intermediate bytes: not followed
  } else {
    screen.escapeState = kNoEscape;
    ForgetEverything(screen);
  }
}

}  // namespace

// Follows one byte on its way to the caller.
void DoorSession::Track(char c) {
  CallerScreen& screen = doorState.callerScreen;
  if (screen.escapeState != kNoEscape) {
    TrackEscape(screen, c);
    return;
  }
  const auto byte = static_cast<unsigned char>(c);
  switch (byte) {
    case kEsc:
      screen.escapeState = kAfterEsc;
      return;
    case '\r':
      if (screen.cursorKnown) screen.column = 1;
      return;
    case '\n':
      if (screen.cursorKnown && screen.row < kCallerTextRows) {
        ++screen.row;
      } else {
        screen.cursorKnown = false;
      }
      return;
    case '\b':
      if (screen.cursorKnown && screen.column > 1) --screen.column;
      return;
    case 7:  // the bell moves nothing
      return;
    case kFormFeed:
      // The BBS terminal's clear screen: the cursor goes home, the colours stay.
      screen.cursorKnown = true;
      screen.column = 1;
      screen.row = 1;
      return;
    default:
      break;
  }
  if (byte < 32 || byte == 127) {
    screen.cursorKnown = false;
    return;
  }
  // A character in the last column leaves the cursor waiting to wrap, which a move to the same
  // cell would cancel: from there on the position counts as unknown.
  if (screen.cursorKnown && screen.column < kCallerColumns) {
    ++screen.column;
  } else {
    screen.cursorKnown = false;
  }
}

// True when the caller's colours are known and the rendition would leave them as they are.
bool DoorSession::SgrChangesNothing(const std::uint16_t* parameters, int count) const {
  const CallerScreen& now = doorState.callerScreen;
  if (!now.colorsKnown) return false;
  CallerScreen next = now;
  ApplySgr(next, parameters, count);
  return next.colorsKnown && next.bold == now.bold && next.fore == now.fore &&
         next.back == now.back;
}

void DoorSession::SendToCaller(std::string_view text) {
  for (const char c : text) SendCharToCaller(c);
}

void DoorSession::SendCharToCaller(char c) {
  Track(c);
  if (port_) port_->Send(c);
}

void DoorSession::WriteBoth(std::string_view text) {
  if (!doorState.localMode) SendToCaller(text);
  pc::Write(text);
}

void DoorSession::WriteLineBoth(std::string_view text) {
  if (!doorState.localMode) {
    SendToCaller(text);
    SendToCaller("\r\n");
  }
  pc::WriteLine(text);
  DoorState& s = doorState;
  ++s.moreLineCount;
  if (s.moreLineCount == kLinesPerPage) {
    s.moreLineCount = 1;
    if (s.morePrompt) MorePause();
  }
}

void DoorSession::MorePause() {
  WriteBoth("<More>");
  // A stop that comes while the prompt waits ends the wait; the stop goes on up.
  [[maybe_unused]] const std::optional<char> key = GetKey();
  WriteBoth("\b\b\b\b\b\b");
  // Locally the prompt is blanked out; the caller's next text overwrites it there.
  pc::Write("      \b\b\b\b\b\b");
}

void DoorSession::ClearBoth() {
  if (!doorState.localMode) SendCharToCaller(kFormFeed);
  pc::ClrScr();
  doorState.moreLineCount = 1;
  doorState.lastColorSent = kNoColorSent;
}

void DoorSession::SetForeground(int color) {
  DoorState& s = doorState;
  if (s.skipSameColor && color == s.lastColorSent) return;
  s.lastColorSent = static_cast<std::uint8_t>(color);
  SetLocalForeground(color);
  if (s.localMode) return;
  const int code = kForegroundCodes[static_cast<std::size_t>(color) & 0x0F];
  const auto attribute = static_cast<std::uint16_t>(code < 100 ? 0 : 1);
  const auto foreground = static_cast<std::uint16_t>(code < 100 ? code : code - 100);
  // Nothing is sent when the caller's colours would stay as they are.
  const std::uint16_t parameters[2] = {attribute, foreground};
  if (SgrChangesNothing(parameters, 2)) return;
  SendToCaller(Csi(std::to_string(attribute) + ";" + std::to_string(foreground) + "m"));
}

void DoorSession::SetBackground(int color) {
  if (color >= 8) color -= 8;
  SetLocalBackground(color);
  if (doorState.localMode) return;
  const auto code =
      static_cast<std::uint16_t>(kBackgroundCodes[static_cast<std::size_t>(color) & 0x07]);
  if (SgrChangesNothing(&code, 1)) return;
  SendToCaller(Csi(std::to_string(code) + "m"));
}

void DoorSession::MoveCursor(int column, int row) {
  pc::GotoXY(column, row);
  if (doorState.localMode) return;
  const CallerScreen& screen = doorState.callerScreen;
  if (screen.cursorKnown && screen.column == column && screen.row == row) return;
  SendToCaller(Csi(std::to_string(row) + ";" + std::to_string(column) + "f"));
}

void DoorSession::SetLocalForeground(int color) {
  pc::TextColor(color);
  doorState.curFore = static_cast<std::int16_t>(color);
}

void DoorSession::SetLocalBackground(int color) {
  pc::TextBackground(color);
  doorState.curBack = static_cast<std::int16_t>(color);
}

}  // namespace door

namespace terminal {

std::string NumberText(std::int32_t value) { return std::to_string(value); }

}  // namespace terminal
