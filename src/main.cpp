// Vostrel: builds the stand-in PC from the VOSTREL_* settings and runs the chat's main flow.

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "chat/chat_node.h"
#include "door/command_line.h"
#include "door/door_session.h"
#include "door/program_title.h"
#include "pc/classic/log.h"
#include "pc/classic/system.h"
#include "pc/dos/program.h"
#include "pc/machine.h"

namespace {

// One literal joined from adjacent pieces, so each printed line needs its own \n. The exit code 2
// it promises for a malformed option or setting is returned by main below, so the two change
// together.
constexpr const char* kUsage =
    "Usage: vostrel [--node N] [--dropfile PATH] [--line SPEC] [--bbs-node N]\n"
    "               CONFIG [/L] [/F]\n"
    "       vostrel ? | /?\n"
    "       vostrel --help | --version\n"
    "\n"
    "A multi-node split-screen chat door. CONFIG is the node's configuration file;\n"
    "the caller comes from the drop file (TRIBBS.SYS, DOOR32.SYS, DOOR.SYS,\n"
    "DORINFOn.DEF or DORINFO1.DEF) in the directory that the configuration names.\n"
    "\n"
    "  --node N         this node's window, in place of the configuration's line 8\n"
    "  --dropfile PATH  the drop file or its directory, in place of line 9\n"
    "  --line SPEC      the caller's line, in a VOSTREL_COM1 setting's form, on the\n"
    "                   port the drop file names; VOSTREL_COM1..4 are then not read\n"
    "  --bbs-node N     the BBS's number of this node (1 to 65535) for the status\n"
    "                   line, the log and /USER, in place of the drop file's\n"
    "                   (all in any order, before or after CONFIG)\n"
    "  /L               local log-in at the keyboard instead of the drop file\n"
    "  /F               drive the port through the FOSSIL driver\n"
    "  ? or /?          show the sysop's keys\n"
    "\n"
    "The caller's commands (a line and Enter; any case, English or German):\n"
    "  /HELP /H /HILFE          the list of commands\n"
    "  /PAGE /P /RUFE /R        page the caller on another node\n"
    "  /USER /U                 who is online on the other nodes: the callers in the\n"
    "                           chat, the others from BBS/mwork/whoson.N\n"
    "  /CHANNEL /C /KANAL /K    switch channel, 1 to 20 (3 to 20: private, for two)\n"
    "  /SYSOP /S                page the sysop, while the sysop is available\n"
    "  /NAME                    a slash and the sysop's first name: page the sysop\n"
    "  /END /E /ENDE            leave the chat\n"
    "\n"
    "The sysop's keys at the local keyboard:\n"
    "  ALT-C                    enter or leave the sysop chat (a caller connected,\n"
    "                           configuration line 15 = Y)\n"
    "  ALT-R                    send the caller back to the BBS\n"
    "  Up, Down arrow           two minutes more, or less, for the caller\n"
    "  any other key            types into the caller's line; answers a sysop page\n"
    "\n"
    "Files (BBS and CHAT are the configuration's lines 7 and 10):\n"
    "  BBS/node.dat             byte 115 is 1: the sysop is available for chat\n"
    "  BBS/mwork/whoson.N       node N's caller, read: the name up to a NUL in bytes\n"
    "                           0 to 30; byte 31: 0 available for chat, 1 not\n"
    "                           available, 2 files, 3 messages, 4 in a door\n"
    "  BBS/mwork/page.NNN       written by /PAGE for node NNN's caller\n"
    "  CHAT/CHAT.DAT            the nodes' shared records, one per window\n"
    "  CHAT/CHATLIVE.DAT        the beats of the nodes that run\n"
    "\n"
    "Settings: VOSTREL_COM1..4 (the caller's line: stdio, fd:N,\n"
    "tcp-listen:HOST:PORT, tcp:HOST:PORT, pty or /dev/..., options telnet and\n"
    "utf8), VOSTREL_FOSSIL=1, VOSTREL_FOSSIL_LOCK=BPS, VOSTREL_CONSOLE (tty, none\n"
    "or a terminal), VOSTREL_SPEAKER=none, VOSTREL_DRIVE_X (the host directory of\n"
    "DOS drive X), VOSTREL_LOG=PATH.\n"
    "\n"
    "Exit codes: 0 however the run ended; 2 for a malformed VOSTREL_* setting or\n"
    "command-line option.\n"
    "See vostrel(1).\n";

}  // namespace

// The stages run in a fixed order: the calls that just print text return first, then the options
// are parsed, the signal handlers installed, the machine built and made current, and the chat run.
// Each early return leaves before the next stage has begun, so there is nothing to undo.
int main(int argc, char** argv) {
  // Without an argument there is no node to run: the usage says what to give.
  if (argc == 1 || (argc == 2 && std::strcmp(argv[1], "--help") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Recognised just as the sole argument, as --help is; with another word beside it, it goes to
  // ParseCommandLine like the rest.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    // A string_view promises no closing NUL, which %s needs, so the title is copied into a
    // std::string; the temporary lives until printf has returned.
    std::printf("%s\n", std::string(door::kProgramTitle).c_str());
    return 0;
  }
  // The program's name stays at index 0: the parser gets the words after it, SetCommandLine
  // further down the whole list. With an argc of 0 the list is empty, and the parser's range then
  // starts at begin() itself, since begin() + 1 would lie past the end.
  const std::vector<std::string> arguments(argv, argv + argc);
  // A malformed option stops here, before anything is started (a line may wait for its caller),
  // as a malformed setting does below.
  const door::CommandLine line =
      door::ParseCommandLine({arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end()});
  if (!line.error.empty()) {
    std::fprintf(stderr, "%s\n", line.error.c_str());
    return 2;
  }
  // A malformed setting stops here, before anything is started. The machine tells a line's
  // description (a pty's name) on the local console itself. A stop signal while a line waits
  // for its caller ends the run as any stop does, with exit code 0.
  pc::InstallSignalHandlers();
  std::string error;
  // Without --line an empty string goes in as the caller's line. Failure shows in the null
  // pointer, and error then supplies the text to print.
  std::unique_ptr<pc::Machine> machine =
      pc::BuildMachineFromEnvironment(error, line.callerLine.value_or(""));
  if (!machine) {
    std::fprintf(stderr, "%s\n", error.c_str());
    // Two cases end here without a machine: a stop signal that came during the build gives 0,
    // anything else 2. The test depends on the handlers having been installed before the build
    // began.
    return pc::StopSignalPending() ? 0 : 2;
  }
  // A plain pointer is handed over and ownership stays with the unique_ptr here, so the machine
  // lives until main returns, past both the run and the log's last entry.
  pc::SetCurrentMachine(machine.get());
  pc::SetCommandLine(arguments);
  // The session and the node are built inside the lambda, so the machine and the command line are
  // already set when their constructors run. The node takes the session and is declared after it,
  // so it is destroyed first; both are gone before the run's end is logged.
  const int code = pc::RunProgram([] {
    door::DoorSession session;
    chat::ChatNode node(session);
    return node.ChatMain();
  });
  pc::LogRunEnd(code);
  return code;
}
