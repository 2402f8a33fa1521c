#pragma once
// Keys from the caller and the local keyboard merged into one stream; the key wait watches the
// carrier, refreshes the status line, runs the sysop's ALT-key handlers and arrow keys.

#include <cstdint>

namespace terminal {

// Work that goes on while a key is awaited (the chat's liveness beat, set by the chat): run at
// every pass of the wait, and the clock time (ms) of its next work, UINT64_MAX for none; the
// wait sleeps no longer than until then.
struct KeyWaitDuty {
  void (*run)() = nullptr;
  std::uint64_t (*dueMs)() = nullptr;
};
extern KeyWaitDuty keyWaitDuty;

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
