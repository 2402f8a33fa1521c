#pragma once
// The serial port layer: every port operation dispatches to the FOSSIL driver or the internal
// UART driver, chosen at door start-up.

#include <cstdint>

namespace comm {

inline constexpr std::uint8_t kFossilDriver = 0;
inline constexpr std::uint8_t kUartDriver = 1;
// fossilPort before any OpenPort, or after one with no port to give the FOSSIL driver.
inline constexpr std::int16_t kNoFossilPort = -1;

struct PortState {
  std::uint8_t portDriver = kUartDriver;
  std::int16_t portNumber = 1;
  bool portOpenResult = false;
  std::uint16_t rxBufferSize = 2048;
  std::uint16_t txBufferSize = 256;
  std::int16_t fossilPort = kNoFossilPort;
};

extern PortState portState;

void UseFossil();
void UseUartDriver();
// Result in portState.portOpenResult.
void OpenPort(std::int16_t port);
void SetPortSpeed(std::uint16_t speedBps);  // 8 data bits, no parity, 1 stop bit
void SendChar(char c);                      // returns once the driver has taken the character
bool CharWaiting();
char ReceiveChar();  // 0 when nothing waits
bool CarrierPresent();
void DrainOutput();
void ClosePort();  // ends the use of the port without dropping DTR

}  // namespace comm
