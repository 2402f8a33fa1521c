#pragma once
// The door's own interrupt-driven driver for 8250-family UARTs on COM1 to COM4: receive and
// transmit rings filled and emptied by the hardware interrupt handler.

#include <array>
#include <cstdint>
#include <memory>

#include "pc/classic/ports.h"

namespace comm {

inline constexpr int kMaxPort = 4;

enum PortStatusFlags : std::uint8_t {
  kRxEmpty = 0x01,
  kRxFull = 0x02,
  kTxEmpty = 0x04,
  kTxFull = 0x08,
};

struct UartPort {
  bool isOpen = false;
  std::unique_ptr<std::uint8_t[]> rxBuffer, txBuffer;
  std::uint16_t rxSize = 0, txSize = 0;
  std::uint16_t rxHead = 0, rxTail = 0, txHead = 0, txTail = 0;
  std::uint8_t portStatus = kRxEmpty | kTxEmpty;
  // The IER found when this port was opened, put back when it is closed. Kept per port, so
  // that closing one of two open ports does not hand it the other one's value.
  std::uint8_t savedIer = 0;
  // Flow control: RTS is lowered when the receive ring is three quarters full and raised again
  // below one quarter, so that the caller's modem holds back what the ring has no room for.
  bool rtsLowered = false;
  // The ring was full when a character came: it waits in the UART (its interrupt off) until a
  // read makes room, and everything behind it waits on the line.
  bool receiveHeld = false;
};

struct UartIrqLine {
  pc::InterruptHandler savedVector;
  bool handlerInstalled = false;
};

struct UartDriverState {
  std::array<UartPort, kMaxPort + 1> ports;  // 1 to 4
  std::array<UartIrqLine, 16> irqs;          // by IRQ number
};

extern UartDriverState uartDriver;

// Letters (parity, purge selection) are taken in upper case. Every operation but UartInterrupt
// ignores a port outside 1 to 4, and all but UartOpen and UartCarrier a port that is not open.
bool UartOpen(int port, std::uint16_t rxSize, std::uint16_t txSize);
void UartSetLine(int port, std::uint32_t speedBps, int dataBits, char parity, int stopBits);
void UartPurge(int port, char which);  // 'I' receive ring, 'O' transmit ring, 'B' both
void UartWrite(int port, char c);      // waits for room in the transmit ring
char UartRead(int port);               // 0 when nothing waits
bool UartCharWaiting(int port);
bool UartCarrier(int port);
void UartDrain(int port);  // until the last queued byte is with the UART
void UartClose(int port);
void UartCloseAll();
void UartInterrupt(void* context);  // the hardware interrupt handler of IRQ 3 and 4

}  // namespace comm
