#pragma once
// The program: its command line, the exit chain and the ways a run ends.
//
// Halt(code) runs the exit chain: each procedure is taken off the chain before it runs, and may
// install the previous one again or call Halt itself, which sets the code and goes on with the
// chain. Then the run ends by throwing ProgramEnd, which only RunProgram and the test fixtures
// catch. A C++ exception that escapes the program is a run-time error (203 out of memory, 201
// range, 204 other): the exit code becomes its number and the chain runs. After the chain a
// run-time error that no exit procedure has answered with Halt is reported as
// "Runtime error N" on the local console.

#include <string>
#include <string_view>
#include <vector>

namespace pc {

using ExitProcedure = void (*)();

extern ExitProcedure exitProc;  // head of the chain; a procedure saves and restores it
extern int exitCode;

// Thrown by Halt when the chain has run; carries the final exit code.
struct ProgramEnd {
  int code = 0;
};

[[noreturn]] void Halt(int code = 0);

// A run-time error of the given number, as the run-time system raises it.
[[noreturn]] void RunError(int errorNumber);

// main's wrapper (main sets the command line first): installs the signal handlers, runs the
// main flow, turns escaping exceptions into run-time errors, restores the host terminal, and
// returns the exit code.
int RunProgram(void (*mainFlow)());

// The same for tests: runs the flow on the current machine and returns the exit code.
// ProgramEnd and run-time errors end the flow as in a real run.
int RunFlow(void (*mainFlow)());

// Command line. Argument 0 is the program's name; ParamStr(i) beyond the count is empty.
void SetCommandLine(std::vector<std::string> arguments);
int ParamCount();
std::string ParamStr(int i);

// Host signals: SIGTERM and SIGINT stop the run like Ctrl-Break (exit code 255) at the next
// interrupt point where interrupts are on and no handler runs; a second one during the exit
// chain ends the exit procedure that is running. SIGHUP drops the carrier on every line.
// SIGPIPE is ignored: a write to a caller who went away fails instead of killing the run.
void InstallSignalHandlers();
// Called at interrupt points; acts on a pending signal.
void ServiceSignals();
// Remembers a terminal's modes before the host terminal takes it, so that a fatal signal
// (SIGSEGV, SIGABRT, SIGBUS, SIGFPE) can put them back, and its screen, before the process dies.
void SaveHostTerminalModes(int inputFd, int outputFd);

}  // namespace pc
