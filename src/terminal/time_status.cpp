#include "terminal/time_status.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "door/door_state.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/classic/log.h"
#include "pc/dos/program.h"
#include "pc/registers.h"
#include "terminal/console_helpers.h"
#include "terminal/output.h"

namespace terminal {

StatusState statusState;

namespace {

constexpr int kStatusTimeColumn = 61;
constexpr int kTitleCentreColumn = 40;
// Text on the status row stops short of column 80: writing the last cell of the screen would
// scroll the whole screen up.
constexpr int kLastStatusColumn = pc::kScreenColumns - 1;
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

// Writes text at a column of the status row, cut where the row ends.
void WriteStatusText(int column, std::string_view text) {
  pc::GotoXY(column, door::doorState.screenRows);
  const auto room = static_cast<std::size_t>(std::max(0, kLastStatusColumn - column + 1));
  pc::Write(text.substr(0, room));
}

}  // namespace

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

std::int16_t MinutesLeft() {
  const door::DoorState& s = door::doorState;
  const pc::TimeOfDay t = pc::GetTime();
  const Elapsed e =
      ElapsedTime(t.hour, t.minute, t.second, s.startHour, s.startMinute, s.startSecond);
  const std::int32_t left = s.timeLimitMinutes + s.timeAdjustMinutes - (e.hours * 60 + e.minutes);
  return static_cast<std::int16_t>(std::clamp<std::int32_t>(
      left, std::numeric_limits<std::int16_t>::min(), std::numeric_limits<std::int16_t>::max()));
}

void UpdateStatusLine() {
  door::DoorState& s = door::doorState;
  const int cursorColumn = pc::WhereX();
  const int cursorRow = pc::WhereY();
  HideCursor();
  pc::Window(1, 1, pc::kScreenColumns, s.screenRows);
  const std::int16_t fore = s.curFore;
  const std::int16_t back = s.curBack;
  SetLocalForeground(s.statusFore);
  SetLocalBackground(s.statusBack);

  if (s.statusRedraw) {
    pc::GotoXY(1, s.screenRows);
    pc::ClrEol();
    WriteStatusText(1, s.userFirstName.str() + " " + s.userLastName.str());
    const std::string title =
        statusState.programTitle.str() + " - Node " + NumberText(s.nodeNumber);
    WriteStatusText(kTitleCentreColumn - static_cast<int>(title.size() / 2), title);
    s.statusRedraw = false;
  }

  const pc::TimeOfDay t = pc::GetTime();
  const Elapsed e =
      ElapsedTime(t.hour, t.minute, t.second, s.startHour, s.startMinute, s.startSecond);
  const std::int32_t shownMinutes =
      s.timeLimitMinutes - 1 + s.timeAdjustMinutes - (e.hours * 60 + e.minutes);
  const std::int32_t shownSeconds = 60 - e.seconds;
  WriteStatusText(kStatusTimeColumn,
                  "Time left : " + NumberText(shownMinutes) + ":" + NumberText(shownSeconds) + " ");

  if (MinutesLeft() < s.minTimeLeft) {
    ShowCursor();
    // The run ends here: no page pause may stand between the caller and the end.
    s.morePrompt = false;
    WriteLineBoth("(*** Time limit exceeded ***)");
    pc::LogFault("(*** Time limit exceeded ***)");
    WriteLineBoth("");
    pc::Halt(0);
  }

  SetLocalForeground(fore);
  SetLocalBackground(back);
  pc::Window(1, 1, pc::kScreenColumns, s.screenRows - 1);
  pc::GotoXY(cursorColumn, cursorRow);
  ShowCursor();
}

void ShowSysopKeys() {
  door::DoorState& s = door::doorState;
  WriteLineBoth("");
  WriteLineBoth("Sysop using system, please stand-by....");
  SaveScreen();
  pc::ClrScr();
  const std::int16_t fore = s.curFore;
  const std::int16_t back = s.curBack;

  SetLocalForeground(kLightCyan);
  pc::Write("UP-ARR: ");
  SetLocalForeground(kLightGrey);
  pc::WriteLine("Time limit + 2");
  SetLocalForeground(kLightCyan);
  pc::Write("DN-ARR: ");
  SetLocalForeground(kLightGrey);
  pc::WriteLine("Time limit - 2");

  pc::GotoXY(1, kAnyKeyRow);
  SetLocalForeground(kLightGreen);
  pc::Write("- Any key to continue -");
  // Only the local keyboard answers; an extended key is taken whole.
  if (pc::ReadKey() == 0 && pc::KeyPressed()) pc::ReadKey();

  SetLocalForeground(fore);
  SetLocalBackground(back);
  RestoreScreen();
}

void HideCursor() { SetCursorShape(kCursorHiddenStart, 0); }

void ShowCursor() {
  const int height = CharacterHeight();
  SetCursorShape(static_cast<std::uint8_t>(height - 2), static_cast<std::uint8_t>(height - 1));
}

void SaveScreen() {
  statusState.savedCursorColumn = pc::WhereX();
  statusState.savedCursorRow = pc::WhereY();
  const std::uint8_t* video = pc::VideoMemory(VideoSegment());
  if (video == nullptr) return;
  std::memcpy(ScreenSaveBuffer()->data(), video, ScreenSaveBuffer()->size());
}

void RestoreScreen() {
  std::uint8_t* video = pc::VideoMemory(VideoSegment());
  if (video != nullptr) {
    std::memcpy(video, ScreenSaveBuffer()->data(), ScreenSaveBuffer()->size());
  }
  pc::GotoXY(statusState.savedCursorColumn, statusState.savedCursorRow);
}

}  // namespace terminal
