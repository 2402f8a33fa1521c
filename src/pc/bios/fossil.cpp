#include "pc/bios/fossil.h"

#include <algorithm>

#include "pc/bios/fossil_functions.h"
#include "pc/devices/clock.h"
#include "pc/devices/uart8250.h"
#include "pc/host/host_line.h"
#include "pc/machine.h"
#include "pc/port_map.h"

namespace pc {

namespace {

constexpr std::uint8_t kRevision = 5;

// Speeds of bits 7-5 of the line setting, FOSSIL numbering.
constexpr std::array<std::uint32_t, 8> kFossilSpeeds = {19200, 38400, 300,  600,
                                                        1200,  2400,  4800, 9600};

constexpr std::uint64_t kNever = UINT64_MAX;
// A line that takes nothing is offered the byte again after this long.
constexpr std::uint64_t kRefusedSendRetryNs = 1000000;

}  // namespace

std::uint16_t FossilDriver::PortStatus(int port, HostLine* line) const {
  std::uint16_t status = kFossilStatusAlwaysSet;
  const TransmitBuffer& b = transmit_[port];
  if (b.count < kTransmitBufferSize) status |= kFossilStatusTransmitHoldingEmpty;
  if (b.count == 0) status |= kFossilStatusTransmitterEmpty;
  if (line && line->HasInput()) status |= kFossilStatusDataReady;
  if (line && line->Carrier()) status |= kFossilStatusCarrier;
  return status;
}

std::uint64_t FossilDriver::CharacterTimeNs(int port) const {
  return 10ull * 1000000000 / std::max<std::uint32_t>(speedBps_[port], 1);
}

void FossilDriver::LockSpeed(int port, std::uint32_t speedBps) {
  if (port < 0 || port > 3) return;
  lockedBps_[port] = speedBps;
  if (speedBps != 0) speedBps_[port] = speedBps;
}

void FossilDriver::Service(std::uint64_t nowNs, std::array<HostLine*, 4> lines) {
  for (std::size_t port = 0; port < transmit_.size(); ++port) {
    TransmitBuffer& b = transmit_[port];
    // Every byte sent by now reaches the line, each at its own time: a late call catches up.
    while (b.count > 0 && b.headSentNs <= nowNs) {
      HostLine* line = lines[port];
      if (line && line->Send(&b.bytes[b.first], 1) == 0) {
        b.headSentNs = nowNs + kRefusedSendRetryNs;
        break;
      }
      b.lineFreeNs = b.headSentNs;
      b.first = (b.first + 1) % kTransmitBufferSize;
      --b.count;
      if (b.count > 0) b.headSentNs = b.lineFreeNs + CharacterTimeNs(static_cast<int>(port));
    }
  }
}

std::uint64_t FossilDriver::NextEventNs() const {
  std::uint64_t next = kNever;
  for (const TransmitBuffer& b : transmit_) {
    if (b.count > 0) next = std::min(next, b.headSentNs);
  }
  return next;
}

void FossilDriver::Int14(Registers& r, std::array<HostLine*, 4> lines) {
  if (r.dx > 3) {
    r.ax = 0;
    return;
  }
  const int port = r.dx;
  HostLine* line = lines[port];
  switch (r.ah()) {
    case kFossilSetSpeed:
      speedCode_[port] = r.al();
      if (lockedBps_[port] == 0) speedBps_[port] = kFossilSpeeds[r.al() >> 5];
      if (line) line->SetSpeed(speedBps_[port]);
      r.ax = PortStatus(port, line);
      return;
    case kFossilTransmit: {
      // Waits for room in the buffer; the byte leaves it at the port's speed.
      TransmitBuffer& b = transmit_[port];
      while (b.count == kTransmitBufferSize) {
        if (!waitForInterrupt_()) {
          r.ax = static_cast<std::uint16_t>(PortStatus(port, line) | kFossilStatusTimedOut);
          return;
        }
      }
      const std::uint64_t now = clock_.NowNs();
      if (b.count == 0) b.headSentNs = std::max(now, b.lineFreeNs) + CharacterTimeNs(port);
      b.bytes[(b.first + b.count) % kTransmitBufferSize] = r.al();
      ++b.count;
      r.ax = PortStatus(port, line);
      return;
    }
    case kFossilReceive: {
      std::uint8_t c = 0;
      for (;;) {
        if (line && line->HasInput() && line->Receive(&c, 1) == 1) break;
        if (!waitForInterrupt_()) {
          r.ax = kFossilStatusTimedOut;
          return;
        }
      }
      r.ax = c;
      return;
    }
    case kFossilStatus:
      r.ax = PortStatus(port, line);
      return;
    case kFossilInitialise:
      active_[port] = true;
      if (line) line->SetModemLines(true, true);
      r.ax = kFossilSignature;
      r.bx = Registers::Pair(kRevision, kFossilHighestFunction);
      return;
    case kFossilDeinitialise:
      // This driver leaves DTR as it is, so the caller stays connected.
      active_[port] = false;
      return;
    case kFossilSetDtr:
      if (line) line->SetModemLines(r.al() != 0, true);
      return;
    case kFossilTimerInfo:
      // The timer tick: interrupt 1Ch, 18 ticks a second, 55 ms each.
      r.ax = Registers::Pair(18, 0x1C);
      r.dx = 55;
      return;
    case kFossilFlushOutput:
      while (transmit_[port].count > 0 && waitForInterrupt_()) {
      }
      return;
    case kFossilPurgeOutput:
      transmit_[port].count = 0;
      return;
    case kFossilPurgeInput:
      if (line) {
        std::array<std::uint8_t, 256> discard;
        while (line->Receive(discard.data(), discard.size()) > 0) {
        }
      }
      return;
    default:
      return;
  }
}

namespace {

// Divisors of the BIOS speeds in bits 7-5: 110, 150, 300, 600, 1200, 2400, 4800, 9600.
constexpr std::array<std::uint16_t, 8> kBiosDivisors = {1047, 768, 384, 192, 96, 48, 24, 12};
constexpr std::uint32_t kUartClockBps = 115200;  // the rate of divisor 1
constexpr std::uint64_t kBiosTimeoutUs = 1000000;
constexpr std::uint8_t kBiosTimedOut = 0x80;
constexpr std::uint8_t kBiosLineErrors = 0x1E;

std::uint16_t Register(std::uint16_t base, UartRegister reg) {
  return static_cast<std::uint16_t>(base + static_cast<std::uint16_t>(reg));
}

// Polls LSR until one of the bits is set, about a second of machine time has gone by or a wait
// is cut short. Returns the last LSR read, with bit 7 set on time-out.
std::uint8_t WaitForLineStatus(Machine& machine, std::uint16_t base, std::uint8_t bits) {
  const std::uint64_t startUs = machine.clock.NowUs();
  for (;;) {
    const std::uint8_t lsr = machine.In8(Register(base, UartRegister::LineStatus));
    if (lsr & bits) return lsr;
    if (machine.clock.NowUs() - startUs >= kBiosTimeoutUs || !machine.WaitForInterrupt()) {
      return lsr | kBiosTimedOut;
    }
  }
}

// The BIOS raises DTR and RTS before it sends or waits for a character, so that the modem
// lets the caller's bytes through.
void RaiseDtrAndRts(Machine& machine, std::uint16_t base) {
  const std::uint16_t mcr = Register(base, UartRegister::ModemControl);
  machine.Out8(mcr, static_cast<std::uint8_t>(machine.In8(mcr) | kMcrDtr | kMcrRts));
}

// AH = LSR, AL = MSR.
std::uint16_t BiosPortStatus(Machine& machine, std::uint16_t base) {
  const std::uint8_t lsr = machine.In8(Register(base, UartRegister::LineStatus));
  const std::uint8_t msr = machine.In8(Register(base, UartRegister::ModemStatus));
  return Registers::Pair(lsr, msr);
}

}  // namespace

void BiosSerialService(Machine& machine, Registers& r) {
  if (r.dx > 3) return;
  const std::uint16_t base = kComBase[r.dx];
  switch (r.ah()) {
    case 0x00: {
      // A locked port keeps its rate; the line setting's other bits still apply.
      const std::uint32_t locked = machine.LockedPortSpeed(r.dx + 1);
      const std::uint16_t divisor =
          locked != 0 ? static_cast<std::uint16_t>((kUartClockBps + locked / 2) / locked)
                      : kBiosDivisors[r.al() >> 5];
      machine.Out8(Register(base, UartRegister::LineControl), kLcrDivisorLatch);
      machine.Out8(Register(base, UartRegister::Data), static_cast<std::uint8_t>(divisor & 0xFF));
      machine.Out8(Register(base, UartRegister::InterruptEnable),
                   static_cast<std::uint8_t>(divisor >> 8));
      // Bits 4-3 parity, bit 2 stop bits, bits 1-0 word length: the LCR's own layout.
      machine.Out8(Register(base, UartRegister::LineControl), r.al() & 0x1F);
      r.ax = BiosPortStatus(machine, base);
      return;
    }
    case 0x03:
      r.ax = BiosPortStatus(machine, base);
      return;
    case 0x01: {
      RaiseDtrAndRts(machine, base);
      const std::uint8_t lsr = WaitForLineStatus(machine, base, kLsrTransmitterHoldingEmpty);
      if (!(lsr & kBiosTimedOut)) machine.Out8(Register(base, UartRegister::Data), r.al());
      r.SetAh(lsr);
      return;
    }
    case 0x02: {
      RaiseDtrAndRts(machine, base);
      const std::uint8_t lsr = WaitForLineStatus(machine, base, kLsrDataReady);
      if (lsr & kBiosTimedOut) {
        r.SetAh((lsr & kBiosLineErrors) | kBiosTimedOut);
        return;
      }
      r.ax =
          Registers::Pair(lsr & kBiosLineErrors, machine.In8(Register(base, UartRegister::Data)));
      return;
    }
    default:
      return;  // no FOSSIL here: function 04h and the rest come back as they went in
  }
}

}  // namespace pc
