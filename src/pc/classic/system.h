#pragma once
// The classic system unit's pseudo-random generator, on the current machine.

#include <cstdint>

namespace pc {

void Randomize();                           // seeds the generator from the clock
std::uint16_t Random(std::uint16_t below);  // 0 to below - 1 (0 when below is 0)
void RandSeed(std::uint32_t seed);

}  // namespace pc
