/*
 * Queues keys in order and hands them out bytewise, splitting extended keys across two TakeByte
 * calls.
 */
#include "pc/devices/keyboard.h"

#include <string_view>

namespace pc {

void Keyboard::PushKey(char character, std::uint8_t scanCode) {
  buffer_.push_back(Key{character, scanCode});
}

void Keyboard::PushText(std::string_view cp437) {
  for (const char c : cp437) PushKey(c);
}

char Keyboard::TakeByte() {
  if (pendingScan_ >= 0) {
    const char scan = static_cast<char>(pendingScan_);
    pendingScan_ = -1;
    return scan;
  }
  if (buffer_.empty()) return '\0';
  const Key key = buffer_.front();
  buffer_.pop_front();
  if (key.character == '\0') pendingScan_ = key.scanCode;
  return key.character;
}

void Keyboard::Clear() {
  buffer_.clear();
  // Otherwise the second half of a half-read extended key would come out as the next byte.
  pendingScan_ = -1;
}

}  // namespace pc
