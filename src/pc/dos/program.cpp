#include "pc/dos/program.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "pc/classic/log.h"
#include "pc/classic/ports.h"
#include "pc/dos/record_files.h"
#include "pc/machine.h"

namespace pc {

namespace {

// Set by the signal handlers, acted on by ServiceSignals.
volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t hangUpRequested = 0;

// The host terminal's modes as found before it was taken, for the fatal-signal handler.
struct SavedTerminal {
  int inputFd = -1;
  int outputFd = -1;
  termios modes{};
};
SavedTerminal savedTerminal;

// The record a fatal signal writes. The handler reads the fields only while armed is set, and
// the file's descriptor only then.
struct CrashWrite {
  const RecordFile* file = nullptr;
  std::uint32_t recordNo = 0;
  const void* record = nullptr;
  volatile std::sig_atomic_t armed = 0;
};
CrashWrite crashWrite;

// The fatal-signal handler runs on a stack of its own, so that a stack overflow still reaches
// it.
alignas(16) char fatalSignalStack[64 * 1024];

// One positioned write of the prepared record; only async-signal-safe calls.
void WriteCrashRecord() {
  if (crashWrite.armed == 0) return;
  std::atomic_signal_fence(std::memory_order_acquire);
  const int fd = crashWrite.file->fd;
  const std::uint16_t size = crashWrite.file->recordSize;
  if (fd < 0 || size == 0) return;
  [[maybe_unused]] const ssize_t written =
      pwrite(fd, crashWrite.record, size, static_cast<off_t>(crashWrite.recordNo) * size);
}

// A stop on the way out is held; only the grace after it gives the way out up: the own record
// is freed at once, and from then on the waits give up.
void ServeHeldStop(Machine& machine) {
  Machine::Stops& stops = machine.stops;
  const std::uint64_t now = machine.clock.NowUs();
  if (!stops.waiting) {
    stops.waiting = true;
    stops.seenUs = now;
    return;
  }
  if (stops.givenUp || now - stops.seenUs < kStopGraceMs * 1000) return;
  stops.givenUp = true;
  WriteCrashRecord();
  ClearCrashWrite();
}

bool IsControllingTerminal(int fd) {
  pid_t session = 0;
  return ioctl(fd, TIOCGSID, &session) == 0 && session == getsid(0);
}

void ServeHangUp(Machine& machine) {
  // The sysop's terminal that has gone is let go; the caller is still served.
  if (machine.hostTerminal) machine.hostTerminal->CheckHangUp();
  bool anyLine = false;
  for (auto& line : machine.lines) {
    if (!line) continue;
    anyLine = true;
    // The hang-up of the controlling terminal is what SIGHUP reports: a caller on it is gone.
    const int fd = line->WaitFd();
    if (fd >= 0 && IsControllingTerminal(fd)) line->DropCarrier();
  }
  // A local run has nobody left to end it once its terminal has gone.
  if (!anyLine) stopRequested = SIGHUP;
}

void OnStopSignal(int signalNumber) { stopRequested = signalNumber; }

std::string StopSignalName(int signalNumber) {
  switch (signalNumber) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "a hang-up";
  }
}
void OnHangUpSignal(int) { hangUpRequested = 1; }

// Frees the own record, puts the terminal back as it was found and ends the process with exit
// code 0. Only async-signal-safe calls here.
void OnFatalSignal(int) {
  WriteCrashRecord();
  if (savedTerminal.inputFd >= 0) {
    // Colours off, line wrap and cursor on.
    static const char kReset[] = "\x1b[0m\x1b[?7h\x1b[?25h\r\n";
    tcsetattr(savedTerminal.inputFd, TCSANOW, &savedTerminal.modes);
    [[maybe_unused]] const ssize_t written =
        write(savedTerminal.outputFd, kReset, sizeof kReset - 1);
  }
  _exit(0);
}

void SetHandler(int signalNumber, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

int RuntimeErrorNumber(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return 203;
  } catch (const std::out_of_range&) {
    return 201;
  } catch (const std::range_error&) {
    return 201;
  } catch (const std::length_error&) {
    return 201;
  } catch (...) {
    return 204;
  }
}

int RunProgram(Machine& machine, const std::function<int()>& mainFlow) {
  machine.stops = {};
  ClearCrashWrite();
  int code = 0;
  try {
    code = mainFlow();
  } catch (...) {
    code = RuntimeErrorNumber(std::current_exception());
    const std::string text = "Runtime error " + std::to_string(code);
    machine.console.WriteLine(text);
    LogFault(text);
  }
  // The run has ended: a stop that came on the way out has nothing left to stop.
  stopRequested = 0;
  machine.stops = {};
  machine.FinishSending();
  if (machine.hostTerminal) {
    machine.PresentConsole();
    machine.hostTerminal->Restore();
  }
  return code;
}

void InstallSignalHandlers() {
  SetHandler(SIGTERM, OnStopSignal, SA_RESTART);
  SetHandler(SIGINT, OnStopSignal, SA_RESTART);
  // SIGQUIT (Ctrl-\ on a terminal) stops the run like the others rather than leaving a core,
  // the terminal raw and the record taken.
  SetHandler(SIGQUIT, OnStopSignal, SA_RESTART);
  SetHandler(SIGHUP, OnHangUpSignal, SA_RESTART);
  // A caller that went away must not kill the run before the exit chain: writes to the dead
  // line fail instead, and the line reports the lost carrier.
  SetHandler(SIGPIPE, SIG_IGN, 0);
  stack_t stack{};
  stack.ss_sp = fatalSignalStack;
  stack.ss_size = sizeof fatalSignalStack;
  sigaltstack(&stack, nullptr);
  for (int fatal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
    SetHandler(fatal, OnFatalSignal, SA_ONSTACK);
  }
}

void SaveHostTerminalModes(int inputFd, int outputFd) {
  termios modes{};
  if (tcgetattr(inputFd, &modes) != 0) return;
  savedTerminal.modes = modes;
  savedTerminal.outputFd = outputFd;
  savedTerminal.inputFd = inputFd;
}

void SetCrashWrite(const RecordFile* file, std::uint32_t recordNo, const void* record) {
  crashWrite.armed = 0;
  std::atomic_signal_fence(std::memory_order_release);
  crashWrite.file = file;
  crashWrite.recordNo = recordNo;
  crashWrite.record = record;
  std::atomic_signal_fence(std::memory_order_release);
  crashWrite.armed = file != nullptr && record != nullptr ? 1 : 0;
}

void ClearCrashWrite() { crashWrite.armed = 0; }

bool StopSignalPending() { return stopRequested != 0 || hangUpRequested != 0; }

bool TakeStopSignal(Machine& machine, std::string& name) {
  if (stopRequested == 0 || machine.stops.held) return false;
  // A hang-up that came just before the signal is seen first, so that whoever takes the signal
  // knows whether the caller is still there (socat closes the caller's pty, then sends SIGTERM).
  if (!machine.inInterrupt) {
    for (auto& line : machine.lines) {
      if (line) line->Service();
    }
  }
  name = StopSignalName(stopRequested);
  stopRequested = 0;
  machine.stops.taken = true;
  return true;
}

void CutWaitsShort(Machine& machine) { machine.stops.taken = true; }

void HoldStopSignals(Machine& machine) {
  Machine::Stops& stops = machine.stops;
  stops.held = true;
  stops.taken = false;
}

bool WaitsCutShort(const Machine& machine) {
  const Machine::Stops& stops = machine.stops;
  if (stops.held) return stops.givenUp;
  return stops.taken || stopRequested != 0;
}

void ServiceSignals(Machine& machine) {
  if (hangUpRequested) {
    hangUpRequested = 0;
    ServeHangUp(machine);
  }
  if (stopRequested != 0 && machine.stops.held) {
    stopRequested = 0;
    ServeHeldStop(machine);
  } else if (machine.stops.waiting) {
    ServeHeldStop(machine);
  }
}

}  // namespace pc
