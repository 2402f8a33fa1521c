#pragma once
// The figure that now and then walks through a window without participant.

#include <cstdint>

namespace chat {

struct Figure {
  std::int16_t figureKind = 0;
  std::int16_t figureWindow = 0;
  std::int16_t figureColumn = 2;
  std::int16_t figureRow = 0;
};

}  // namespace chat
