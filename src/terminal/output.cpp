#include "terminal/output.h"

#include <algorithm>

#include "door/door_session.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/classic/ports.h"
#include "pc/classic/system.h"
#include "terminal/screen_update.h"

namespace door {

using terminal::CallerScreen;

namespace {

constexpr char kFormFeed = 12;
constexpr std::int16_t kLinesPerPage = 24;  // the count starts at 1: a pause every 23 lines

}  // namespace

void DoorSession::SendToCaller(std::string_view text) {
  for (const char c : text) SendCharToCaller(c);
}

void DoorSession::SendCharToCaller(char c) { screenSync_.Put(c); }

// A byte the port takes (none in a local call). Before the way out the port's own wait for room
// applies.
bool DoorSession::SendToPort(char c) { return !port_ || (AwaitRoom() && port_->Send(c)); }

// On the way out a byte waits for room only while the way out's time for the line lasts, and
// the wait is taken off it.
bool DoorSession::AwaitRoom() {
  if (!wayOutLineMs_ || port_->HasRoom()) return true;
  const std::uint32_t leftMs = *wayOutLineMs_;
  const std::uint64_t startMs = pc::ClockMs();
  std::uint64_t waitedMs = 0;
  bool room = false;
  while (!room && waitedMs < leftMs && !pc::WaitsCutShort()) {
    pc::WaitForInterrupt();
    room = port_->HasRoom();
    waitedMs = pc::ClockMs() - startMs;
  }
  *wayOutLineMs_ = static_cast<std::uint32_t>(leftMs - std::min<std::uint64_t>(waitedMs, leftMs));
  return room;
}

std::uint32_t DoorSession::LineWaitLeftMs() const { return wayOutLineMs_.value_or(kWayOutLineMs); }

void DoorSession::KeepScreenAsState() {
  if (doorState.localMode) return;
  screenSync_.Keep(pc::PortSpeedBps(doorState.comPort));
}

void DoorSession::UpdateCallerScreen(ScreenUpdate scope) { screenSync_.Update(scope); }

void DoorSession::EndScreenAsState() { screenSync_.End(); }

void DoorSession::DropScreenState() { screenSync_.Drop(); }

bool DoorSession::CallerScreenBehind() const { return screenSync_.Behind(); }

bool DoorSession::LineHasRoom() { return screenSync_.LineHasRoom(); }

std::uint32_t DoorSession::LineRoomWaitMs() const { return screenSync_.LineRoomWaitMs(); }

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
  // Nothing is sent when the caller's colours would stay as they are.
  const std::uint16_t parameters[2] = {static_cast<std::uint16_t>(color >= 8 ? 1 : 0),
                                       terminal::AnsiForeground(color)};
  if (screenSync_.OutputModel().SgrChangesNothing(parameters, 2)) return;
  SendToCaller(terminal::ForegroundSequence(color));
}

void DoorSession::SetBackground(int color) {
  if (color >= 8) color -= 8;
  SetLocalBackground(color);
  if (doorState.localMode) return;
  const std::uint16_t code = terminal::AnsiBackground(color);
  if (screenSync_.OutputModel().SgrChangesNothing(&code, 1)) return;
  SendToCaller(terminal::BackgroundSequence(color));
}

void DoorSession::MoveCursor(int column, int row) {
  pc::GotoXY(column, row);
  if (doorState.localMode) return;
  const CallerScreen& screen = screenSync_.OutputModel();
  if (screen.CursorKnown() && screen.CursorColumn() == column && screen.CursorRow() == row) return;
  SendToCaller(terminal::AbsoluteMove(column, row));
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
