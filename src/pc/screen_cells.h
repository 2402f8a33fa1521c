#pragma once
// The text screen's cells as the console keeps them (the video memory's layout) and the view
// of them that the host terminal mirrors: the console fills it, the host terminal reads it.

#include <cstdint>

namespace pc {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

// The text modes: colour 80 × 25 (CO80) and monochrome.
inline constexpr std::uint16_t kColorTextMode = 3;
inline constexpr std::uint16_t kMonoTextMode = 7;

struct Cell {
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;
};
static_assert(sizeof(Cell) == 2);

// What the host mirror needs of the console: all cells row by row from the top left, a count
// of the operations that may have changed them, and the cursor in screen coordinates from 1.
struct ScreenView {
  const Cell* cells = nullptr;
  std::uint64_t changes = 0;
  bool cursorVisible = false;
  int cursorColumn = 1;
  int cursorRow = 1;
};

}  // namespace pc
