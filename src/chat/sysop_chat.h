#pragma once
// Sysop chat: the sysop at the local keyboard takes part with a record and window of his own.

#include <cstdint>

#include "pc/text.h"

namespace chat {

struct SysopChat {
  bool sysopChatOn = false;
  pc::Text<76> sysopLine;
  std::int16_t sysopColumn = 2;
  std::int16_t sysopSlot = 1;
  std::int16_t sysopRow = 1;
};

}  // namespace chat
