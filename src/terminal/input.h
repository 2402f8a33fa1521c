#pragma once
// Keys from the caller and the local keyboard merged into one stream; the key wait watches the
// carrier, refreshes the status line, runs the sysop's ALT-key handlers and arrow keys.

#include <cstdint>

namespace terminal {

bool KeyAvailable();
char GetKey();
char WaitKey();
bool ReadCallerChar(char& c);
void DispatchSysopKey(std::uint8_t& scanCode);

}  // namespace terminal
