#pragma once
// An 8250-family UART as a PC's COM port has it: every register, the divisor latch, the
// interrupt identification with its priorities, line and modem status (with the delta bits),
// modem control with DTR, RTS and OUT2, and a 16550's FIFO control, so that FIFOs left on by an
// earlier program can be modelled. The device knows only its registers and its host line.
//
// Timing: one character time is 10 bits at the speed the divisor sets (115200 / divisor bit/s),
// kept in nanoseconds, so that a long transfer keeps the line's exact speed. A byte written to THR
// moves to the shift register at once when it is free and reaches the host line one character time
// later. A received byte enters RBR (or the FIFO) from the host line no faster than one per
// character time, and only when there is room: bytes the program has not taken yet wait on the host
// side, so nothing is lost there; while RTS is low the receiver takes nothing from the line (the
// modem holds the caller's bytes back). A write to THR that answers a THRE interrupt counts from
// when the interrupt was raised: the processor of the PC would have answered at once, and the
// host's lateness in running the handler must not slow the line down. The receiver takes bytes from
// the line only once a program has used the UART's registers: a port that nobody drives (a FOSSIL
// driver serves the line itself) leaves every byte with the line.

#include <array>
#include <cstdint>

namespace pc {

class HostLine;
class Clock;

enum class UartRegister : std::uint8_t {
  Data = 0,             // RBR / THR; divisor low byte while DLAB is set
  InterruptEnable = 1,  // IER; divisor high byte while DLAB is set
  InterruptId = 2,      // IIR on read, FCR on write
  LineControl = 3,
  ModemControl = 4,
  LineStatus = 5,
  ModemStatus = 6,
  Scratch = 7,
};

enum InterruptEnableBits : std::uint8_t {
  kIerReceivedData = 0x01,
  kIerTransmitterEmpty = 0x02,
  kIerLineStatus = 0x04,
  kIerModemStatus = 0x08,
};

enum InterruptIdValues : std::uint8_t {
  kIirNoInterrupt = 0x01,
  kIirModemStatus = 0x00,
  kIirTransmitterEmpty = 0x02,
  kIirReceivedData = 0x04,
  kIirLineStatus = 0x06,
  kIirCharacterTimeout = 0x0C,
  kIirFifosEnabled = 0xC0,
};

enum FifoControlBits : std::uint8_t {
  kFcrEnable = 0x01,
  kFcrClearReceive = 0x02,
  kFcrClearTransmit = 0x04,
  kFcrTriggerMask = 0xC0,  // receive trigger level: 1, 4, 8 or 14 bytes
};

enum LineControlBits : std::uint8_t { kLcrDivisorLatch = 0x80 };

enum ModemControlBits : std::uint8_t {
  kMcrDtr = 0x01,
  kMcrRts = 0x02,
  kMcrOut1 = 0x04,
  kMcrOut2 = 0x08,
  kMcrLoopback = 0x10,
};

enum LineStatusBits : std::uint8_t {
  kLsrDataReady = 0x01,
  kLsrOverrun = 0x02,
  kLsrTransmitterHoldingEmpty = 0x20,
  kLsrTransmitterEmpty = 0x40,
};

enum ModemStatusBits : std::uint8_t {
  kMsrDeltaCts = 0x01,
  kMsrDeltaDsr = 0x02,
  kMsrTrailingRing = 0x04,
  kMsrDeltaCarrier = 0x08,
  kMsrCts = 0x10,
  kMsrDsr = 0x20,
  kMsrRing = 0x40,
  kMsrCarrier = 0x80,
};

class Uart8250 {
 public:
  explicit Uart8250(Clock& clock) : clock_(clock) {}

  void Attach(HostLine* line);  // null: no line, no carrier
  HostLine* Line() const { return line_; }

  std::uint8_t Read(UartRegister reg);
  void Write(UartRegister reg, std::uint8_t value);

  // The INTR output as the interrupt controller sees it (gated by OUT2).
  bool InterruptRequest() const;
  // Moves time forward to now: sends, receives, follows the modem lines.
  void Service();
  // The clock time (µs) of the next thing the UART will do on its own; UINT64_MAX for none.
  std::uint64_t NextEventUs() const;
  // At the program's end: hands what the transmitter still holds (the shift register, then THR
  // or the transmit FIFO) to the line, as the chip goes on sending it after the program has
  // stopped. A stopped line leaves the rest where it is.
  void FinishSending();
  std::uint64_t NextEventNs() const;

  // For tests and the host line's set-up.
  std::uint16_t Divisor() const { return divisor_; }
  std::uint32_t SpeedBps() const { return divisor_ ? 115200u / divisor_ : 0; }
  // True while the transmitter holds a byte (THR, the transmit FIFO or the shift register).
  bool Sending() const { return shifting_ || txCount_ > 0; }
  std::uint8_t ModemControl() const { return mcr_; }
  std::uint8_t LineControl() const { return lcr_; }
  std::uint8_t InterruptEnable() const { return ier_; }
  bool FifosEnabled() const { return fifoEnabled_; }

 private:
  static constexpr int kFifoSize = 16;

  std::uint64_t CharacterTimeNs() const;
  std::uint8_t CurrentInterruptId() const;
  std::uint8_t LineStatus() const;
  bool Loopback() const { return (mcr_ & kMcrLoopback) != 0; }
  int FifoCapacity() const { return fifoEnabled_ ? kFifoSize : 1; }
  bool ReceiveRoom() const { return rxCount_ < FifoCapacity(); }
  void ClearTransmitter();
  bool ReceivedDataAvailable() const;
  bool CanStartReceiving() const;
  void StartReceiving(std::uint64_t atNs);
  void ShiftDone(std::uint64_t atNs);
  void ReceiveDone(std::uint64_t atNs);
  void PutReceived(std::uint8_t byte, std::uint64_t atNs);
  void RaiseThrEmpty(std::uint64_t atNs);
  void ClearReceiver();
  void UpdateModemStatus();
  void UpdateModemLines();

  Clock& clock_;
  HostLine* line_ = nullptr;
  std::uint16_t divisor_ = 12;
  std::uint16_t lineSpeedDivisor_ = 0;  // the divisor last told to the line; 0: never told
  std::uint8_t ier_ = 0, lcr_ = 0, mcr_ = 0, msr_ = 0, scratch_ = 0;
  bool overrun_ = false;
  bool inUse_ = false;                      // a program has accessed the registers
  bool lineDtr_ = false, lineRts_ = false;  // the modem lines last told to the line

  // Receiver: RBR, or the 16-byte FIFO while FIFOs are enabled.
  bool fifoEnabled_ = false;
  int triggerLevel_ = 1;
  std::array<std::uint8_t, kFifoSize> rxFifo_{};
  int rxFirst_ = 0, rxCount_ = 0;
  std::uint8_t lastRead_ = 0;  // RBR keeps the last byte when nothing new came
  bool receiving_ = false;     // a byte from the line is on its way in
  std::uint64_t receiveDoneNs_ = 0;
  std::uint64_t lastRxActivityNs_ = 0;  // last byte in or out of the FIFO (for the time-out)
  bool timeoutPending_ = false;

  // Transmitter: THR (the 16-byte transmit FIFO while FIFOs are enabled), then the shift
  // register, then the line.
  std::array<std::uint8_t, kFifoSize> txFifo_{};
  int txFirst_ = 0, txCount_ = 0;
  bool shifting_ = false;
  std::uint8_t shift_ = 0;
  std::uint64_t shiftDoneNs_ = 0;
  std::uint64_t shifterIdleSinceNs_ = 0;  // when the last byte left the shift register
  bool sendRefused_ = false;              // the line took nothing: retried at the next Service
  std::uint64_t retryNs_ = 0;
  bool thrEmptyPending_ = false;        // THRE interrupt raised and not yet acknowledged
  std::uint64_t thrEmptyRaisedNs_ = 0;  // when it was raised
};

}  // namespace pc
