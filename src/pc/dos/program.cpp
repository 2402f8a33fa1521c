#include "pc/dos/program.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "pc/interrupts.h"
#include "pc/machine.h"

namespace pc {

ExitProcedure exitProc = nullptr;
int exitCode = 0;

namespace {

// Thrown by Halt (or a run-time error) inside an exit procedure: it ends that procedure, and the
// chain loop goes on with the next one.
struct ExitProcedureEnd {};

struct ProgramState {
  bool inChain = false;
  bool errorPending = false;  // a run-time error that no exit procedure has answered with Halt
  std::vector<std::string> arguments;
};
ProgramState program;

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

int ErrorNumberOf(const std::exception_ptr& error) {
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

// Runs every procedure of the chain; each is taken off before it runs.
void RunExitChain() {
  program.inChain = true;
  while (exitProc != nullptr) {
    const ExitProcedure procedure = exitProc;
    exitProc = nullptr;
    try {
      procedure();
    } catch (const ExitProcedureEnd&) {
    } catch (...) {
      // A failure inside an exit procedure is a run-time error of its own; the chain goes on.
      exitCode = ErrorNumberOf(std::current_exception());
      program.errorPending = true;
    }
  }
  program.inChain = false;
}

[[noreturn]] void EndRun() {
  // The exit procedures shut the port down and wait for its last bytes: that needs the
  // interrupts, also when the run ended inside a section that had turned them off.
  CurrentMachine().interruptsEnabled = true;
  RunExitChain();
  if (program.errorPending) {
    program.errorPending = false;
    CurrentMachine().console.WriteLine("Runtime error " + std::to_string(exitCode));
  }
  throw ProgramEnd{exitCode};
}

void OnStopSignal(int) { stopRequested = 1; }
void OnHangUpSignal(int) { hangUpRequested = 1; }

// Puts the terminal back as it was found and dies of the signal as it would have. Only
// async-signal-safe calls here.
void OnFatalSignal(int signalNumber) {
  if (savedTerminal.inputFd >= 0) {
    // Colours off, line wrap and cursor on.
    static const char kReset[] = "\x1b[0m\x1b[?7h\x1b[?25h\r\n";
    tcsetattr(savedTerminal.inputFd, TCSANOW, &savedTerminal.modes);
    [[maybe_unused]] const ssize_t written =
        write(savedTerminal.outputFd, kReset, sizeof kReset - 1);
  }
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

void SetHandler(int signalNumber, void (*handler)(int), int flags) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signalNumber, &action, nullptr);
}

}  // namespace

void Halt(int code) {
  exitCode = code;
  program.errorPending = false;
  if (program.inChain) throw ExitProcedureEnd{};
  EndRun();
}

void RunError(int errorNumber) {
  exitCode = errorNumber;
  program.errorPending = true;
  if (program.inChain) throw ExitProcedureEnd{};
  EndRun();
}

int RunFlow(void (*mainFlow)()) {
  program.inChain = false;
  program.errorPending = false;
  exitCode = 0;
  try {
    int errorNumber = 0;
    try {
      mainFlow();
    } catch (const ProgramEnd&) {
      throw;
    } catch (...) {
      errorNumber = ErrorNumberOf(std::current_exception());
    }
    // The flow's end is a program end: the chain runs as for Halt.
    if (errorNumber != 0) RunError(errorNumber);
    Halt(0);
  } catch (const ProgramEnd& end) {
    return end.code;
  }
}

int RunProgram(void (*mainFlow)()) {
  InstallSignalHandlers();
  const int code = RunFlow(mainFlow);
  Machine& machine = CurrentMachine();
  if (machine.hostTerminal) {
    machine.PresentConsole();
    machine.hostTerminal->Restore();
  }
  return code;
}

void SetCommandLine(std::vector<std::string> arguments) {
  program.arguments = std::move(arguments);
}

int ParamCount() {
  return program.arguments.empty() ? 0 : static_cast<int>(program.arguments.size()) - 1;
}

std::string ParamStr(int i) {
  if (i < 0 || i >= static_cast<int>(program.arguments.size())) return {};
  return program.arguments[static_cast<std::size_t>(i)];
}

void InstallSignalHandlers() {
  SetHandler(SIGTERM, OnStopSignal, SA_RESTART);
  SetHandler(SIGINT, OnStopSignal, SA_RESTART);
  SetHandler(SIGHUP, OnHangUpSignal, SA_RESTART);
  // A caller that went away must not kill the run before the exit chain: writes to the dead
  // line fail instead, and the line reports the lost carrier.
  SetHandler(SIGPIPE, SIG_IGN, 0);
  for (int fatal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) SetHandler(fatal, OnFatalSignal, 0);
}

void SaveHostTerminalModes(int inputFd, int outputFd) {
  termios modes{};
  if (tcgetattr(inputFd, &modes) != 0) return;
  savedTerminal.modes = modes;
  savedTerminal.outputFd = outputFd;
  savedTerminal.inputFd = inputFd;
}

void ServiceSignals() {
  if (hangUpRequested) {
    hangUpRequested = 0;
    Machine& machine = CurrentMachine();
    bool anyLine = false;
    for (auto& line : machine.lines) {
      if (line) {
        line->DropCarrier();
        anyLine = true;
      }
    }
    // Without a line the hang-up can only be the sysop's terminal going away: nobody is left
    // to end the run, so it stops as on Ctrl-Break.
    if (!anyLine) stopRequested = 1;
  }
  // A stop waits while interrupts are off or a handler runs, as Ctrl-Break does: ending the
  // run inside a driver's critical section would leave its state half changed.
  if (stopRequested && InterruptsEnabled() && !CurrentMachine().inInterrupt) {
    // Cleared, so that a second request during the exit chain cuts the running exit
    // procedure short instead of being ignored.
    stopRequested = 0;
    Halt(255);
  }
}

}  // namespace pc
