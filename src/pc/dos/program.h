#pragma once
// The program: its command line, how a run ends, and the host's signals.
//
// A run is a main flow that returns its exit code. A stop (a stop signal here; the door adds its
// own) is never an unwinding: the waits give up (WaitsCutShort) and the program's procedures
// return up to the main flow, which ends the run from one place. A C++ exception that escapes
// the main flow is a run-time error (203 out of memory, 201 range, 204 other): it is reported as
// "Runtime error N" on the local console and N is the exit code.

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace pc {

class Machine;
struct RecordFile;

// Runs the main flow on the machine (the classic call pc::RunProgram on the current one): turns
// an escaping exception into a run-time error, lets the UARTs finish sending, restores the host
// terminal, and returns the exit code.
int RunProgram(Machine& machine, const std::function<int()>& mainFlow);

// The run-time error number of a failure that escaped the program's code.
int RuntimeErrorNumber(const std::exception_ptr& error);

// Host signals, and how far a stop has come on a machine (its Stops; the classic calls of
// pc/classic/system.h act on the current machine). SIGTERM, SIGINT, SIGQUIT and SIGHUP may come at any stage, and every run still ends
// through its main flow with exit code 0:
// - SIGTERM, SIGINT and SIGQUIT ask for a stop. From then on every wait gives up (WaitsCutShort), and the
//   program takes the stop (TakeStopSignal) where it looks for one.
// - SIGHUP tells that a terminal hung up. A sysop's terminal that has gone is let go and the
//   run goes on without it; a line on the controlling terminal loses its carrier; lines on
//   other descriptors see their own hang-ups. Without any line nobody is left to end the run,
//   and it stops as on SIGTERM.
// - Once the run is on its way out (HoldStopSignals), a stop is held and the waits wait again,
//   so that the way out runs to its end. Should it still run kStopGraceMs after such a stop (a
//   line that takes nothing more holds it up), it is given up: the prepared crash record is
//   written and every wait gives up at once, so that the way out ends without waiting.
// - SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT write the prepared crash record (see
//   SetCrashWrite), put the host terminal's modes back and end the process with exit code 0.
// SIGPIPE is ignored: a write to a caller who went away fails instead of killing the run.
void InstallSignalHandlers();
// Called at interrupt points: serves a hang-up, keeps the time of a held stop.
void ServiceSignals(Machine& machine);
// True while a stop or hang-up signal waits to be served. A host wait that runs before the
// program (a tcp-listen line waiting for its caller) gives up when it sees one.
bool StopSignalPending();
// Takes a stop signal that has come and is not held: true, with its name ("SIGTERM").
bool TakeStopSignal(Machine& machine, std::string& name);
// The program noticed a stop of its own (the caller's carrier, the time limit): the waits give
// up until the way out begins.
void CutWaitsShort(Machine& machine);
// From here on the run is on its way out: the waits wait again, and a stop signal is held.
// Each run starts without it.
void HoldStopSignals(Machine& machine);
inline constexpr std::uint64_t kStopGraceMs = 20000;
// True when a wait should give up rather than wait on: a stop has come and the way out has not
// begun, or the way out has outlasted its grace after a held stop.
bool WaitsCutShort(const Machine& machine);

// The record a fatal signal writes, with one pwrite at recordNo × the file's record size, so
// that a crash does not leave it taken. The file is read at signal time (its descriptor may
// change while the run goes on); the record must stay where it is until ClearCrashWrite.
void SetCrashWrite(const RecordFile* file, std::uint32_t recordNo, const void* record);
void ClearCrashWrite();

// Remembers a terminal's modes before the host terminal takes it, so that a fatal signal can
// put them back, and its screen, before the process ends.
void SaveHostTerminalModes(int inputFd, int outputFd);

}  // namespace pc
