#include "pc/bios/fossil.h"

#include <algorithm>

#include "pc/devices/clock.h"
#include "pc/devices/uart8250.h"
#include "pc/host/host_line.h"
#include "pc/interrupts.h"
#include "pc/machine.h"

namespace pc {

namespace {

enum FossilFunction : std::uint8_t {
  kSetSpeed = 0x00,
  kTransmit = 0x01,
  kReceive = 0x02,
  kStatus = 0x03,
  kInitialise = 0x04,
  kDeinitialise = 0x05,
  kSetDtr = 0x06,
  kTimerInfo = 0x07,
  kFlushOutput = 0x08,
  kPurgeOutput = 0x09,
  kPurgeInput = 0x0A,
};

enum FossilStatus : std::uint16_t {
  kStatusDataReady = 0x0100,
  kStatusTransmitHoldingEmpty = 0x2000,
  kStatusTransmitterEmpty = 0x4000,
  kStatusAlwaysSet = 0x0008,
  kStatusCarrier = 0x0080,
};

constexpr std::uint16_t kFossilSignature = 0x1954;
constexpr std::uint8_t kHighestFunction = kPurgeInput;
constexpr std::uint8_t kRevision = 5;

// Speeds of bits 7-5 of the line setting, FOSSIL numbering.
constexpr std::array<std::uint32_t, 8> kFossilSpeeds = {19200, 38400, 300,  600,
                                                        1200,  2400,  4800, 9600};

constexpr std::uint64_t kNever = UINT64_MAX;
// A line that takes nothing is offered the byte again after this long.
constexpr std::uint64_t kRefusedSendRetryNs = 1000000;

std::uint64_t NowNs() { return CurrentMachine().clock.NowNs(); }

}  // namespace

std::uint16_t FossilDriver::PortStatus(int port, HostLine* line) const {
  std::uint16_t status = kStatusAlwaysSet;
  const TransmitBuffer& b = transmit_[port];
  if (b.count < kTransmitBufferSize) status |= kStatusTransmitHoldingEmpty;
  if (b.count == 0) status |= kStatusTransmitterEmpty;
  if (line && line->HasInput()) status |= kStatusDataReady;
  if (line && line->Carrier()) status |= kStatusCarrier;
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
    case kSetSpeed:
      speedCode_[port] = r.al();
      if (lockedBps_[port] == 0) speedBps_[port] = kFossilSpeeds[r.al() >> 5];
      if (line) line->SetSpeed(speedBps_[port]);
      r.ax = PortStatus(port, line);
      return;
    case kTransmit: {
      // Waits for room in the buffer; the byte leaves it at the port's speed.
      TransmitBuffer& b = transmit_[port];
      while (b.count == kTransmitBufferSize) WaitForInterrupt();
      const std::uint64_t now = NowNs();
      if (b.count == 0) b.headSentNs = std::max(now, b.lineFreeNs) + CharacterTimeNs(port);
      b.bytes[(b.first + b.count) % kTransmitBufferSize] = r.al();
      ++b.count;
      r.ax = PortStatus(port, line);
      return;
    }
    case kReceive: {
      std::uint8_t c = 0;
      for (;;) {
        if (line && line->HasInput() && line->Receive(&c, 1) == 1) break;
        WaitForInterrupt();
      }
      r.ax = c;
      return;
    }
    case kStatus:
      r.ax = PortStatus(port, line);
      return;
    case kInitialise:
      active_[port] = true;
      if (line) line->SetModemLines(true, true);
      r.ax = kFossilSignature;
      r.bx = Registers::Pair(kRevision, kHighestFunction);
      return;
    case kDeinitialise:
      // This driver leaves DTR as it is, so the caller stays connected.
      active_[port] = false;
      return;
    case kSetDtr:
      if (line) line->SetModemLines(r.al() != 0, true);
      return;
    case kTimerInfo:
      // The timer tick: interrupt 1Ch, 18 ticks a second, 55 ms each.
      r.ax = Registers::Pair(18, 0x1C);
      r.dx = 55;
      return;
    case kFlushOutput:
      while (transmit_[port].count > 0) WaitForInterrupt();
      return;
    case kPurgeOutput:
      transmit_[port].count = 0;
      return;
    case kPurgeInput:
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
constexpr std::uint64_t kBiosTimeoutUs = 1000000;
constexpr std::uint8_t kBiosTimedOut = 0x80;
constexpr std::uint8_t kBiosLineErrors = 0x1E;

std::uint16_t Register(std::uint16_t base, UartRegister reg) {
  return static_cast<std::uint16_t>(base + static_cast<std::uint16_t>(reg));
}

// Polls LSR until one of the bits is set or about a second of machine time has gone by. Returns
// the last LSR read, with bit 7 set on time-out.
std::uint8_t WaitForLineStatus(std::uint16_t base, std::uint8_t bits) {
  const std::uint64_t startUs = CurrentMachine().clock.NowUs();
  for (;;) {
    const std::uint8_t lsr = In8(Register(base, UartRegister::LineStatus));
    if (lsr & bits) return lsr;
    if (CurrentMachine().clock.NowUs() - startUs >= kBiosTimeoutUs) return lsr | kBiosTimedOut;
    WaitForInterrupt();
  }
}

// The BIOS raises DTR and RTS before it sends or waits for a character, so that the modem
// lets the caller's bytes through.
void RaiseDtrAndRts(std::uint16_t base) {
  const std::uint16_t mcr = Register(base, UartRegister::ModemControl);
  Out8(mcr, static_cast<std::uint8_t>(In8(mcr) | kMcrDtr | kMcrRts));
}

// AH = LSR, AL = MSR.
std::uint16_t BiosPortStatus(std::uint16_t base) {
  const std::uint8_t lsr = In8(Register(base, UartRegister::LineStatus));
  const std::uint8_t msr = In8(Register(base, UartRegister::ModemStatus));
  return Registers::Pair(lsr, msr);
}

}  // namespace

void BiosSerialService(Registers& r) {
  if (r.dx > 3) return;
  const std::uint16_t base = kComBase[r.dx];
  switch (r.ah()) {
    case 0x00: {
      const std::uint16_t divisor = kBiosDivisors[r.al() >> 5];
      Out8(Register(base, UartRegister::LineControl), kLcrDivisorLatch);
      Out8(Register(base, UartRegister::Data), static_cast<std::uint8_t>(divisor & 0xFF));
      Out8(Register(base, UartRegister::InterruptEnable), static_cast<std::uint8_t>(divisor >> 8));
      // Bits 4-3 parity, bit 2 stop bits, bits 1-0 word length: the LCR's own layout.
      Out8(Register(base, UartRegister::LineControl), r.al() & 0x1F);
      r.ax = BiosPortStatus(base);
      return;
    }
    case 0x03:
      r.ax = BiosPortStatus(base);
      return;
    case 0x01: {
      RaiseDtrAndRts(base);
      const std::uint8_t lsr = WaitForLineStatus(base, kLsrTransmitterHoldingEmpty);
      if (!(lsr & kBiosTimedOut)) Out8(Register(base, UartRegister::Data), r.al());
      r.SetAh(lsr);
      return;
    }
    case 0x02: {
      RaiseDtrAndRts(base);
      const std::uint8_t lsr = WaitForLineStatus(base, kLsrDataReady);
      if (lsr & kBiosTimedOut) {
        r.SetAh((lsr & kBiosLineErrors) | kBiosTimedOut);
        return;
      }
      r.ax = Registers::Pair(lsr & kBiosLineErrors, In8(Register(base, UartRegister::Data)));
      return;
    }
    default:
      return;  // no FOSSIL here: function 04h and the rest come back as they went in
  }
}

}  // namespace pc
