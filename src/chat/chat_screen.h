#pragma once
// The split screen: one window per node stacked in one box of 80 columns, the window buffers,
// and the three drawing operations.

#include <array>
#include <cstdint>

#include "pc/text.h"

namespace chat {

struct ChatWindow {
  std::array<pc::Text<78>, 11> lines;  // 1 to 10
  std::array<pc::Text<78>, 11> shown;  // 1 to 10
  std::int16_t currentLine = 1;
  std::int16_t lastLiveSlot = 1;
  pc::Text<30> shownName;
  std::uint16_t shownChannel = 0;
  std::uint8_t headerColumns = 0;  // the header row's columns the header drawn last covers
  bool dirty = false;
};

}  // namespace chat
