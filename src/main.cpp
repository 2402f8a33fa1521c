// Vostrel: builds the stand-in PC from the VOSTREL_* settings and runs the chat's main flow.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chat/chat_config.h"
#include "pc/dos/program.h"
#include "pc/machine.h"
#include "terminal/console_helpers.h"

int main(int argc, char** argv) {
  // A malformed setting stops here, before anything is started. The machine tells a line's
  // description (a pty's name) on the local console itself. A stop signal while a line waits
  // for its caller ends the run as any stop does, with exit code 0.
  pc::InstallSignalHandlers();
  std::string error;
  std::unique_ptr<pc::Machine> machine = pc::BuildMachineFromEnvironment(error);
  if (!machine) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return pc::StopSignalPending() ? 0 : 2;
  }
  pc::SetCurrentMachine(machine.get());
  pc::SetCommandLine(std::vector<std::string>(argv, argv + argc));
  return pc::RunProgram([] {
    // The units set themselves up before the main flow: the console helpers reserve the copy
    // of the screen.
    terminal::ReserveScreenSaveBuffer();
    chat::ChatMain();
  });
}
