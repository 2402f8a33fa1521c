#pragma once
// A new pseudo-terminal whose name is shown on the local console.

#include <memory>
#include <string>

#include "pc/host/host_line.h"

namespace pc {

// The openers of the real lines, each returning null with one line in error when it fails.
std::unique_ptr<HostLine> OpenPtyLine(std::string& error);

}  // namespace pc
