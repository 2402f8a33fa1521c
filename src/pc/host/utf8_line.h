#pragma once
// The utf8 option: the caller's terminal is UTF-8.

#include <memory>

#include "pc/host/host_line.h"

namespace pc {

std::unique_ptr<HostLine> MakeUtf8Line(std::unique_ptr<HostLine> inner);

}  // namespace pc
