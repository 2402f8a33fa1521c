#pragma once
// The program's name and version: the status line, the chat screen, the closing lines and
// --version show it.

#include <string_view>

namespace door {

inline constexpr std::string_view kProgramTitle = "Vostrel V2.0";

}  // namespace door
