#pragma once
// Where the PC's serial ports and its interrupt controller sit in the I/O space: the standard
// COM ports (I/O base and IRQ line; a line's vector is its IRQ plus 8) and the 8259's ports.

#include <array>
#include <cstdint>

namespace pc {

inline constexpr int kComPortCount = 4;
inline constexpr std::array<std::uint16_t, kComPortCount> kComBase = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr std::array<int, kComPortCount> kComIrq = {4, 3, 4, 3};
inline constexpr std::uint16_t kUartPortCount = 8;  // registers from the base on

inline constexpr std::uint16_t kPicCommandPort = 0x20;
inline constexpr std::uint16_t kPicMaskPort = 0x21;
inline constexpr std::uint8_t kPicEndOfInterrupt = 0x20;  // non-specific EOI at the command port
inline constexpr std::uint8_t kIrqVectorBase = 8;         // IRQ n raises vector n + 8

}  // namespace pc
