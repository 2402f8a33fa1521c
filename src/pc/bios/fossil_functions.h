#pragma once
// The FOSSIL driver's calls through interrupt 14h (AH = function, DX = FOSSIL port) and the
// words they answer with: one definition for the driver and for the door's client of it.

#include <cstdint>

namespace pc {

enum FossilFunction : std::uint8_t {
  kFossilSetSpeed = 0x00,
  kFossilTransmit = 0x01,
  kFossilReceive = 0x02,
  kFossilStatus = 0x03,
  kFossilInitialise = 0x04,
  kFossilDeinitialise = 0x05,
  kFossilSetDtr = 0x06,
  kFossilTimerInfo = 0x07,
  kFossilFlushOutput = 0x08,
  kFossilPurgeOutput = 0x09,
  kFossilPurgeInput = 0x0A,
};
inline constexpr std::uint8_t kFossilHighestFunction = kFossilPurgeInput;

// Function 03h's status word: AH in the high byte, AL in the low one.
enum FossilStatusBits : std::uint16_t {
  kFossilStatusDataReady = 0x0100,
  kFossilStatusTransmitHoldingEmpty = 0x2000,
  kFossilStatusTransmitterEmpty = 0x4000,
  kFossilStatusAlwaysSet = 0x0008,
  kFossilStatusCarrier = 0x0080,
  kFossilStatusTimedOut = 0x8000,  // a call that waits gave up
};

// What function 04h answers in AX when a FOSSIL driver is there.
inline constexpr std::uint16_t kFossilSignature = 0x1954;

}  // namespace pc
