// Vostrel: builds the stand-in PC from the VOSTREL_* settings and runs the chat's main flow.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chat/chat_node.h"
#include "door/door_session.h"
#include "door/program_title.h"
#include "pc/classic/log.h"
#include "pc/classic/system.h"
#include "pc/dos/program.h"
#include "pc/machine.h"

namespace {

constexpr const char* kUsage =
    "Usage: vostrel CONFIG [/L] [/F]\n"
    "       vostrel ? | /?\n"
    "       vostrel --help | --version\n"
    "\n"
    "A multi-node split-screen chat door. CONFIG is the node's configuration file; the caller\n"
    "comes from the drop file (TRIBBS.SYS, DOOR32.SYS, DOOR.SYS or DORINFO1.DEF) in the\n"
    "directory that the configuration names.\n"
    "\n"
    "  /L          local log-in at the keyboard instead of the drop file\n"
    "  /F          drive the port through the FOSSIL driver\n"
    "  ? or /?     show the sysop's keys\n"
    "\n"
    "Settings: VOSTREL_COM1..4 (the caller's line: stdio, fd:N, tcp-listen:HOST:PORT,\n"
    "tcp:HOST:PORT, pty or /dev/..., options telnet and utf8), VOSTREL_FOSSIL,\n"
    "VOSTREL_FOSSIL_LOCK, VOSTREL_CONSOLE, VOSTREL_SPEAKER, VOSTREL_DRIVE_X, VOSTREL_LOG.\n"
    "See vostrel(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Without an argument there is no node to run: the usage says what to give.
  if (argc == 1 || (argc == 2 && std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s\n", std::string(door::kProgramTitle).c_str());
    return 0;
  }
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
  const int code = pc::RunProgram([] {
    door::DoorSession session;
    chat::ChatNode node(session);
    return node.ChatMain();
  });
  pc::LogRunEnd(code);
  return code;
}
