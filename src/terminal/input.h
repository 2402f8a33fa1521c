#pragma once
// Keys from the caller and the local keyboard merged into one stream; the key wait watches the
// carrier, refreshes the status line, runs the sysop's ALT-key handlers and arrow keys.

#include <cstdint>

namespace terminal {

bool KeyAvailable();
char GetKey();
// For a loop that polls: like GetKey, but false at once when no key waits (a key held back
// counts), and false once a wait pass has only served a sysop key (an ALT handler or an arrow)
// or has swallowed a key with nothing else waiting, so that the loop goes on instead of
// standing still until the next key.
bool PollKey(char& key);
char WaitKey();
bool ReadCallerChar(char& c);
void DispatchSysopKey(std::uint8_t& scanCode);

}  // namespace terminal
