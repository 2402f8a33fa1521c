#include "pc/scan_codes.h"

#include <string_view>

namespace pc {

std::uint8_t AltScanCode(char letter) {
  // The letter rows of the keyboard, with the scan code of each row's first key.
  struct Row {
    std::string_view letters;
    std::uint8_t firstScanCode;
  };
  static constexpr Row kRows[] = {{"QWERTYUIOP", 16}, {"ASDFGHJKL", 30}, {"ZXCVBNM", 44}};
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

}  // namespace pc
