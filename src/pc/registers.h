/*
 * Holds the 16-bit registers of a call as plain words, each zero until set; the byte halves are
 * not stored apart but cut out and put back by shifting and masking.
 */
#pragma once
// Processor registers for the BIOS and FOSSIL calls.

#include <cstdint>

namespace pc {

struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, es = 0, flags = 0;

  static constexpr std::uint8_t High(std::uint16_t r) { return static_cast<std::uint8_t>(r >> 8); }
  static constexpr std::uint8_t Low(std::uint16_t r) { return static_cast<std::uint8_t>(r & 0xFF); }
  static constexpr std::uint16_t Pair(std::uint8_t high, std::uint8_t low) {
    return static_cast<std::uint16_t>((high << 8) | low);
  }
  std::uint8_t ah() const { return High(ax); }
  std::uint8_t al() const { return Low(ax); }
  std::uint8_t bh() const { return High(bx); }
  std::uint8_t bl() const { return Low(bx); }
  std::uint8_t ch() const { return High(cx); }
  std::uint8_t cl() const { return Low(cx); }
  std::uint8_t dh() const { return High(dx); }
  std::uint8_t dl() const { return Low(dx); }
  // Each setter rebuilds the whole word, so the other half survives: with ax = 0x1234, SetAh(0x56)
  // pairs 0x56 with al() = 0x34 and leaves 0x5634.
  void SetAh(std::uint8_t v) { ax = Pair(v, al()); }
  void SetAl(std::uint8_t v) { ax = Pair(ah(), v); }
  void SetBh(std::uint8_t v) { bx = Pair(v, bl()); }
  void SetBl(std::uint8_t v) { bx = Pair(bh(), v); }
  void SetCh(std::uint8_t v) { cx = Pair(v, cl()); }
  void SetCl(std::uint8_t v) { cx = Pair(ch(), v); }
};

}  // namespace pc
