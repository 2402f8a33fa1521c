#pragma once
// A test's side of a host line: text offered to the line, and all the line holds for the
// program taken at once.

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/host/host_line.h"

namespace support {

inline std::size_t SendText(pc::HostLine& line, std::string_view text) {
  return line.Send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

inline std::string ReceiveAll(pc::HostLine& line) {
  std::string got;
  std::uint8_t chunk[256];
  while (line.HasInput()) {
    const std::size_t n = line.Receive(chunk, sizeof chunk);
    if (n == 0) break;
    got.append(reinterpret_cast<const char*>(chunk), n);
  }
  return got;
}

}  // namespace support
