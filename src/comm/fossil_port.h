#pragma once
// The caller's port on the FOSSIL driver, through interrupt 14h (AH = function, DX = FOSSIL
// port, COM port n being FOSSIL port n - 1).

#include <cstdint>

#include "comm/serial_port.h"
#include "pc/registers.h"

namespace comm {

// Function 00h's line setting for the speed at 8N1; every speed the table lacks falls to 19200.
std::uint8_t FossilSpeedCode(std::uint32_t speedBps);

// The driver is called only with a port it was given: before an open, or after one with no
// port to give it, there is no DX to pass, and every operation does nothing.
class FossilPort final : public SerialPort {
 public:
  static constexpr std::int16_t kNoFossilPort = -1;

  // Deinitialises the port an earlier open gave the driver (never one it was not given: that
  // could lower DTR on some other caller's line), then initialises COM port n: true when the
  // driver answered with its signature. A port below 1 gives the driver no port.
  bool Open(std::int16_t port);

  void SetSpeed(std::uint32_t speedBps) override;  // 00h
  bool Send(char c) override;                      // 01h
  std::size_t OutputQueued() override;             // 03h, AH bit 6
  bool HasRoom() override;                         // 03h, AH bit 5
  bool CharWaiting() override;                     // 03h, AH bit 0
  char Receive() override;                         // 03h, then 02h only when a character waits
  bool Carrier() override;                         // 03h, AL bit 7
  void Close() override;                           // 05h

  std::int16_t FossilPortNumber() const { return fossilPort_; }

 private:
  // 03h until AH bit 6 shows the buffer empty: function 08h would wait as long as the buffer
  // holds anything, on a line that stands still for ever.
  void DrainFor(std::uint32_t mostMs) override;
  bool PortSet() const { return fossilPort_ != kNoFossilPort; }
  pc::Registers Call(std::uint8_t function, std::uint8_t al = 0) const;

  std::int16_t fossilPort_ = kNoFossilPort;
};

}  // namespace comm
