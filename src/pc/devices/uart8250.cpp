#include "pc/devices/uart8250.h"

#include <algorithm>

#include "pc/devices/clock.h"
#include "pc/host/host_line.h"

namespace pc {

namespace {

constexpr std::uint64_t kNever = UINT64_MAX;
constexpr std::uint64_t kRefusedSendRetryNs = 1000000;
constexpr std::uint64_t kTimeoutCharacters = 4;
// A write that answers a THRE interrupt counts from the interrupt, up to this long ago.
constexpr std::uint64_t kLongestAnswerNs = 20000000;

// Nanoseconds to the clock's microseconds, rounded up: an event is never served early.
std::uint64_t CeilUs(std::uint64_t ns) { return ns == kNever ? kNever : (ns + 999) / 1000; }

}  // namespace

void Uart8250::Attach(HostLine* line) {
  line_ = line;
  receiving_ = false;
  sendRefused_ = false;
  lineSpeedDivisor_ = 0;
  // A new line hears of raised modem lines; it is never told to drop them just by attaching.
  lineDtr_ = false;
  lineRts_ = false;
  UpdateModemLines();
  // The modem behind a port is on before the program starts: its lines are taken as they are,
  // without delta bits.
  UpdateModemStatus();
  msr_ &= 0xF0;
}

std::uint64_t Uart8250::CharacterTimeNs() const {
  // Ten bits (start, eight data, stop) at 115200 / divisor bit/s. A divisor of 0 counts as
  // 65536, as the chip's 16-bit counter does.
  const std::uint64_t divisor = divisor_ ? divisor_ : 65536;
  return divisor * 10 * 1000000000 / 115200;
}

void Uart8250::RaiseThrEmpty(std::uint64_t atNs) {
  thrEmptyPending_ = true;
  thrEmptyRaisedNs_ = atNs;
}

bool Uart8250::ReceivedDataAvailable() const {
  return rxCount_ > 0 && (!fifoEnabled_ || rxCount_ >= triggerLevel_);
}

std::uint8_t Uart8250::LineStatus() const {
  std::uint8_t lsr = 0;
  if (rxCount_ > 0) lsr |= kLsrDataReady;
  if (overrun_) lsr |= kLsrOverrun;
  if (txCount_ == 0) lsr |= kLsrTransmitterHoldingEmpty;
  if (txCount_ == 0 && !shifting_) lsr |= kLsrTransmitterEmpty;
  return lsr;
}

std::uint8_t Uart8250::CurrentInterruptId() const {
  if ((ier_ & kIerLineStatus) && overrun_) return kIirLineStatus;
  if ((ier_ & kIerReceivedData) && timeoutPending_) return kIirCharacterTimeout;
  if ((ier_ & kIerReceivedData) && ReceivedDataAvailable()) return kIirReceivedData;
  if ((ier_ & kIerTransmitterEmpty) && thrEmptyPending_) return kIirTransmitterEmpty;
  if ((ier_ & kIerModemStatus) && (msr_ & 0x0F)) return kIirModemStatus;
  return kIirNoInterrupt;
}

bool Uart8250::InterruptRequest() const {
  // OUT2 gates INTR onto the bus; in loopback the chip holds OUT2 inactive.
  return (mcr_ & kMcrOut2) && !Loopback() && CurrentInterruptId() != kIirNoInterrupt;
}

void Uart8250::UpdateModemStatus() {
  std::uint8_t status = 0;
  if (Loopback()) {
    // The modem outputs feed the modem inputs inside the chip.
    if (mcr_ & kMcrRts) status |= kMsrCts;
    if (mcr_ & kMcrDtr) status |= kMsrDsr;
    if (mcr_ & kMcrOut1) status |= kMsrRing;
    if (mcr_ & kMcrOut2) status |= kMsrCarrier;
  } else if (line_) {
    status = kMsrCts | kMsrDsr;
    if (line_->Carrier()) status |= kMsrCarrier;
  }
  const std::uint8_t old = msr_ & 0xF0;
  const std::uint8_t changed = old ^ status;
  std::uint8_t delta = msr_ & 0x0F;
  if (changed & kMsrCts) delta |= kMsrDeltaCts;
  if (changed & kMsrDsr) delta |= kMsrDeltaDsr;
  if (changed & kMsrCarrier) delta |= kMsrDeltaCarrier;
  // The ring indicator reports only its trailing edge.
  if ((old & kMsrRing) && !(status & kMsrRing)) delta |= kMsrTrailingRing;
  msr_ = static_cast<std::uint8_t>(status | delta);
}

void Uart8250::UpdateModemLines() {
  if (!line_) return;
  // In loopback the chip holds its modem outputs inactive.
  const bool dtr = !Loopback() && (mcr_ & kMcrDtr);
  const bool rts = !Loopback() && (mcr_ & kMcrRts);
  if (dtr != lineDtr_ || rts != lineRts_) {
    lineDtr_ = dtr;
    lineRts_ = rts;
    line_->SetModemLines(dtr, rts);
  }
}

bool Uart8250::CanStartReceiving() const {
  // With RTS low the modem holds the caller's bytes back: they wait on the line.
  return inUse_ && !receiving_ && line_ && !Loopback() && (mcr_ & kMcrRts) && ReceiveRoom() &&
         line_->HasInput();
}

void Uart8250::StartReceiving(std::uint64_t atNs) {
  if (!CanStartReceiving()) return;
  receiving_ = true;
  receiveDoneNs_ = atNs + CharacterTimeNs();
}

void Uart8250::PutReceived(std::uint8_t byte, std::uint64_t atNs) {
  lastRxActivityNs_ = atNs;
  timeoutPending_ = false;
  if (ReceiveRoom()) {
    rxFifo_[(rxFirst_ + rxCount_) % kFifoSize] = byte;
    ++rxCount_;
    return;
  }
  // Overrun: without FIFOs the new byte overwrites RBR; with FIFOs it is lost in the shift
  // register and the FIFO keeps what it holds.
  overrun_ = true;
  if (!fifoEnabled_) rxFifo_[rxFirst_] = byte;
}

void Uart8250::ReceiveDone(std::uint64_t atNs) {
  receiving_ = false;
  std::uint8_t byte = 0;
  if (line_ && line_->Receive(&byte, 1) == 1) PutReceived(byte, atNs);
}

void Uart8250::ShiftDone(std::uint64_t atNs) {
  if (Loopback()) {
    PutReceived(shift_, atNs);
  } else if (line_ && line_->Send(&shift_, 1) == 0) {
    // A stopped line: the byte stays in the shift register and the transmitter stands still.
    // It is offered again after a character time, but no sooner than a millisecond: a caller
    // who does not read must not keep the host waking up to find the line still full.
    sendRefused_ = true;
    retryNs_ = atNs + std::max<std::uint64_t>(CharacterTimeNs(), kRefusedSendRetryNs);
    return;
  }
  if (txCount_ > 0) {
    shift_ = txFifo_[txFirst_];
    txFirst_ = (txFirst_ + 1) % kFifoSize;
    --txCount_;
    shiftDoneNs_ = atNs + CharacterTimeNs();
    if (txCount_ == 0) RaiseThrEmpty(atNs);
  } else {
    shifting_ = false;
    shifterIdleSinceNs_ = atNs;
  }
}

void Uart8250::Service() {
  const std::uint64_t now = clock_.NowNs();
  UpdateModemStatus();
  if (sendRefused_ && now >= retryNs_) {
    sendRefused_ = false;
    shiftDoneNs_ = now;
  }
  StartReceiving(now);
  // Catch up on every event since the last call, in the order they happened. Each event either
  // fills the receiver or empties the transmitter, so the loop ends after a few turns.
  for (;;) {
    std::uint64_t at = kNever;
    enum class Event { kNone, kShift, kReceive, kTimeout } event = Event::kNone;
    if (shifting_ && !sendRefused_ && shiftDoneNs_ <= now) {
      at = shiftDoneNs_;
      event = Event::kShift;
    }
    if (receiving_ && receiveDoneNs_ <= now && receiveDoneNs_ < at) {
      at = receiveDoneNs_;
      event = Event::kReceive;
    }
    if (fifoEnabled_ && rxCount_ > 0 && !timeoutPending_) {
      const std::uint64_t timeoutNs = lastRxActivityNs_ + kTimeoutCharacters * CharacterTimeNs();
      if (timeoutNs <= now && timeoutNs < at) {
        at = timeoutNs;
        event = Event::kTimeout;
      }
    }
    switch (event) {
      case Event::kNone:
        return;
      case Event::kShift:
        ShiftDone(at);
        break;
      case Event::kReceive:
        ReceiveDone(at);
        break;
      case Event::kTimeout:
        timeoutPending_ = true;
        break;
    }
    StartReceiving(at);
  }
}

std::uint64_t Uart8250::NextEventUs() const { return CeilUs(NextEventNs()); }

std::uint64_t Uart8250::NextEventNs() const {
  std::uint64_t next = kNever;
  if (shifting_) next = std::min(next, sendRefused_ ? retryNs_ : shiftDoneNs_);
  if (receiving_) next = std::min(next, receiveDoneNs_);
  // Input waits and there is room: the next Service starts receiving it.
  if (CanStartReceiving()) next = std::min(next, clock_.NowNs());
  if (fifoEnabled_ && rxCount_ > 0 && !timeoutPending_) {
    next = std::min(next, lastRxActivityNs_ + kTimeoutCharacters * CharacterTimeNs());
  }
  return next;
}

void Uart8250::FinishSending() {
  Service();
  if (!line_ || Loopback()) return;
  while (shifting_) {
    // A line that has queued all it can takes more once it has pushed some out; a stopped one
    // keeps the transmitter where it stands.
    if (line_->Send(&shift_, 1) == 0) {
      line_->Service();
      if (line_->Send(&shift_, 1) == 0) return;
    }
    sendRefused_ = false;
    if (txCount_ == 0) {
      shifting_ = false;
    } else {
      shift_ = txFifo_[txFirst_];
      txFirst_ = (txFirst_ + 1) % kFifoSize;
      --txCount_;
      if (txCount_ == 0) thrEmptyPending_ = true;
    }
  }
}

void Uart8250::ClearTransmitter() {
  // The byte in the shift register goes on; what waited behind it is dropped.
  if (txCount_ == 0) return;
  txFirst_ = 0;
  txCount_ = 0;
  RaiseThrEmpty(clock_.NowNs());
}

void Uart8250::ClearReceiver() {
  rxFirst_ = 0;
  rxCount_ = 0;
  timeoutPending_ = false;
}

std::uint8_t Uart8250::Read(UartRegister reg) {
  inUse_ = true;
  Service();
  const bool dlab = (lcr_ & kLcrDivisorLatch) != 0;
  switch (reg) {
    case UartRegister::Data: {
      if (dlab) return static_cast<std::uint8_t>(divisor_ & 0xFF);
      if (rxCount_ > 0) {
        lastRead_ = rxFifo_[rxFirst_];
        rxFirst_ = (rxFirst_ + 1) % kFifoSize;
        --rxCount_;
        lastRxActivityNs_ = clock_.NowNs();
        timeoutPending_ = false;
        StartReceiving(clock_.NowNs());
      }
      return lastRead_;
    }
    case UartRegister::InterruptEnable:
      if (dlab) return static_cast<std::uint8_t>(divisor_ >> 8);
      return ier_;
    case UartRegister::InterruptId: {
      const std::uint8_t id = CurrentInterruptId();
      // Reading IIR acknowledges a THRE interrupt, and only when it is the one reported.
      if (id == kIirTransmitterEmpty) thrEmptyPending_ = false;
      return static_cast<std::uint8_t>(id | (fifoEnabled_ ? kIirFifosEnabled : 0));
    }
    case UartRegister::LineControl:
      return lcr_;
    case UartRegister::ModemControl:
      return mcr_;
    case UartRegister::LineStatus: {
      const std::uint8_t lsr = LineStatus();
      overrun_ = false;
      return lsr;
    }
    case UartRegister::ModemStatus: {
      const std::uint8_t msr = msr_;
      msr_ &= 0xF0;
      return msr;
    }
    case UartRegister::Scratch:
      return scratch_;
  }
  return 0xFF;
}

void Uart8250::Write(UartRegister reg, std::uint8_t value) {
  inUse_ = true;
  Service();
  const bool dlab = (lcr_ & kLcrDivisorLatch) != 0;
  switch (reg) {
    case UartRegister::Data:
      if (dlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
        return;
      }
      thrEmptyPending_ = false;
      if (!shifting_) {
        // The shift register is free: the byte goes on at once and THR is empty again. A
        // handler's answer to THRE counts from the interrupt, but never from before the line
        // went idle.
        const std::uint64_t now = clock_.NowNs();
        std::uint64_t startNs = now;
        if (ier_ & kIerTransmitterEmpty) {
          const std::uint64_t earliest = now > kLongestAnswerNs ? now - kLongestAnswerNs : 0;
          startNs = std::max({thrEmptyRaisedNs_, shifterIdleSinceNs_, earliest});
          startNs = std::min(startNs, now);
        }
        shift_ = value;
        shifting_ = true;
        shiftDoneNs_ = startNs + CharacterTimeNs();
        RaiseThrEmpty(startNs);
      } else if (txCount_ < FifoCapacity()) {
        txFifo_[(txFirst_ + txCount_) % kFifoSize] = value;
        ++txCount_;
      } else if (!fifoEnabled_) {
        // THR still full: the new byte replaces the one waiting, as on the chip (a full
        // transmit FIFO loses it instead).
        txFifo_[txFirst_] = value;
      }
      return;
    case UartRegister::InterruptEnable: {
      if (dlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
        return;
      }
      const std::uint8_t old = ier_;
      ier_ = value & 0x0F;
      // Enabling the THRE interrupt while THR is empty raises it at once; drivers start their
      // transmission this way.
      if (!(old & kIerTransmitterEmpty) && (ier_ & kIerTransmitterEmpty) && txCount_ == 0) {
        RaiseThrEmpty(clock_.NowNs());
      }
      return;
    }
    case UartRegister::InterruptId: {
      // FCR. The chip takes the other bits only together with the enable bit; switching the
      // FIFOs on or off empties them.
      const bool enable = (value & kFcrEnable) != 0;
      if (enable != fifoEnabled_) {
        fifoEnabled_ = enable;
        ClearReceiver();
        ClearTransmitter();
      }
      if (enable) {
        static constexpr std::array<int, 4> kTriggerLevels = {1, 4, 8, 14};
        triggerLevel_ = kTriggerLevels[(value & kFcrTriggerMask) >> 6];
        if (value & kFcrClearReceive) ClearReceiver();
        if (value & kFcrClearTransmit) ClearTransmitter();
      }
      StartReceiving(clock_.NowNs());
      return;
    }
    case UartRegister::LineControl: {
      const bool wasDlab = dlab;
      lcr_ = value;
      // The line learns the speed once the latch is closed, not the half-written divisor.
      if (wasDlab && !(lcr_ & kLcrDivisorLatch) && line_ && divisor_ != 0 &&
          divisor_ != lineSpeedDivisor_) {
        lineSpeedDivisor_ = divisor_;
        line_->SetSpeed(SpeedBps());
      }
      return;
    }
    case UartRegister::ModemControl: {
      const bool wasLoopback = Loopback();
      mcr_ = value & 0x1F;
      if (Loopback() != wasLoopback) {
        // The receiver is cut off from the line (or joined to it again); a byte on its way
        // in stays with the line.
        receiving_ = false;
      }
      // RTS raised again lets the caller's next byte come at once.
      StartReceiving(clock_.NowNs());
      UpdateModemLines();
      UpdateModemStatus();
      return;
    }
    case UartRegister::LineStatus:
    case UartRegister::ModemStatus:
      return;  // read-only
    case UartRegister::Scratch:
      scratch_ = value;
      return;
  }
}

}  // namespace pc
