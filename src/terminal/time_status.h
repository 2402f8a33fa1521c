#pragma once
// The caller's time limit, the sysop's status line on row 25 and the sysop key screen.

#include <cstdint>

#include "pc/text.h"

namespace terminal {

struct StatusState {
  // The program's title in the status line; the chat sets it at start.
  pc::Text<60> programTitle = pc::Text<60>("Vostrel V2.0");
  // The cursor that SaveScreen remembers for RestoreScreen.
  int savedCursorColumn = 1, savedCursorRow = 1;
};

extern StatusState statusState;

struct Elapsed {
  std::int32_t hours = 0, minutes = 0, seconds = 0;
};

Elapsed ElapsedTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                    std::uint16_t startHour, std::uint16_t startMinute, std::uint16_t startSecond);
std::int16_t MinutesLeft();
// Draws the status line; ends the program when the time is up.
void UpdateStatusLine();
// The sysop key screen; waits for a local key and puts the screen back.
void ShowSysopKeys();
void HideCursor();
void ShowCursor();
// Keep and put back the 80 x 25 text page and the cursor position.
void SaveScreen();
void RestoreScreen();

}  // namespace terminal
