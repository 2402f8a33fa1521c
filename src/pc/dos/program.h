#pragma once
// The program: its command line, the exit chain and the ways a run ends.
//
// Halt(code) runs the exit chain: each procedure is taken off the chain before it runs, and may
// install the previous one again or call Halt itself, which sets the code and goes on with the
// chain. When the chain has run, the UARTs finish sending what their transmitters still hold,
// and the run ends by throwing ProgramEnd, which only RunProgram and the test fixtures catch.
// A C++ exception that escapes the program is a run-time error (203 out of memory, 201 range,
// 204 other): the exit code becomes its number and the chain runs. After the chain a run-time
// error that no exit procedure has answered with Halt is reported as "Runtime error N" on the
// local console.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

struct RecordFile;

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

// Host signals. SIGTERM, SIGINT and SIGHUP may come at any stage, and every run still ends
// through the exit chain with exit code 0:
// - SIGTERM and SIGINT stop the run with Halt(0) at the next interrupt point where interrupts
//   are on and no handler runs.
// - SIGHUP tells that a terminal hung up. A sysop's terminal that has gone is let go and the
//   run goes on without it; a line on the controlling terminal loses its carrier; lines on
//   other descriptors see their own hang-ups. Without any line nobody is left to end the run,
//   and it stops as on SIGTERM.
// - Once the run is on its way out (the exit chain runs, or HoldStopSignals was called), a stop
//   is held and the way out runs to its end. Should it still run kStopGraceMs after the stop
//   (a line that takes nothing more holds it up), it is given up: the prepared crash record is
//   written and the run ends with code 0.
// - SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT write the prepared crash record (see
//   SetCrashWrite), put the host terminal's modes back and end the process with exit code 0.
// SIGPIPE is ignored: a write to a caller who went away fails instead of killing the run.
void InstallSignalHandlers();
// Called at interrupt points; acts on a pending signal.
void ServiceSignals();
// True while a stop or hang-up signal waits to be served. A host wait that runs before the
// program (a tcp-listen line waiting for its caller) gives up when it sees one.
bool StopSignalPending();
// From here on the run is on its way out: stop signals are held as during the exit chain.
// Each run starts without it.
void HoldStopSignals();
inline constexpr std::uint64_t kStopGraceMs = 20000;
// True when a wait should give up rather than wait on: a stop signal waits for the main flow to
// end the run, or the way out has outlasted its grace after a held stop.
bool WaitsCutShort();

// The record a fatal signal writes, with one pwrite at recordNo × the file's record size, so
// that a crash does not leave it taken. The file is read at signal time (its descriptor may
// change while the run goes on); the record must stay where it is until ClearCrashWrite.
void SetCrashWrite(const RecordFile* file, std::uint32_t recordNo, const void* record);
void ClearCrashWrite();

// Remembers a terminal's modes before the host terminal takes it, so that a fatal signal can
// put them back, and its screen, before the process ends.
void SaveHostTerminalModes(int inputFd, int outputFd);

}  // namespace pc
