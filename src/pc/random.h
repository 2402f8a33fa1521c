#pragma once
// The pseudo-random generator of the classic units: a 32-bit linear congruential generator.

#include <cstdint>

namespace pc {

struct RandomGenerator {
  std::uint32_t seed = 0;
  // 0 to below - 1 (0 when below is 0).
  std::uint16_t Next(std::uint16_t below) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<std::uint16_t>((static_cast<std::uint64_t>(seed) * below) >> 32);
  }
};

}  // namespace pc
