#pragma once
// Upper-casing with the code page 437 letters the program knows, and the display adapter query.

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

}  // namespace terminal
