#pragma once
// The chat commands: filter, dispatch and the help.

#include <array>
#include <string_view>

namespace chat {

// Runs the command in the participant's inputLine (not empty, beginning with "/").
void RunCommand();
void ShowHelp();

}  // namespace chat
