#pragma once
// A real serial device: speed from the divisor, DTR and RTS from MCR, carrier from DCD.

#include <memory>
#include <string>

#include "pc/host/host_line.h"

namespace pc {

// The openers of the real lines, each returning null with one line in error when it fails. A
// device the door opens is closed at the end with the terminal modes it was found in.
std::unique_ptr<HostLine> OpenSerialDeviceLine(const std::string& path, std::string& error);
// A serial device the BBS handed over as an open descriptor: set up like an opened one, never
// closed, and given back its terminal modes at the end.
std::unique_ptr<HostLine> AdoptSerialDeviceLine(int fd, std::string& error);

}  // namespace pc
