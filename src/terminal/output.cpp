#include "terminal/output.h"

#include <algorithm>
#include <array>

#include "door/door_session.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/classic/ports.h"
#include "pc/classic/system.h"
#include "terminal/screen_update.h"

namespace door {

using terminal::CallerScreen;

namespace {

constexpr char kBell = 7;
constexpr char kEsc = 27;
constexpr char kFormFeed = 12;
constexpr std::int16_t kLinesPerPage = 24;  // the count starts at 1: a pause every 23 lines

// While the transmit side holds more than about this long of output, the chat's screen changes
// are kept as state; what goes out then is the difference to the newest screen.
constexpr std::uint32_t kHoldMs = 20;
constexpr std::size_t kFewestHeldBytes = 4;
constexpr std::size_t kMostHeldBytes = 128;
// The fewest cells a piece of the difference carries, however little room is left.
constexpr int kFewestCellsAPiece = 2;

}  // namespace

void DoorSession::SendToCaller(std::string_view text) {
  for (const char c : text) SendCharToCaller(c);
}

// One byte to the line, followed on the model of what the caller's screen shows. A byte the
// port did not take (a stop cut the wait short, the way out's time for the line ran out)
// leaves that model unknown.
bool DoorSession::SendToLine(char c) {
  if (port_ && !(AwaitRoom() && port_->Send(c))) {
    shownScreen_.Forget();
    return false;
  }
  shownScreen_.Feed(c);
  return true;
}

// Before the way out the port's own wait for room applies. On the way out a byte waits for room
// only while the way out's time for the line lasts, and the wait is taken off it.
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

bool DoorSession::SendToLine(std::string_view bytes) {
  for (const char c : bytes) {
    if (!SendToLine(c)) return false;
  }
  return true;
}

void DoorSession::SendCharToCaller(char c) {
  if (!screenKept_ || !drawnFollowed_) {
    SendToLine(c);
    // A clear screen gives both models the same screen to go on from.
    if (screenKept_ && c == kFormFeed) FollowDrawing();
    return;
  }
  if (c == kBell) {
    // A bell rings after what was drawn before it.
    UpdateCallerScreen(ScreenUpdate::Whole);
    SendToLine(c);
    return;
  }
  if (!drawnScreen_.Followable(c)) {
    // What the model cannot follow goes out as it comes, after everything drawn before it,
    // until the next clear screen.
    UpdateCallerScreen(ScreenUpdate::Whole);
    SendToLine(heldEscape_);
    heldEscape_.clear();
    SendToLine(c);
    drawnFollowed_ = false;
    return;
  }
  if (c == kFormFeed) {
    SendToLine(c);
  } else if (c == kEsc || drawnScreen_.InEscape()) {
    heldEscape_ += c;
  }
  drawnScreen_.Feed(c);
  if (!drawnScreen_.InEscape()) heldEscape_.clear();
  screenSynced_ = false;
}

// The model of the door's drawing starts from what the caller's screen shows.
void DoorSession::FollowDrawing() {
  drawnScreen_.TakeStateOf(shownScreen_);
  drawnFollowed_ = true;
  screenSynced_ = true;
  heldEscape_.clear();
  placedColumn_ = drawnScreen_.CursorColumn();
  placedRow_ = drawnScreen_.CursorRow();
}

void DoorSession::KeepScreenAsState() {
  if (doorState.localMode) return;
  screenKept_ = true;
  FollowDrawing();
  lineBps_ = std::max<std::uint32_t>(pc::PortSpeedBps(doorState.comPort), 1);
  heldBytes_ = std::clamp<std::size_t>(std::size_t{lineBps_} / 10 * kHoldMs / 1000,
                                       kFewestHeldBytes, kMostHeldBytes);
}

void DoorSession::EndScreenAsState() {
  UpdateCallerScreen(ScreenUpdate::Whole);
  screenKept_ = false;
}

void DoorSession::DropScreenState() { screenKept_ = false; }

bool DoorSession::CallerScreenBehind() const {
  return screenKept_ && drawnFollowed_ && !screenSynced_;
}

bool DoorSession::LineHasRoom() { return !port_ || port_->OutputQueued() <= heldBytes_; }

std::uint32_t DoorSession::LineRoomWaitMs() const {
  // Half the bytes held, at ten bits a character.
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(heldBytes_ * 5000 / lineBps_));
}

// Brings the caller's screen to what the door has drawn: first the row the cursor is on (the
// caller's own echo), then the cursor where it was moved since it was last put there, then the
// other rows, nearest first, and last the cursor back where the door left it (the typing
// position), so that the caller's cursor rests there once the line is quiet. Within the room on
// the line, or whole; an update the room cuts short goes on at the next one.
void DoorSession::UpdateCallerScreen(ScreenUpdate scope) {
  if (!CallerScreenBehind()) return;
  std::size_t room = SIZE_MAX;
  if (scope == ScreenUpdate::WithinRoom) {
    const std::size_t queued = port_ ? port_->OutputQueued() : 0;
    if (queued > heldBytes_) return;
    room = 2 * heldBytes_ - queued;
  }
  const bool cursorKnown = drawnScreen_.CursorKnown();
  const int cursorRow = cursorKnown ? drawnScreen_.CursorRow() : 1;
  if (!SendRowDifference(cursorRow, room)) return;
  const bool cursorMoved = cursorKnown && (drawnScreen_.CursorColumn() != placedColumn_ ||
                                           drawnScreen_.CursorRow() != placedRow_);
  if (cursorMoved && !PlaceCursor()) return;
  for (int distance = 1; distance < CallerScreen::kRows; ++distance) {
    for (const int row : {cursorRow - distance, cursorRow + distance}) {
      if (row < 1 || row > CallerScreen::kRows) continue;
      if (!SendRowDifference(row, room)) return;
    }
  }
  // Nothing when the cursor stands there already.
  if (cursorKnown && !PlaceCursor()) return;
  // What is written in order from here is in the colours the door set last.
  if (scope == ScreenUpdate::Whole && !SendToLine(terminal::PenTo(shownScreen_, drawnScreen_))) {
    return;
  }
  screenSynced_ = true;
}

// The row's difference piece by piece, while there is room; false when the room ran out or the
// line took no more.
bool DoorSession::SendRowDifference(int row, std::size_t& room) {
  // Every piece settles at least one cell; more pieces than cells would mean the models
  // disagree, and the row is left as it is rather than sent again and again.
  for (int pieces = 0; pieces < CallerScreen::kColumns; ++pieces) {
    if (room == 0) return false;
    const int cells = room == SIZE_MAX ? CallerScreen::kColumns
                                       : std::max(kFewestCellsAPiece, static_cast<int>(room) - 10);
    const std::string piece = terminal::NextRowDifference(shownScreen_, drawnScreen_, row, cells);
    if (piece.empty()) return true;
    if (!SendToLine(piece)) return false;
    if (room != SIZE_MAX) room = piece.size() < room ? room - piece.size() : 0;
  }
  return true;
}

bool DoorSession::PlaceCursor() {
  const int column = drawnScreen_.CursorColumn();
  const int row = drawnScreen_.CursorRow();
  if (!SendToLine(terminal::CursorTo(shownScreen_, drawnScreen_, column, row))) return false;
  placedColumn_ = column;
  placedRow_ = row;
  return true;
}

// The model the door's next bytes go into: a cursor move or a colour it already has costs
// nothing.
const CallerScreen& DoorSession::OutputModel() const {
  return screenKept_ && drawnFollowed_ ? drawnScreen_ : shownScreen_;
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
  // Nothing is sent when the caller's colours would stay as they are.
  const std::uint16_t parameters[2] = {static_cast<std::uint16_t>(color >= 8 ? 1 : 0),
                                       terminal::AnsiForeground(color)};
  if (OutputModel().SgrChangesNothing(parameters, 2)) return;
  SendToCaller(terminal::ForegroundSequence(color));
}

void DoorSession::SetBackground(int color) {
  if (color >= 8) color -= 8;
  SetLocalBackground(color);
  if (doorState.localMode) return;
  const std::uint16_t code = terminal::AnsiBackground(color);
  if (OutputModel().SgrChangesNothing(&code, 1)) return;
  SendToCaller(terminal::BackgroundSequence(color));
}

void DoorSession::MoveCursor(int column, int row) {
  pc::GotoXY(column, row);
  if (doorState.localMode) return;
  const CallerScreen& screen = OutputModel();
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
