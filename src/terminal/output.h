#pragma once
// Everything shown passes through the door session's output (door/door_session.h): to the
// caller over the port (unless local), mirrored on the local console. Colours and cursor moves
// reach the caller as ANSI sequences; the chat's screen reaches it as the difference between
// what it shows and what the door drew (terminal/caller_screen.h, terminal/screen_update.h).

#include <cstdint>
#include <string>
#include <string_view>

namespace terminal {

std::string NumberText(std::int32_t value);

}  // namespace terminal
