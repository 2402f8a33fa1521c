#pragma once
// Puts the state of the program that is not kept in its objects (the door session, the chat
// node) back to its state at program start, for tests and fuzz targets that run one node after
// another in one process.

#include "comm/port.h"
#include "comm/uart_driver.h"

namespace support {

inline void ResetProgramState() {
  comm::portState = {};
  comm::uartDriver = {};
}

}  // namespace support
