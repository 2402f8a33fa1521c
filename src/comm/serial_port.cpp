/*
 * Creates the port object for the chosen driver and opens it; when opening fails, the object is
 * still handed back, with initialized false.
 */
#include "comm/serial_port.h"

#include "comm/fossil_port.h"
#include "comm/uart_driver.h"

namespace comm {

namespace {

template <typename Port>
OpenedPort Open(std::int16_t port) {
  auto opened = std::make_unique<Port>();
  const bool initialized = opened->Open(port);
  return {std::move(opened), initialized};
}

}  // namespace

OpenedPort OpenSerialPort(PortDriver driver, std::int16_t port) {
  return driver == PortDriver::Fossil ? Open<FossilPort>(port) : Open<UartPort>(port);
}

}  // namespace comm
