#pragma once
// Interrupt 14h. With VOSTREL_FOSSIL=1 a resident FOSSIL driver answers (signature 1954h on
// function 04h) with its own buffers on the port's host line; without it the BIOS serial
// service answers through the UART, as on a PC with no FOSSIL loaded.

#include <array>
#include <cstdint>

#include "pc/registers.h"

namespace pc {

class HostLine;

class FossilDriver {
 public:
  // FOSSIL functions 00h to 0Ah on ports 0 to 3 (DX); lines[n] is port n's line, null for none.
  // The transmit and receive calls wait (through WaitForInterrupt) until the line takes or
  // brings a byte.
  void Int14(Registers& r, std::array<HostLine*, 4> lines);
  bool PortActive(int port) const { return port >= 0 && port < 4 && active_[port]; }
  std::uint8_t LastSpeedCode(int port) const { return speedCode_[port & 3]; }

 private:
  std::array<bool, 4> active_{};
  std::array<std::uint8_t, 4> speedCode_{};
};

// The BIOS serial service: functions 00h to 03h through the UART registers; anything else,
// function 04h included, comes back unchanged.
void BiosSerialService(Registers& r);

}  // namespace pc
