/*
 * Collects text in a fixed buffer and passes it to the output callback one character at a time,
 * whenever the buffer fills and at the end of each write.
 */
#include "terminal/door_text.h"

#include <string>
#include <utility>

namespace terminal {

DoorTextDevice::DoorTextDevice(std::function<void(std::string_view)> output)
    : output_(std::move(output)) {}

void DoorTextDevice::Assign() {
  open_ = false;
  used_ = 0;
}

void DoorTextDevice::Open() {
  used_ = 0;
  open_ = true;
}

void DoorTextDevice::Write(std::string_view text) {
  // Like a text file that is not open, a closed device takes nothing.
  if (!open_) return;
  for (const char c : text) Put(c);
  DoorTextOutput();
}

void DoorTextDevice::WriteNumber(long value, int width) {
  std::string digits = std::to_string(value);
  // The sign counts towards the width: -5 in width 4 gets two spaces, while 12345 in width 3 goes
  // out uncut.
  if (width > 0 && digits.size() < static_cast<std::size_t>(width)) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
  }
  Write(digits);
}

void DoorTextDevice::Put(char c) {
  // Emptying a full buffer first keeps the index below kBufferSize, so longer text passes through
  // in order.
  if (used_ == kBufferSize) DoorTextOutput();
  buffer_[used_++] = c;
}

void DoorTextDevice::DoorTextOutput() {
  for (std::size_t i = 0; i < used_; ++i) {
    output_(std::string_view(&buffer_[i], 1));
  }
  used_ = 0;
}

}  // namespace terminal
