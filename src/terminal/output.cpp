#include "terminal/output.h"

#include <array>

#include "comm/port.h"
#include "door/door_state.h"
#include "pc/devices/console.h"
#include "terminal/input.h"

namespace terminal {

namespace {

constexpr char kEsc = 27;
constexpr char kFormFeed = 12;
constexpr std::uint8_t kNoColorSent = 99;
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

}  // namespace

void SendToCaller(std::string_view text) {
  for (const char c : text) comm::SendChar(c);
}

void SendCharToCaller(char c) { comm::SendChar(c); }

void WriteBoth(std::string_view text) {
  if (!door::doorState.localMode) SendToCaller(text);
  pc::Write(text);
}

void WriteLineBoth(std::string_view text) {
  if (!door::doorState.localMode) {
    SendToCaller(text);
    SendToCaller("\r\n");
  }
  pc::WriteLine(text);
  door::DoorState& s = door::doorState;
  ++s.moreLineCount;
  if (s.moreLineCount == kLinesPerPage) {
    s.moreLineCount = 1;
    if (s.morePrompt) MorePause();
  }
}

void MorePause() {
  WriteBoth("<More>");
  GetKey();
  WriteBoth("\b\b\b\b\b\b");
  // Locally the prompt is blanked out; the caller's next text overwrites it there.
  pc::Write("      \b\b\b\b\b\b");
}

void ClearBoth() {
  if (!door::doorState.localMode) SendCharToCaller(kFormFeed);
  pc::ClrScr();
  door::doorState.moreLineCount = 1;
  door::doorState.lastColorSent = kNoColorSent;
}

void SetForeground(int color) {
  door::DoorState& s = door::doorState;
  if (s.skipSameColor && color == s.lastColorSent) return;
  s.lastColorSent = static_cast<std::uint8_t>(color);
  SetLocalForeground(color);
  if (s.localMode) return;
  const int code = kForegroundCodes[static_cast<std::size_t>(color) & 0x0F];
  if (code < 100) {
    SendToCaller(Csi("0;" + std::to_string(code) + "m"));
  } else {
    SendToCaller(Csi("1;" + std::to_string(code - 100) + "m"));
  }
}

void SetBackground(int color) {
  if (color >= 8) color -= 8;
  SetLocalBackground(color);
  if (door::doorState.localMode) return;
  SendToCaller(Csi(std::to_string(kBackgroundCodes[static_cast<std::size_t>(color) & 0x07]) + "m"));
}

void MoveCursor(int column, int row) {
  pc::GotoXY(column, row);
  if (door::doorState.localMode) return;
  SendToCaller(Csi(std::to_string(row) + ";" + std::to_string(column) + "f"));
}

void SetLocalForeground(int color) {
  pc::TextColor(color);
  door::doorState.curFore = static_cast<std::int16_t>(color);
}

void SetLocalBackground(int color) {
  pc::TextBackground(color);
  door::doorState.curBack = static_cast<std::int16_t>(color);
}

std::string NumberText(std::int32_t value) { return std::to_string(value); }

}  // namespace terminal
