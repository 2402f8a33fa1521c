#include "comm/uart_driver.h"

#include <array>
#include <cmath>

#include "pc/classic/dos.h"
#include "pc/classic/ports.h"
#include "pc/classic/system.h"
#include "pc/devices/uart8250.h"
#include "pc/dos/program.h"
#include "pc/port_map.h"

namespace comm {

namespace {

// IER at open: received data, receiver line status and modem status; the transmitter
// interrupt is switched on only while bytes are queued.
constexpr std::uint8_t kOpenIer = pc::kIerReceivedData | pc::kIerLineStatus | pc::kIerModemStatus;
// MCR while the port is in use: DTR and RTS for the modem, OUT2 to connect the UART's
// interrupt output to the interrupt controller.
constexpr std::uint8_t kLineMcr = pc::kMcrDtr | pc::kMcrRts | pc::kMcrOut2;

constexpr std::uint32_t kMinSpeedBps = 50;
constexpr std::uint32_t kMaxSpeedBps = 115200;

bool ValidPort(int port) { return port >= 1 && port <= pc::kComPortCount; }

int IrqOf(int port) { return pc::kComIrq[static_cast<std::size_t>(port - 1)]; }

std::uint8_t VectorOf(int irq) { return static_cast<std::uint8_t>(pc::kIrqVectorBase + irq); }

std::uint16_t Reg(int port, pc::UartRegister reg) {
  return static_cast<std::uint16_t>(pc::kComBase[static_cast<std::size_t>(port - 1)] +
                                    static_cast<std::uint16_t>(reg));
}

std::uint8_t ReadReg(int port, pc::UartRegister reg) { return pc::In8(Reg(port, reg)); }

void WriteReg(int port, pc::UartRegister reg, std::uint8_t value) {
  pc::Out8(Reg(port, reg), value);
}

char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Advances a ring index, wrapping to 0 at the ring's size.
std::uint16_t Advance(std::uint16_t index, std::uint16_t size) {
  ++index;
  return index >= size ? 0 : index;
}

// Reads MSR, LSR, the receive buffer and IIR, discarding them, so that nothing stays pending.
void ClearPendingConditions(int port) {
  ReadReg(port, pc::UartRegister::ModemStatus);
  ReadReg(port, pc::UartRegister::LineStatus);
  ReadReg(port, pc::UartRegister::Data);
  ReadReg(port, pc::UartRegister::InterruptId);
}

// Characters in the receive ring.
std::uint16_t ReceivedCount(const UartDriver::Port& p) {
  if (p.portStatus & kRxFull) return p.rxSize;
  if (p.portStatus & kRxEmpty) return 0;
  return static_cast<std::uint16_t>((p.rxHead + p.rxSize - p.rxTail) % p.rxSize);
}

// Writes IER with the transmitter interrupt off and then the previous value back: when it was
// on, an idle UART raises it anew, so a transmission that stalled behind a receive goes on.
void PulseTransmitterInterrupt(int port) {
  const std::uint8_t ier = ReadReg(port, pc::UartRegister::InterruptEnable);
  WriteReg(port, pc::UartRegister::InterruptEnable,
           static_cast<std::uint8_t>(ier & ~pc::kIerTransmitterEmpty));
  WriteReg(port, pc::UartRegister::InterruptEnable, ier);
}

}  // namespace

bool UartDriver::IsOpen(int port) const { return ValidPort(port) && PortState(port).isOpen; }

void UartDriver::SetRts(int port, bool raised) {
  const std::uint8_t mcr = ReadReg(port, pc::UartRegister::ModemControl);
  WriteReg(port, pc::UartRegister::ModemControl,
           static_cast<std::uint8_t>(raised ? mcr | pc::kMcrRts : mcr & ~pc::kMcrRts));
  At(port).rtsLowered = !raised;
}

// After a read: a held character may come in again, and below a quarter RTS goes up again. The
// caller has interrupts off.
void UartDriver::ResumeReceiving(int port) {
  Port& p = At(port);
  if (p.receiveHeld) {
    p.receiveHeld = false;
    const std::uint8_t ier = ReadReg(port, pc::UartRegister::InterruptEnable);
    WriteReg(port, pc::UartRegister::InterruptEnable,
             static_cast<std::uint8_t>(ier | pc::kIerReceivedData));
  }
  if (p.rtsLowered && ReceivedCount(p) < p.rxSize / 4) SetRts(port, true);
}

// Empties both rings; the caller has interrupts off.
void UartDriver::EmptyRings(int port) {
  Port& p = At(port);
  p.rxHead = p.rxTail = 0;
  p.portStatus = static_cast<std::uint8_t>((p.portStatus & ~kRxFull) | kRxEmpty);
  ClearPendingConditions(port);
  ResumeReceiving(port);
  p.txHead = p.txTail = 0;
  p.portStatus = static_cast<std::uint8_t>((p.portStatus & ~kTxFull) | kTxEmpty);
  ReadReg(port, pc::UartRegister::InterruptId);
  ReadReg(port, pc::UartRegister::ModemStatus);
  ReadReg(port, pc::UartRegister::LineStatus);
}

void UartDriver::HandleReceivedData(int port) {
  Port& p = At(port);
  if (p.portStatus & kRxFull) {
    // No room: the character is left in the UART rather than lost, and its interrupt is off
    // until a read makes room. The transmitter interrupt is pulsed as after any receive.
    p.receiveHeld = true;
    const auto ier = static_cast<std::uint8_t>(ReadReg(port, pc::UartRegister::InterruptEnable) &
                                               ~pc::kIerReceivedData);
    WriteReg(port, pc::UartRegister::InterruptEnable,
             static_cast<std::uint8_t>(ier & ~pc::kIerTransmitterEmpty));
    WriteReg(port, pc::UartRegister::InterruptEnable, ier);
    return;
  }
  const std::uint8_t c = ReadReg(port, pc::UartRegister::Data);
  std::uint8_t status = static_cast<std::uint8_t>(p.portStatus & ~kRxEmpty);
  p.rxHead = Advance(p.rxHead, p.rxSize);
  p.rxBuffer[p.rxHead] = c;
  if (p.rxHead == p.rxTail) status |= kRxFull;
  p.portStatus = status;
  if (!p.rtsLowered && ReceivedCount(p) >= p.rxSize - p.rxSize / 4) SetRts(port, false);
  PulseTransmitterInterrupt(port);
}

void UartDriver::HandleModemStatus(int port) {
  ReadReg(port, pc::UartRegister::ModemStatus);
  // The transmitter interrupt stays on exactly while bytes are queued.
  const std::uint8_t ier = ReadReg(port, pc::UartRegister::InterruptEnable);
  const bool queued = !(PortState(port).portStatus & kTxEmpty);
  WriteReg(port, pc::UartRegister::InterruptEnable,
           queued ? static_cast<std::uint8_t>(ier | pc::kIerTransmitterEmpty)
                  : static_cast<std::uint8_t>(ier & ~pc::kIerTransmitterEmpty));
}

void UartDriver::HandleTransmitterEmpty(int port) {
  Port& p = At(port);
  std::uint8_t status = p.portStatus;
  if (!(status & kTxEmpty)) {
    p.txTail = Advance(p.txTail, p.txSize);
    WriteReg(port, pc::UartRegister::Data, p.txBuffer[p.txTail]);
    if (p.txTail == p.txHead) status |= kTxEmpty;
  }
  status = static_cast<std::uint8_t>(status & ~kTxFull);
  p.portStatus = status;
  HandleModemStatus(port);
}

// Serves one pending cause of the port; false when IIR shows none this driver knows. Only the
// low four bits of IIR count: a 16550 whose FIFOs an earlier program left on sets bits 6 and 7,
// and reports a character time-out (0Ch) for data that sits below the trigger level, which is
// received data like any other.
bool UartDriver::ServePort(int port) {
  const std::uint8_t id = ReadReg(port, pc::UartRegister::InterruptId) & 0x0F;
  switch (id) {
    case pc::kIirLineStatus:
      ReadReg(port, pc::UartRegister::LineStatus);
      PulseTransmitterInterrupt(port);
      return true;
    case pc::kIirReceivedData:
    case pc::kIirCharacterTimeout:
      HandleReceivedData(port);
      return true;
    case pc::kIirTransmitterEmpty:
      HandleTransmitterEmpty(port);
      return true;
    case pc::kIirModemStatus:
      HandleModemStatus(port);
      return true;
    default:
      // Nothing pending, or a value no UART of this family reports: rescanning on it would
      // never end, so the port counts as quiet.
      return false;
  }
}

bool UartDriver::Open(int port, std::uint16_t rxSize, std::uint16_t txSize) {
  if (!ValidPort(port) || PortState(port).isOpen) return false;
  // A ring of no bytes has no slot to advance into.
  if (rxSize == 0 || txSize == 0) return false;
  Port& p = At(port);
  pc::DisableInterrupts();
  p.savedIer = ReadReg(port, pc::UartRegister::InterruptEnable);
  WriteReg(port, pc::UartRegister::InterruptEnable, kOpenIer);
  ClearPendingConditions(port);

  const int irq = IrqOf(port);
  IrqLine& line = irqs_[static_cast<std::size_t>(irq)];
  if (!line.handlerInstalled) {
    line.savedVector = pc::GetVector(VectorOf(irq));
    pc::SetVector(VectorOf(irq), pc::InterruptHandler{&Entry, this});
    line.handlerInstalled = true;
    pc::Out8(pc::kPicMaskPort, static_cast<std::uint8_t>(pc::In8(pc::kPicMaskPort) & ~(1u << irq)));
    pc::In8(pc::kPicMaskPort);
  }

  // New rings start empty: indices left from an earlier open could lie beyond the new sizes,
  // and a character may arrive before the line is set up.
  p.rxSize = rxSize;
  p.txSize = txSize;
  p.rxBuffer = std::make_unique<std::uint8_t[]>(rxSize);
  p.txBuffer = std::make_unique<std::uint8_t[]>(txSize);
  p.rxHead = p.rxTail = p.txHead = p.txTail = 0;
  p.portStatus = kRxEmpty | kTxEmpty;
  p.rtsLowered = false;
  p.receiveHeld = false;
  p.isOpen = true;
  pc::EnableInterrupts();
  return true;
}

void UartDriver::SetLine(int port, std::uint32_t speedBps, int dataBits, char parity,
                         int stopBits) {
  if (!IsOpen(port)) return;
  pc::DisableInterrupts();
  if (speedBps < kMinSpeedBps) speedBps = kMinSpeedBps;
  if (speedBps > kMaxSpeedBps) speedBps = kMaxSpeedBps;
  const auto divisor =
      static_cast<std::uint16_t>(std::lround(2304.0 / (static_cast<double>(speedBps) / 50.0)));

  std::uint8_t parityCode = 0x00;
  switch (ToUpper(parity)) {
    case 'E':
      parityCode = 0x18;
      break;
    case 'O':
      parityCode = 0x08;
      break;
    case 'M':
      parityCode = 0x28;
      break;
    case 'S':
      parityCode = 0x38;
      break;
    default:
      break;
  }
  const std::uint8_t stopCode = stopBits == 2 ? 0x04 : 0x00;
  const std::uint8_t dataCode =
      (dataBits >= 5 && dataBits <= 8) ? static_cast<std::uint8_t>(dataBits - 5) : 0x03;

  ReadReg(port, pc::UartRegister::LineStatus);
  ReadReg(port, pc::UartRegister::Data);
  const auto lcr = static_cast<std::uint8_t>(dataCode + stopCode + parityCode);
  WriteReg(port, pc::UartRegister::LineControl, lcr);
  WriteReg(port, pc::UartRegister::LineControl,
           static_cast<std::uint8_t>(lcr | pc::kLcrDivisorLatch));
  WriteReg(port, pc::UartRegister::Data, static_cast<std::uint8_t>(divisor & 0xFF));
  WriteReg(port, pc::UartRegister::InterruptEnable, static_cast<std::uint8_t>(divisor >> 8));
  WriteReg(port, pc::UartRegister::LineControl, lcr);
  ClearPendingConditions(port);
  WriteReg(port, pc::UartRegister::ModemControl, kLineMcr);
  EmptyRings(port);
  pc::EnableInterrupts();
}

bool UartDriver::Write(int port, char c) {
  if (!IsOpen(port)) return true;
  Port& p = At(port);
  while (p.portStatus & kTxFull) {
    if (pc::WaitsCutShort()) return false;
    pc::WaitForInterrupt();
  }

  pc::DisableInterrupts();
  std::uint8_t status = p.portStatus;
  p.txHead = Advance(p.txHead, p.txSize);
  p.txBuffer[p.txHead] = static_cast<std::uint8_t>(c);
  if (p.txHead == p.txTail) status |= kTxFull;
  status = static_cast<std::uint8_t>(status & ~kTxEmpty);
  // An idle UART raises the transmitter interrupt as soon as it is enabled, and the handler
  // starts sending.
  const std::uint8_t ier = ReadReg(port, pc::UartRegister::InterruptEnable);
  WriteReg(port, pc::UartRegister::InterruptEnable,
           static_cast<std::uint8_t>(ier | pc::kIerTransmitterEmpty));
  p.portStatus = status;
  pc::EnableInterrupts();
  return true;
}

char UartDriver::Read(int port) {
  if (!IsOpen(port)) return 0;
  Port& p = At(port);
  pc::DisableInterrupts();
  std::uint8_t status = p.portStatus;
  if (status & kRxEmpty) {
    pc::EnableInterrupts();
    return 0;
  }
  p.rxTail = Advance(p.rxTail, p.rxSize);
  const auto c = static_cast<char>(p.rxBuffer[p.rxTail]);
  status = static_cast<std::uint8_t>(status & ~kRxFull);
  if (p.rxTail == p.rxHead) status |= kRxEmpty;
  p.portStatus = status;
  ResumeReceiving(port);
  pc::EnableInterrupts();
  return c;
}

bool UartDriver::CharWaiting(int port) const {
  return IsOpen(port) && !(PortState(port).portStatus & kRxEmpty);
}

std::size_t UartDriver::TransmitQueued(int port) const {
  if (!IsOpen(port)) return 0;
  const Port& p = PortState(port);
  if (p.portStatus & kTxFull) return p.txSize;
  return static_cast<std::size_t>((p.txHead + p.txSize - p.txTail) % p.txSize);
}

bool UartDriver::Carrier(int port) const {
  if (!ValidPort(port)) return false;
  return (ReadReg(port, pc::UartRegister::ModemStatus) & pc::kMsrCarrier) != 0;
}

void UartDriver::Drain(int port, std::uint32_t mostMs) {
  if (!IsOpen(port)) return;
  const Port& p = PortState(port);
  const std::uint64_t startMs = pc::ClockMs();
  while (!(p.portStatus & kTxEmpty) ||
         (ReadReg(port, pc::UartRegister::InterruptEnable) & pc::kIerTransmitterEmpty)) {
    if (pc::WaitsCutShort() || pc::ClockMs() - startMs >= mostMs) return;
    pc::WaitForInterrupt();
  }
}

void UartDriver::Close(int port) {
  if (!IsOpen(port)) return;
  Port& p = At(port);
  pc::DisableInterrupts();
  WriteReg(port, pc::UartRegister::InterruptEnable, p.savedIer);
  if (p.rtsLowered) SetRts(port, true);  // the port is left with RTS raised, as it was opened
  p.receiveHeld = false;
  p.isOpen = false;

  const int irq = IrqOf(port);
  bool lineInUse = false;
  for (int other = 1; other <= pc::kComPortCount; ++other) {
    if (PortState(other).isOpen && IrqOf(other) == irq) lineInUse = true;
  }
  if (!lineInUse) {
    IrqLine& line = irqs_[static_cast<std::size_t>(irq)];
    pc::Out8(pc::kPicMaskPort, static_cast<std::uint8_t>(pc::In8(pc::kPicMaskPort) | (1u << irq)));
    pc::SetVector(VectorOf(irq), line.savedVector);
    line.handlerInstalled = false;
  }

  ClearPendingConditions(port);
  p.rxBuffer.reset();
  p.txBuffer.reset();
  // MCR stays as it is: DTR and RTS remain raised, so the caller is not hung up.
  pc::EnableInterrupts();
}

void UartDriver::CloseAll() {
  for (int port = 1; port <= pc::kComPortCount; ++port) Close(port);
}

void UartDriver::Entry(void* driver) { static_cast<UartDriver*>(driver)->ServeInterrupt(); }

void UartDriver::ServeInterrupt() {
  // Serve every pending cause of every open port, rescanning from COM1 after each, so that one
  // end of interrupt covers them all.
  for (;;) {
    bool served = false;
    for (int port = 1; port <= pc::kComPortCount && !served; ++port) {
      if (PortState(port).isOpen) served = ServePort(port);
    }
    if (!served) break;
  }
  pc::Out8(pc::kPicCommandPort, pc::kPicEndOfInterrupt);
}

bool UartPort::Open(std::int16_t port) {
  port_ = port;
  driver_.CloseAll();
  return driver_.Open(port_, kReceiveRingSize, kTransmitRingSize);
}

void UartPort::SetSpeed(std::uint32_t speedBps) { driver_.SetLine(port_, speedBps, 8, 'N', 1); }

bool UartPort::Send(char c) { return driver_.Write(port_, c); }

std::size_t UartPort::OutputQueued() { return driver_.TransmitQueued(port_); }

bool UartPort::HasRoom() { return driver_.TransmitQueued(port_) < kTransmitRingSize; }

bool UartPort::CharWaiting() { return driver_.CharWaiting(port_); }

char UartPort::Receive() { return driver_.Read(port_); }

bool UartPort::Carrier() { return driver_.Carrier(port_); }

void UartPort::DrainFor(std::uint32_t mostMs) { driver_.Drain(port_, mostMs); }

void UartPort::Close() { driver_.CloseAll(); }

}  // namespace comm
