#pragma once
// The door text device: a text output stream whose characters reach both sides through
// WriteBoth, one character text each, so that formatted output (numbers with a field width)
// goes to the caller and the local screen alike.

#include <cstddef>
#include <functional>
#include <string_view>

namespace terminal {

class DoorTextDevice {
 public:
  static constexpr std::size_t kBufferSize = 128;

  // Where the device's characters go (the door session's WriteBoth); set once.
  explicit DoorTextDevice(std::function<void(std::string_view)> output);
  // Prepares the device: closed, empty buffer.
  void Assign();
  void Open();  // for output

  // Every write ends with DoorTextOutput, so the text reaches both sides at once.
  void Write(std::string_view text);
  // The number right-aligned in a field of the given width (no padding for width 0).
  void WriteNumber(long value, int width = 0);

 private:
  void Put(char c);
  void DoorTextOutput();
  std::function<void(std::string_view)> output_;
  char buffer_[kBufferSize] = {};
  std::size_t used_ = 0;
  bool open_ = false;
};

}  // namespace terminal
