#include "comm/port.h"

#include "comm/fossil_interface.h"
#include "comm/uart_driver.h"

namespace comm {

PortState portState;

namespace {

bool Fossil() { return portState.portDriver == kFossilDriver; }

// The FOSSIL driver is called only with a port it was given; without one there is no DX to
// pass.
bool FossilPortSet() { return portState.fossilPort != kNoFossilPort; }

}  // namespace

void UseFossil() { portState.portDriver = kFossilDriver; }

void UseUartDriver() { portState.portDriver = kUartDriver; }

void OpenPort(std::int16_t port) {
  portState.portNumber = port;
  if (!Fossil()) {
    UartCloseAll();
    portState.portOpenResult = UartOpen(port, portState.rxBufferSize, portState.txBufferSize);
    return;
  }
  // The first open has no earlier port to give up; deinitialising one the driver was never
  // given could lower DTR on some other caller's line.
  if (FossilPortSet()) FossilDeinit(portState.fossilPort);
  if (port < 1) {
    portState.fossilPort = kNoFossilPort;
    portState.portOpenResult = false;
    return;
  }
  portState.fossilPort = static_cast<std::int16_t>(port - 1);
  portState.portOpenResult = FossilInit(portState.fossilPort);
}

void SetPortSpeed(std::uint16_t speedBps) {
  if (!Fossil()) {
    UartSetLine(portState.portNumber, speedBps, 8, 'N', 1);
  } else if (FossilPortSet()) {
    FossilSetSpeed(portState.fossilPort, speedBps);
  }
}

void SendChar(char c) {
  if (!Fossil()) {
    UartWrite(portState.portNumber, c);
  } else if (FossilPortSet()) {
    FossilSend(portState.fossilPort, c);
  }
}

bool CharWaiting() {
  if (!Fossil()) return UartCharWaiting(portState.portNumber);
  return FossilPortSet() && FossilCharWaiting(portState.fossilPort);
}

char ReceiveChar() {
  if (!Fossil()) return UartRead(portState.portNumber);
  return FossilPortSet() ? FossilReceive(portState.fossilPort) : 0;
}

bool CarrierPresent() {
  if (!Fossil()) return UartCarrier(portState.portNumber);
  return FossilPortSet() && FossilCarrier(portState.fossilPort);
}

void DrainOutput() {
  if (!Fossil()) {
    UartDrain(portState.portNumber);
  } else if (FossilPortSet()) {
    FossilFlush(portState.fossilPort);
  }
}

void ClosePort() {
  if (!Fossil()) {
    UartCloseAll();
  } else if (FossilPortSet()) {
    FossilDeinit(portState.fossilPort);
  }
}

}  // namespace comm
