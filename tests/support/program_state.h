#pragma once
// Puts every module of the program back to its state at program start, for tests and fuzz
// targets that run one node after another in one process.

#include "chat/chat_config.h"
#include "chat/chat_file.h"
#include "chat/chat_loop.h"
#include "chat/chat_screen.h"
#include "chat/figure.h"
#include "chat/liveness.h"
#include "chat/sysop_chat.h"
#include "door/door_state.h"
#include "terminal/input.h"
#include "terminal/time_status.h"

namespace support {

inline void ResetProgramState() {
  chat::CloseChatFile();
  chat::chatProgram = {};
  chat::chatFile = {};
  chat::liveness = {};
  chat::chatScreen = {};
  chat::editor = {};
  chat::sysopChat = {};
  chat::figure = {};
  door::doorState = {};
  terminal::statusState = {};
  terminal::keyWaitDuty = {};
}

}  // namespace support
