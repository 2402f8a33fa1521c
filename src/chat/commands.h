#pragma once
// The chat commands: filter, dispatch and the help.

namespace chat {

// Runs the command in the participant's inputLine (not empty, beginning with "/"); the line is
// empty afterwards. A refused line is answered in the own window.
void RunCommand();
// The command list in the own window; typing goes on in its line 4.
void ShowHelp();

}  // namespace chat
