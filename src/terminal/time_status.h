#pragma once
// The caller's time limit, the sysop's status line on row 25 and the sysop key screen.

#include <cstdint>

namespace terminal {

struct Elapsed {
  std::int32_t hours = 0, minutes = 0, seconds = 0;
};

Elapsed ElapsedTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                    std::uint16_t startHour, std::uint16_t startMinute, std::uint16_t startSecond);
std::int16_t MinutesLeft();
void UpdateStatusLine();
void ShowSysopKeys();
void HideCursor();
void ShowCursor();
void SaveScreen();
void RestoreScreen();

}  // namespace terminal
