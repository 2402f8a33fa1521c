#pragma once
// The door's own interrupt-driven driver for 8250-family UARTs on COM1 to COM4: receive and
// transmit rings filled and emptied by the hardware interrupt handler.

#include <array>
#include <cstdint>
#include <memory>

namespace comm {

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
};

struct UartIrqLine {
  void (*savedVector)() = nullptr;
  bool handlerInstalled = false;
};

struct UartDriverState {
  std::array<UartPort, 5> ports;     // 1 to 4
  std::array<UartIrqLine, 16> irqs;  // by IRQ number
  std::uint8_t savedIer = 0;
};

extern UartDriverState uartDriver;

bool UartOpen(int port, std::uint16_t rxSize, std::uint16_t txSize);
void UartSetLine(int port, std::uint32_t speedBps, int dataBits, char parity, int stopBits);
void UartPurge(int port, char which);
void UartWrite(int port, char c);
char UartRead(int port);
bool UartCharWaiting(int port);
bool UartCarrier(int port);
void UartDrain(int port);
void UartClose(int port);
void UartCloseAll();
void UartInterrupt();

}  // namespace comm
