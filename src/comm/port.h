#pragma once
// The serial port layer: every port operation dispatches to the FOSSIL driver or the internal
// UART driver, chosen at door start-up.

#include <cstdint>

namespace comm {

inline constexpr std::uint8_t kFossilDriver = 0;
inline constexpr std::uint8_t kUartDriver = 1;

struct PortState {
  std::uint8_t portDriver = kUartDriver;
  std::int16_t portNumber = 1;
  bool portOpenResult = false;
  std::uint16_t rxBufferSize = 2048;
  std::uint16_t txBufferSize = 256;
  std::int16_t fossilPort = 0;
};

extern PortState portState;

void UseFossil();
void UseUartDriver();
void OpenPort(std::int16_t port);
void SetPortSpeed(std::uint16_t speedBps);
void SendChar(char c);
bool CharWaiting();
char ReceiveChar();
bool CarrierPresent();
void DrainOutput();
void ClosePort();

}  // namespace comm
