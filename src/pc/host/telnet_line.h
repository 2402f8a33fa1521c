#pragma once
// The telnet option: the line speaks telnet.

#include <memory>

#include "pc/host/host_line.h"

namespace pc {

std::unique_ptr<HostLine> MakeTelnetLine(std::unique_ptr<HostLine> inner);

}  // namespace pc
