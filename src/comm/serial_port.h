#pragma once
// The caller's serial port as the door uses it: one interface, with the FOSSIL driver's client
// and the door's own interrupt-driven UART driver behind it, chosen once when the port opens.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace comm {

enum class PortDriver : std::uint8_t { Fossil, Uart };

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // 8 data bits, no parity, 1 stop bit. The UART driver sets the divisor nearest the speed
  // (50 to 115200 bit/s); the FOSSIL client asks function 00h for its speed code, which a
  // port locked at a rate leaves as it is.
  virtual void SetSpeed(std::uint32_t speedBps) = 0;
  // Returns once the driver has taken the character: true. False when a wait for room gave up
  // because a stop waits (pc::WaitsCutShort); the character is not sent. A port that did not
  // open takes the character and drops it (true).
  virtual bool Send(char c) = 0;
  // The bytes taken and not yet sent, so that the door can hold back output while the line is
  // behind: the UART driver counts its transmit ring; a FOSSIL driver only tells whether its
  // buffer is empty (0), and one that is not counts as full (kOutputFull).
  virtual std::size_t OutputQueued() = 0;
  static constexpr std::size_t kOutputFull = 256;
  // The driver takes a character now, without waiting for room.
  virtual bool HasRoom() = 0;
  virtual bool CharWaiting() = 0;
  virtual char Receive() = 0;  // 0 when nothing waits
  virtual bool Carrier() = 0;
  // Until the last queued byte is with the hardware (UART) or sent (FOSSIL), for at most mostMs
  // of the machine's clock (without a bound unless one is given): a line that stands still is
  // not waited for beyond it. Gives up when pc::WaitsCutShort says so.
  void Drain(std::uint32_t mostMs = kNoDrainBound) { DrainFor(mostMs); }
  static constexpr std::uint32_t kNoDrainBound = UINT32_MAX;
  // Ends the use of the port without dropping DTR.
  virtual void Close() = 0;

 private:
  virtual void DrainFor(std::uint32_t mostMs) = 0;
};

struct OpenedPort {
  std::unique_ptr<SerialPort> port;  // never null: a port that did not open still takes calls
  // The FOSSIL driver answered its signature / the UART driver took the port.
  bool initialized = false;
};

// Opens COM port n (1 to 4) on the current machine through the given driver.
OpenedPort OpenSerialPort(PortDriver driver, std::int16_t port);

}  // namespace comm
