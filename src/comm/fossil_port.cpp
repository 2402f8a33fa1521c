#include "comm/fossil_port.h"

#include "pc/bios/fossil_functions.h"
#include "pc/classic/dos.h"
#include "pc/classic/ports.h"
#include "pc/classic/system.h"

namespace comm {

namespace {

// 8 data bits, no parity, 1 stop bit in the low five bits of the line setting.
constexpr std::uint8_t kLine8N1 = 0x03;

}  // namespace

std::uint8_t FossilSpeedCode(std::uint32_t speedBps) {
  // Bits 7 to 5 select the speed; 000 is 19200.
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

// Every other register is 0: function 04h so gets BX = 0.
pc::Registers FossilPort::Call(std::uint8_t function, std::uint8_t al) const {
  pc::Registers r;
  r.ax = pc::Registers::Pair(function, al);
  r.dx = static_cast<std::uint16_t>(fossilPort_);
  pc::Int14(r);
  return r;
}

bool FossilPort::Open(std::int16_t port) {
  if (PortSet()) Call(pc::kFossilDeinitialise);
  if (port < 1) {
    fossilPort_ = kNoFossilPort;
    return false;
  }
  fossilPort_ = static_cast<std::int16_t>(port - 1);
  return Call(pc::kFossilInitialise).ax == pc::kFossilSignature;
}

void FossilPort::SetSpeed(std::uint32_t speedBps) {
  if (PortSet()) Call(pc::kFossilSetSpeed, FossilSpeedCode(speedBps));
}

bool FossilPort::Send(char c) {
  if (!PortSet()) return true;
  // The driver waits for room itself; cut short, it answers with its time-out bit.
  return (Call(pc::kFossilTransmit, static_cast<std::uint8_t>(c)).ax & pc::kFossilStatusTimedOut) ==
         0;
}

std::size_t FossilPort::OutputQueued() {
  if (!PortSet()) return 0;
  // The driver tells only whether its buffer is empty; one that is not counts as full.
  return (Call(pc::kFossilStatus).ax & pc::kFossilStatusTransmitterEmpty) != 0 ? 0 : kOutputFull;
}

bool FossilPort::CharWaiting() {
  return PortSet() && (Call(pc::kFossilStatus).ax & pc::kFossilStatusDataReady) != 0;
}

char FossilPort::Receive() {
  // Function 02h waits for a character, so it is issued only when the status shows one.
  if (!CharWaiting()) return 0;
  return static_cast<char>(Call(pc::kFossilReceive).al());
}

bool FossilPort::Carrier() {
  return PortSet() && (Call(pc::kFossilStatus).ax & pc::kFossilStatusCarrier) != 0;
}

// A status of all zeroes answers for no port (a port the driver does not serve, or a line of
// the BIOS service with no carrier and no byte moving): nothing is waited for there.
bool FossilPort::HasRoom() {
  if (!PortSet()) return true;
  const std::uint16_t status = Call(pc::kFossilStatus).ax;
  return status == 0 || (status & pc::kFossilStatusTransmitHoldingEmpty) != 0;
}

void FossilPort::DrainFor(std::uint32_t mostMs) {
  if (!PortSet()) return;
  const std::uint64_t startMs = pc::ClockMs();
  for (;;) {
    const std::uint16_t status = Call(pc::kFossilStatus).ax;
    if (status == 0 || (status & pc::kFossilStatusTransmitterEmpty) != 0) return;
    if (pc::WaitsCutShort() || pc::ClockMs() - startMs >= mostMs) return;
    pc::WaitForInterrupt();
  }
}

void FossilPort::Close() {
  if (PortSet()) Call(pc::kFossilDeinitialise);
}

}  // namespace comm
