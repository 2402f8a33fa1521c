#pragma once
// The door state that start-up leaves for a call of the given limit starting now, for tests and
// fuzz targets that drive the terminal layer without the whole start-up.

#include <cstdint>

#include "door/door_session.h"
#include "door/door_state.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"

namespace support {

inline void PrepareRunningDoor(door::DoorSession& session, bool localMode,
                               std::int16_t timeLimitMinutes) {
  door::DoorState& s = session.doorState;
  s.localMode = localMode;
  s.screenRows = 25;
  s.lastColorSent = door::kNoColorSent;
  s.morePrompt = true;
  s.moreLineCount = 1;
  s.minTimeLeft = 1;
  s.defaultFore = 7;
  s.statusFore = 0;
  s.statusBack = 7;
  s.statusRedraw = true;
  s.nodeNumber = 1;
  s.maxTimeMinutes = 999;
  s.timeLimitMinutes = timeLimitMinutes;
  s.userFirstName = "JOHN";
  s.userLastName = "SMITH";
  const pc::TimeOfDay now = pc::GetTime();
  s.startHour = now.hour;
  s.startMinute = now.minute;
  s.startSecond = now.second;
  pc::Window(1, 1, 80, 24);
}

}  // namespace support
