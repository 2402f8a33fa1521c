#include "pc/scan_codes.h"

#include <string_view>

namespace pc {

namespace {

// The letter rows of the keyboard, with the scan code of each row's first key.
struct Row {
  std::string_view letters;
  std::uint8_t firstScanCode;
};
constexpr Row kRows[] = {{"QWERTYUIOP", 16}, {"ASDFGHJKL", 30}, {"ZXCVBNM", 44}};

}  // namespace

std::uint8_t AltScanCode(char letter) {
  const char upper =
      (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
  for (const Row& row : kRows) {
    const std::size_t at = row.letters.find(upper);
    if (at != std::string_view::npos && upper != '\0') {
      return static_cast<std::uint8_t>(row.firstScanCode + at);
    }
  }
  return 0;
}

char AltLetter(std::uint8_t scanCode) {
  for (const Row& row : kRows) {
    if (scanCode >= row.firstScanCode && scanCode < row.firstScanCode + row.letters.size()) {
      return row.letters[scanCode - row.firstScanCode];
    }
  }
  return '\0';
}

}  // namespace pc
