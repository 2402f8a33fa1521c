#pragma once
// The main loop and the participant's line editor.

#include <cstdint>

#include "pc/text.h"

namespace chat {

struct Editor {
  pc::Text<80> inputLine;
  std::int16_t cursorColumn = 2;
  std::int16_t cursorRow = 1;
  std::int16_t ownSlot = 1;
  std::int16_t pollCounter = 1;
  std::int16_t statusTurns = 0;  // turns since the status line was last brought up to date
  bool leaveRequested = false;
};

extern Editor editor;

// Runs until the participant leaves.
void ChatLoop();
// The start of the loop, and one turn of it (for tests that drive the loop step by step).
void StartChatLoop();
void ChatTurn();
// The participant's editor for one accepted key.
void ParticipantKey(char key);
// Puts the cursor at the typing position.
void ReturnToTypingPosition();

}  // namespace chat
