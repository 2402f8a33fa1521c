#pragma once
// The time elapsed since the call began; the time limit, the status line on row 25 and the
// sysop key screen are the door session's (door/door_session.h).

#include <cstdint>

namespace terminal {

struct Elapsed {
  std::int32_t hours = 0, minutes = 0, seconds = 0;
};

Elapsed ElapsedTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                    std::uint16_t startHour, std::uint16_t startMinute, std::uint16_t startSecond);

}  // namespace terminal
