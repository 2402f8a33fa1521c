#pragma once
// The door's own interrupt-driven driver for 8250-family UARTs on COM1 to COM4: receive and
// transmit rings filled and emptied by the hardware interrupt handler, and the caller's port on
// it as the door uses it.

#include <array>
#include <cstdint>
#include <memory>

#include "comm/serial_port.h"
#include "pc/classic/ports.h"
#include "pc/port_map.h"

namespace comm {

enum PortStatusFlags : std::uint8_t {
  kRxEmpty = 0x01,
  kRxFull = 0x02,
  kTxEmpty = 0x04,
  kTxFull = 0x08,
};

// One object drives the four COM ports; its interrupt handler is installed with the object as
// its context, so the object stays where it is (neither copied nor moved) while a port is open.
// Its destruction touches no hardware: close its ports first.
class UartDriver {
 public:
  struct Port {
    bool isOpen = false;
    std::unique_ptr<std::uint8_t[]> rxBuffer, txBuffer;
    std::uint16_t rxSize = 0, txSize = 0;
    std::uint16_t rxHead = 0, rxTail = 0, txHead = 0, txTail = 0;
    std::uint8_t portStatus = kRxEmpty | kTxEmpty;
    // The IER found when this port was opened, put back when it is closed. Kept per port, so
    // that closing one of two open ports does not hand it the other one's value.
    std::uint8_t savedIer = 0;
    // Flow control: RTS is lowered when the receive ring is three quarters full and raised
    // again below one quarter, so that the caller's modem holds back what the ring has no room
    // for.
    bool rtsLowered = false;
    // The ring was full when a character came: it waits in the UART (its interrupt off) until
    // a read makes room, and everything behind it waits on the line.
    bool receiveHeld = false;
  };

  struct IrqLine {
    pc::InterruptHandler savedVector;
    bool handlerInstalled = false;
  };

  UartDriver() = default;
  UartDriver(const UartDriver&) = delete;
  UartDriver& operator=(const UartDriver&) = delete;

  // The parity letter is taken in upper case. Every operation ignores a port
  // outside 1 to 4, and all but Open and Carrier a port that is not open.
  bool Open(int port, std::uint16_t rxSize, std::uint16_t txSize);
  void SetLine(int port, std::uint32_t speedBps, int dataBits, char parity, int stopBits);
  // Waits for room in the transmit ring; false when the wait gave up because pc::WaitsCutShort
  // said so, and the character was not queued. A port that is not open drops the character.
  bool Write(int port, char c);
  char Read(int port);  // 0 when nothing waits
  bool CharWaiting(int port) const;
  std::size_t TransmitQueued(int port) const;  // bytes in the transmit ring
  bool Carrier(int port) const;
  // Until the last queued byte is with the UART, for at most mostMs of the machine's clock, or
  // until pc::WaitsCutShort says to give up.
  void Drain(int port, std::uint32_t mostMs = SerialPort::kNoDrainBound);
  void Close(int port);
  void CloseAll();

  // The hardware interrupt handler of IRQ 3 and 4; its context is the driver.
  static void Entry(void* driver);

  const Port& PortState(int port) const { return ports_[static_cast<std::size_t>(port)]; }
  const IrqLine& IrqState(int irq) const { return irqs_[static_cast<std::size_t>(irq)]; }

 private:
  Port& At(int port) { return ports_[static_cast<std::size_t>(port)]; }
  bool IsOpen(int port) const;
  void SetRts(int port, bool raised);
  void ResumeReceiving(int port);
  void EmptyRings(int port);
  void HandleReceivedData(int port);
  void HandleModemStatus(int port);
  void HandleTransmitterEmpty(int port);
  bool ServePort(int port);
  void ServeInterrupt();

  std::array<Port, pc::kComPortCount + 1> ports_;  // COM1 to COM4 at 1 to 4
  std::array<IrqLine, 16> irqs_;                   // by IRQ number
};

// The caller's port on the UART driver: the door's rings, 8N1 at the speed asked for, and a
// close that ends the use of every port of the driver.
class UartPort final : public SerialPort {
 public:
  static constexpr std::uint16_t kReceiveRingSize = 2048;
  static constexpr std::uint16_t kTransmitRingSize = 256;

  // Closes what the driver holds open, then opens COM port n: true when the driver took it.
  // Every later call goes to port n, whether it opened or not.
  bool Open(std::int16_t port);

  void SetSpeed(std::uint32_t speedBps) override;
  bool Send(char c) override;
  std::size_t OutputQueued() override;
  bool HasRoom() override;
  bool CharWaiting() override;
  char Receive() override;
  bool Carrier() override;
  void Close() override;

  int Number() const { return port_; }
  const UartDriver& Driver() const { return driver_; }

 private:
  void DrainFor(std::uint32_t mostMs) override;

  UartDriver driver_;
  int port_ = 1;
};

}  // namespace comm
