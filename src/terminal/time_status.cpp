/*
 * Works out how long the call has lasted and, from that and the time limit, the minutes left,
 * which it keeps on the bottom screen row. UpdateStatusLine takes the whole screen to reach that
 * row, then gives back the window above it, the cursor and the colours; when MinutesLeft falls
 * under the minimum it stops the run instead. ShowSysopKeys lays a key list over the local screen
 * between SaveScreen and RestoreScreen, which share one buffer.
 */
#include "terminal/time_status.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "door/door_session.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/classic/log.h"
#include "pc/registers.h"
#include "terminal/console_helpers.h"
#include "terminal/output.h"

namespace terminal {

namespace {

constexpr int kStatusTimeColumn = 61;
constexpr int kTitleCentreColumn = 40;
// Text on the status row stops short of column 80: writing the last cell of the screen would
// scroll the whole screen up.
constexpr int kLastStatusColumn = pc::kScreenColumns - 1;
// Bit 5 of the start line tells the BIOS to show no cursor at all.
constexpr std::uint8_t kCursorHiddenStart = 0x20;
constexpr int kLightCyan = 11;
constexpr int kLightGrey = 7;
constexpr int kLightGreen = 10;
constexpr int kAnyKeyRow = 20;

void SetCursorShape(std::uint8_t startLine, std::uint8_t endLine) {
  pc::Registers r;
  r.SetAh(0x01);
  r.SetCh(startLine);
  r.SetCl(endLine);
  pc::Int10(r);
}

}  // namespace

// Both times become seconds of the day and are subtracted. From 23:50:00 to 00:10:30 the hour 0
// counts as 24, so 87030 - 85800 = 1230 seconds: 0 hours, 20 minutes, 30 seconds. No date comes
// in, so whole days are not counted.
Elapsed ElapsedTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                    std::uint16_t startHour, std::uint16_t startMinute, std::uint16_t startSecond) {
  std::int32_t nowHour = hour;
  if (nowHour < startHour) nowHour += 24;  // the call passed midnight
  const std::int32_t now = nowHour * 3600 + minute * 60 + second;
  const std::int32_t start = startHour * 3600 + startMinute * 60 + startSecond;
  std::int32_t d = now - start;
  Elapsed e;
  e.hours = d >= 3600 ? d / 3600 : 0;
  d -= (d / 3600) * 3600;
  e.minutes = d >= 60 ? d / 60 : 0;
  d -= (d / 60) * 60;
  e.seconds = d;
  return e;
}

}  // namespace terminal

namespace door {

using terminal::CharacterHeight;
using terminal::Elapsed;
using terminal::ElapsedTime;
using terminal::NumberText;
using terminal::VideoSegment;

// Writes text at a column of the status row, cut where the row ends.
void DoorSession::WriteStatusText(int column, std::string_view text) {
  pc::GotoXY(column, doorState.screenRows);
  // From column 61 there is room for 79 - 61 + 1 = 19 characters; past the end it is 0, since a
  // negative count would turn into a huge size.
  const auto room = static_cast<std::size_t>(std::max(0, terminal::kLastStatusColumn - column + 1));
  pc::Write(text.substr(0, room));
}

std::int16_t DoorSession::MinutesLeft() {
  const DoorState& s = doorState;
  const pc::TimeOfDay t = pc::GetTime();
  const Elapsed e =
      ElapsedTime(t.hour, t.minute, t.second, s.startHour, s.startMinute, s.startSecond);
  // With a limit of 30, an adjustment of 2 and 0:12:40 elapsed, 20 minutes are left; a minute is
  // deducted once it is full.
  const std::int32_t left = s.timeLimitMinutes + s.timeAdjustMinutes - (e.hours * 60 + e.minutes);
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(
      left, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

void DoorSession::UpdateStatusLine() {
  DoorState& s = doorState;
  // Read before the writes below move the cursor. Both windows used here start at 1, 1, so the
  // position means the same cell when it is put back.
  const int cursorColumn = pc::WhereX();
  const int cursorRow = pc::WhereY();
  HideCursor();
  pc::Window(1, 1, pc::kScreenColumns, s.screenRows);
  const std::int16_t fore = s.curFore;
  const std::int16_t back = s.curBack;
  SetLocalForeground(s.statusFore);
  SetLocalBackground(s.statusBack);

  // Names and title are drawn on request alone; the time is written over its own columns on every
  // call.
  if (s.statusRedraw) {
    pc::GotoXY(1, s.screenRows);
    pc::ClrEol();
    WriteStatusText(1, s.userFirstName.str() + " " + s.userLastName.str());
    const std::string title = programTitle.str() + " - Node " + NumberText(s.nodeNumber);
    WriteStatusText(terminal::kTitleCentreColumn - static_cast<int>(title.size() / 2), title);
    s.statusRedraw = false;
  }

  const pc::TimeOfDay t = pc::GetTime();
  const Elapsed e =
      ElapsedTime(t.hour, t.minute, t.second, s.startHour, s.startMinute, s.startSecond);
  // One minute less, because its seconds are shown separately, counting down from 60: a limit of
  // 30 with 0:12:40 elapsed gives 17 and 20, the true rest.
  const std::int32_t shownMinutes =
      s.timeLimitMinutes - 1 + s.timeAdjustMinutes - (e.hours * 60 + e.minutes);
  const std::int32_t shownSeconds = 60 - e.seconds;
  WriteStatusText(terminal::kStatusTimeColumn,
                  "Time left : " + NumberText(shownMinutes) + ":" + NumberText(shownSeconds) + " ");

  if (MinutesLeft() < s.minTimeLeft) {
    ShowCursor();
    // The run ends here: no page pause may stand between the caller and the end.
    s.morePrompt = false;
    WriteLineBoth("(*** Time limit exceeded ***)");
    pc::LogStop("(*** Time limit exceeded ***)");
    WriteLineBoth("");
    RaiseStop(StopReason::TimeLimit);
    return;
  }

  SetLocalForeground(fore);
  SetLocalBackground(back);
  // Leaving out the last row keeps scrolling text off the status row.
  pc::Window(1, 1, pc::kScreenColumns, s.screenRows - 1);
  pc::GotoXY(cursorColumn, cursorRow);
  ShowCursor();
}

void DoorSession::ShowSysopKeys() {
  DoorState& s = doorState;
  WriteLineBoth("");
  WriteLineBoth("Sysop using system, please stand-by....");
  // Saved after the stand-by lines, so that they are still there when the picture returns, and
  // before the screen is cleared.
  SaveScreen();
  pc::ClrScr();
  const std::int16_t fore = s.curFore;
  const std::int16_t back = s.curBack;

  SetLocalForeground(terminal::kLightCyan);
  pc::Write("UP-ARR: ");
  SetLocalForeground(terminal::kLightGrey);
  pc::WriteLine("Time limit + 2");
  SetLocalForeground(terminal::kLightCyan);
  pc::Write("DN-ARR: ");
  SetLocalForeground(terminal::kLightGrey);
  pc::WriteLine("Time limit - 2");

  pc::GotoXY(1, terminal::kAnyKeyRow);
  SetLocalForeground(terminal::kLightGreen);
  pc::Write("- Any key to continue -");
  // Only the local keyboard answers; an extended key is taken whole.
  if (pc::ReadKey() == 0 && pc::KeyPressed()) pc::ReadKey();

  SetLocalForeground(fore);
  SetLocalBackground(back);
  RestoreScreen();
}

void DoorSession::HideCursor() { terminal::SetCursorShape(terminal::kCursorHiddenStart, 0); }

void DoorSession::ShowCursor() {
  const int height = CharacterHeight();
  terminal::SetCursorShape(static_cast<std::uint8_t>(height - 2),
                           static_cast<std::uint8_t>(height - 1));
}

// There is one buffer, so a second save before the restore replaces the first picture. Without
// video memory the cursor position alone is kept.
void DoorSession::SaveScreen() {
  savedCursorColumn_ = pc::WhereX();
  savedCursorRow_ = pc::WhereY();
  const std::uint8_t* video = pc::VideoMemory(VideoSegment());
  if (video == nullptr) return;
  std::memcpy(savedScreen_.data(), video, savedScreen_.size());
}

void DoorSession::RestoreScreen() {
  std::uint8_t* video = pc::VideoMemory(VideoSegment());
  if (video != nullptr) std::memcpy(video, savedScreen_.data(), savedScreen_.size());
  pc::GotoXY(savedCursorColumn_, savedCursorRow_);
}

}  // namespace door
