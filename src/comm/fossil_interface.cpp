#include "comm/fossil_interface.h"

#include "pc/classic/dos.h"
#include "pc/registers.h"

namespace comm {

namespace {

enum FossilFunction : std::uint8_t {
  kSetSpeed = 0x00,
  kTransmit = 0x01,
  kReceive = 0x02,
  kStatus = 0x03,
  kInitialise = 0x04,
  kDeinitialise = 0x05,
  kFlushOutput = 0x08,
};

enum FossilStatusBits : std::uint8_t {
  kDataReady = 0x01,  // in AH
  kCarrier = 0x80,    // in AL
};

constexpr std::uint16_t kFossilSignature = 0x1954;
// 8 data bits, no parity, 1 stop bit in the low five bits of the line setting.
constexpr std::uint8_t kLine8N1 = 0x03;

pc::Registers Call(std::uint8_t function, std::int16_t fossilPort, std::uint8_t al = 0) {
  pc::Registers r;
  r.ax = pc::Registers::Pair(function, al);
  r.dx = static_cast<std::uint16_t>(fossilPort);
  pc::Int14(r);
  return r;
}

}  // namespace

std::uint8_t FossilSpeedCode(std::uint16_t speedBps) {
  // Bits 7 to 5 select the speed; 000 is 19200, and every speed the table lacks falls to it.
  std::uint8_t speedBits = 0x00;
  switch (speedBps) {
    case 300:
      speedBits = 0x40;
      break;
    case 1200:
      speedBits = 0x80;
      break;
    case 2400:
      speedBits = 0xA0;
      break;
    case 4800:
      speedBits = 0xC0;
      break;
    case 9600:
      speedBits = 0xE0;
      break;
    default:
      break;
  }
  return static_cast<std::uint8_t>(speedBits | kLine8N1);
}

void FossilSetSpeed(std::int16_t fossilPort, std::uint16_t speedBps) {
  Call(kSetSpeed, fossilPort, FossilSpeedCode(speedBps));
}

void FossilSend(std::int16_t fossilPort, char c) {
  Call(kTransmit, fossilPort, static_cast<std::uint8_t>(c));
}

char FossilReceive(std::int16_t fossilPort) {
  // Function 02h waits for a character, so it is issued only when the status shows one.
  if (!FossilCharWaiting(fossilPort)) return 0;
  return static_cast<char>(Call(kReceive, fossilPort).al());
}

bool FossilCharWaiting(std::int16_t fossilPort) {
  return (Call(kStatus, fossilPort).ah() & kDataReady) != 0;
}

bool FossilCarrier(std::int16_t fossilPort) {
  return (Call(kStatus, fossilPort).al() & kCarrier) != 0;
}

bool FossilInit(std::int16_t fossilPort) {
  pc::Registers r;
  r.ax = pc::Registers::Pair(kInitialise, 0);
  r.bx = 0;
  r.dx = static_cast<std::uint16_t>(fossilPort);
  pc::Int14(r);
  return r.ax == kFossilSignature;
}

void FossilDeinit(std::int16_t fossilPort) { Call(kDeinitialise, fossilPort); }

void FossilFlush(std::int16_t fossilPort) { Call(kFlushOutput, fossilPort); }

}  // namespace comm
