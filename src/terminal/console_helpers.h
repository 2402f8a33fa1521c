#pragma once
// Upper-casing with the code page 437 letters the program knows, the display adapter query,
// and the buffer that holds a copy of the local screen.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace terminal {

char UpperCaseChar(char c);
std::string UpperCase(std::string_view text);

bool HasEgaOrBetter();
int DisplayAdapterType();  // 0 mono, 1 CGA class, 2 EGA+ mono display, 3 EGA+ colour display
int CharacterHeight();
std::uint16_t VideoSegment();

// The 4000-byte copy of the text page; reserved at program start.
void ReserveScreenSaveBuffer();
std::array<std::uint8_t, 4000>* ScreenSaveBuffer();

}  // namespace terminal
