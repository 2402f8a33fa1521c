#pragma once
// Interrupt 14h. With VOSTREL_FOSSIL=1 a resident FOSSIL driver answers (signature 1954h on
// function 04h) with its own buffers on the port's host line; without it the BIOS serial
// service answers through the UART, as on a PC with no FOSSIL loaded.

#include <array>
#include <cstdint>
#include <functional>

#include "pc/registers.h"

namespace pc {

class Clock;
class HostLine;
class Machine;

// The driver sends as a FOSSIL on a real port does: transmitted bytes go into its buffer and
// leave it for the line at the port's speed, ten bits a character, timed in nanoseconds; the
// transmit call waits only while the buffer is full, the flush until it is empty.
class FossilDriver {
 public:
  static constexpr std::size_t kTransmitBufferSize = 256;

  // The machine's clock, and its wait for the next hardware event (false: the wait was cut
  // short, and the call that waits gives up).
  FossilDriver(const Clock& clock, std::function<bool()> waitForInterrupt)
      : clock_(clock), waitForInterrupt_(std::move(waitForInterrupt)) {}

  // FOSSIL functions 00h to 0Ah on ports 0 to 3 (DX); lines[n] is port n's line, null for none.
  // The transmit call waits for room in the buffer, the receive call until the line brings a
  // byte, the flush until the buffer is empty; a wait that is cut short ends the call: the
  // transmit and receive calls then answer with the time-out bit (AH bit 7).
  void Int14(Registers& r, std::array<HostLine*, 4> lines);
  // Hands the lines what their buffers have sent by nowNs.
  void Service(std::uint64_t nowNs, std::array<HostLine*, 4> lines);
  // When the next buffered byte has been sent (clock ns); UINT64_MAX for none.
  std::uint64_t NextEventNs() const;
  // A port locked at a fixed rate, as BBS set-ups lock their FOSSIL's ports: function 00h then
  // leaves its speed as it is. 0 unlocks.
  void LockSpeed(int port, std::uint32_t speedBps);
  bool PortActive(int port) const { return port >= 0 && port < 4 && active_[port]; }
  std::uint8_t LastSpeedCode(int port) const { return speedCode_[port & 3]; }
  std::uint32_t SpeedBps(int port) const { return speedBps_[port & 3]; }
  // True while the port's buffer holds bytes not yet sent.
  bool Sending(int port) const { return transmit_[port & 3].count > 0; }

 private:
  struct TransmitBuffer {
    std::array<std::uint8_t, kTransmitBufferSize> bytes{};
    std::size_t first = 0, count = 0;
    std::uint64_t headSentNs = 0;  // when the first byte in the buffer has been sent
    std::uint64_t lineFreeNs = 0;  // when the line finished the last byte
  };

  std::uint16_t PortStatus(int port, HostLine* line) const;
  std::uint64_t CharacterTimeNs(int port) const;

  const Clock& clock_;
  std::function<bool()> waitForInterrupt_;

  std::array<bool, 4> active_{};
  std::array<std::uint8_t, 4> speedCode_{};
  // The speed until the first function 00h: 19200, the speed of code 000.
  std::array<std::uint32_t, 4> speedBps_{19200, 19200, 19200, 19200};
  std::array<std::uint32_t, 4> lockedBps_{};
  std::array<TransmitBuffer, 4> transmit_{};
};

// The BIOS serial service: functions 00h to 03h through the machine's UART registers; anything
// else, function 04h included, comes back unchanged. The send and receive calls wait about a
// second for the UART, and give up with the time-out bit as soon as a wait is cut short.
void BiosSerialService(Machine& machine, Registers& r);

}  // namespace pc
