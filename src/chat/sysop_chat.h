#pragma once
// Sysop chat: the sysop at the local keyboard takes part with a record and window of his own.

#include <cstdint>

#include "chat/own_lines.h"
#include "pc/text.h"

namespace chat {

struct SysopChat {
  bool sysopChatOn = false;
  pc::Text<76> sysopLine;
  std::int16_t sysopColumn = 2;
  std::int16_t sysopSlot = 1;
  std::int16_t sysopRow = 1;
  OwnLines lines;                 // the sysop's lines on their way into his record
  bool waitingRecordDue = false;  // sysop chat has ended; the waiting record follows his lines
};

}  // namespace chat
