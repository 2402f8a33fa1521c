#pragma once
// The BIOS key buffer of (character, scan code). Bytes are taken as the classic console unit's
// ReadKey gives them (pc/classic/crt.h): an extended key (character 0) reads as 0, then its scan
// code. The host
// terminal's keys are decoded into it (host_terminal.h); tests push keys directly.

#include <cstdint>
#include <deque>
#include <string_view>

#include "pc/scan_codes.h"

namespace pc {

class Keyboard {
 public:
  void PushKey(char character, std::uint8_t scanCode = 0);
  void PushExtended(std::uint8_t scanCode) { PushKey('\0', scanCode); }
  void PushExtended(ScanCode scanCode) { PushKey('\0', static_cast<std::uint8_t>(scanCode)); }
  void PushText(std::string_view cp437);  // each character as a key
  bool HasKey() const { return !buffer_.empty() || pendingScan_ >= 0; }
  // Takes one byte as ReadKey gives it; call only when HasKey.
  char TakeByte();
  void Clear();

 private:
  struct Key {
    char character;
    std::uint8_t scanCode;
  };
  std::deque<Key> buffer_;
  int pendingScan_ = -1;  // the scan code that follows an extended key's 0
};

}  // namespace pc
