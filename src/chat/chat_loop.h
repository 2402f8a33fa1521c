#pragma once
// The participant's line editor, as the main loop keeps it.

#include <cstdint>
#include <deque>

#include "pc/dos/files.h"
#include "pc/text.h"

namespace chat {

// The own lines on their way into the own record (own_lines.cpp). A slot switch tells the
// others that a line is finished; two switches between two of a reader's exchanges would lose a
// line there, so the record switches only once every reader has had time to read the last
// switch. What cannot go into the record yet waits here, in order.
struct OwnLines {
  std::deque<pc::Text<78>> held;  // finished lines the record does not show yet, oldest first
  pc::Text<78> typing;            // the line in progress, while it waits for a switch
  bool typingWaits = false;
  bool liveFinished = false;     // the record's live slot holds a finished line
  bool switched = false;         // the record has switched slots since the join
  std::uint64_t switchedMs = 0;  // when the last switch was seen in the file
  pc::FileCall switchWrite;      // the last switch's write, until it has landed
};

struct Editor {
  pc::Text<80> inputLine;
  std::int16_t cursorColumn = 2;
  std::int16_t cursorRow = 1;
  std::int16_t ownSlot = 1;
  std::int16_t pollCounter = 1;
  std::int16_t statusTurns = 0;        // turns since the status line was last brought up to date
  std::uint64_t turnsCountedToMs = 0;  // the clock time up to which the turns are counted
  OwnLines ownLines;
  // The caller's key (DoorState::callerKeyMs) after which the idle warning was shown.
  std::uint64_t idleWarnedAfterKeyMs = UINT64_MAX;
  bool leaveRequested = false;
};

}  // namespace chat
