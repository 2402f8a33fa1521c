#pragma once
// The participant's line editor, as the main loop keeps it.

#include <cstdint>

#include "chat/own_lines.h"
#include "pc/text.h"

namespace chat {

struct Editor {
  pc::Text<80> inputLine;
  std::int16_t cursorColumn = 2;
  std::int16_t cursorRow = 1;
  std::int16_t ownSlot = 1;
  std::int16_t pollCounter = 1;
  std::int16_t statusTurns = 0;        // turns since the status line was last brought up to date
  std::uint64_t turnsCountedToMs = 0;  // the clock time up to which the turns are counted
  OwnLines ownLines;
  // The caller's key (ChatDoor::CallerKeyMs) after which the idle warning was shown.
  std::uint64_t idleWarnedAfterKeyMs = UINT64_MAX;
  bool leaveRequested = false;
};

}  // namespace chat
