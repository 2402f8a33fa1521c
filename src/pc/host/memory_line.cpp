/*
 * Moves bytes through in-memory buffers: Receive consumes queued input oldest first, Send appends
 * output.
 */
#include "pc/host/memory_line.h"

#include <algorithm>

namespace pc {

std::size_t MemoryLine::Receive(std::uint8_t* data, std::size_t max) {
  // With 3 bytes queued and max 8, n is 3.
  const std::size_t n = std::min(max, input.size());
  std::copy_n(input.begin(), n, data);
  input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

std::size_t MemoryLine::Send(const std::uint8_t* data, std::size_t n) {
  // Refused bytes are not kept; the 0 reports that.
  if (stopped) return 0;
  sent.append(reinterpret_cast<const char*>(data), n);
  return n;
}

}  // namespace pc
