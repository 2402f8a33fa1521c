#pragma once
// The stand-in PC: one Machine per process holds every device and wires them: each device gets
// what it needs (the clock, a sink for its bell, a wait) from the machine. main builds it from
// the VOSTREL_* settings; tests build one with fakes (a clock that moves only when told, a
// scripted keyboard, in-memory lines) and make it current. The classic units' calls
// (pc/classic/) act on the current machine.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/bios/fossil.h"
#include "pc/devices/clock.h"
#include "pc/devices/console.h"
#include "pc/devices/keyboard.h"
#include "pc/devices/pic8259.h"
#include "pc/devices/speaker.h"
#include "pc/devices/uart8250.h"
#include "pc/dos/files.h"
#include "pc/event_log.h"
#include "pc/handed_over_line.h"
#include "pc/host/file_watch.h"
#include "pc/host/host_line.h"
#include "pc/host/host_terminal.h"
#include "pc/interrupt_handler.h"
#include "pc/port_map.h"
#include "pc/random.h"
#include "pc/registers.h"

namespace pc {

// Connects the host terminal's decoded keys to the BIOS key buffer.
class KeyboardSink : public KeySink {
 public:
  explicit KeyboardSink(Keyboard& keyboard) : keyboard_(keyboard) {}
  using KeySink::PushKey;
  void PushKey(char character, std::uint8_t scanCode) override {
    keyboard_.PushKey(character, scanCode);
  }

 private:
  Keyboard& keyboard_;
};

class Machine {
 public:
  explicit Machine(bool fakeClock);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Puts a host line behind COM port n (1 to 4); the machine owns it.
  void AttachLine(int port, std::unique_ptr<HostLine> line);
  HostLine* Line(int port) const;  // null when the port has no line
  Uart8250& Uart(int port) { return *uarts[port - 1]; }

  // Serves the host side (lines, host terminal input) and the hardware up to now, and
  // delivers what is pending (an interrupt point).
  void Service();
  // Only the hardware: the UARTs up to now, the interrupt lines, and delivery of what is
  // pending. The interrupt point after each port access, which must stay cheap. Inside an
  // interrupt handler nothing is delivered.
  void ServiceHardware();
  // Waits for host input or the next hardware event, up to maxWaitUs; with watchFile, a change
  // of the watched file ends it too.
  void WaitForHost(std::uint64_t maxWaitUs, bool watchFile = false);
  // Mirrors the console onto the host terminal, when there is one.
  void PresentConsole();
  // At the program's end: every UART hands the bytes its transmitter still holds to its line.
  void FinishSending();

  // The processor's side. A pending interrupt is delivered only at an interrupt point: after
  // every In8/Out8, at EnableInterrupts and in the waits below, and only while the interrupt
  // flag is set; a handler runs with the flag clear.
  std::uint8_t In8(std::uint16_t port);
  void Out8(std::uint16_t port, std::uint8_t value);
  void EnableInterrupts();
  // Delivers what is pending now and serves the signals (an interrupt point without waiting).
  void InterruptPoint();

  // The one way the machine waits: sleeps until the clock reaches deadlineUs or wake reports
  // true, serving the host and the hardware on the way; wake (null: none) is asked after every
  // host event (input, a line's byte, a hardware interrupt served, and a change of the watched
  // file, which only a sleep with a wake waits for). Gives up at once when
  // WaitsCutShort() is true, and only then returns false. Signals are served before and after
  // every step. On a fake clock a step ends at the next slice end at the latest, slices counted
  // back from the deadline, and the idle hook runs at each slice end reached; a sleep woken by
  // any event (SleepUntilEvent) is a single step and runs the idle hook after it.
  bool SleepUntil(std::uint64_t deadlineUs, const std::function<bool()>& wake);
  bool SleepUntilEvent(std::uint64_t deadlineUs);

  // The waits of the classic units (pc/classic/ports.h, crt.h), all through SleepUntil; false
  // when the wait was cut short.
  bool WaitForInterrupt();
  bool ReleaseTimeSlice();
  std::uint32_t ReleaseTimeSlices(std::uint32_t maxSlices,
                                  const std::function<bool()>& workWaiting);
  bool Delay(std::uint16_t ms);

  // Interrupt 14h: the FOSSIL driver when it is loaded, the BIOS serial service otherwise.
  void Int14(Registers& r);

  // Puts the handed-over line behind COM port n. A port that has a line already (from
  // VOSTREL_COMn) keeps it: PortTaken. The descriptor is never closed, so the BBS takes the
  // caller back after the run. Failed, with one line in error, when the descriptor is not open
  // or not of that kind.
  AttachResult AttachHandedOverLine(int port, HandedOverLine kind, int handle, std::string& error);
  // Puts the caller's line that the command line names (--line) behind COM port n, the port
  // the drop file names, before the door opens it; until then it stands behind COM1. Nothing
  // without such a line, or for a port that is not 1 to 4.
  void MoveCallerLine(int port);
  // Locks COM port n at a rate, as a BBS set-up locks its ports: at fossilLockBps when that
  // is set, otherwise at bps when the port's line has no rate of its own (a socket, a pty,
  // standard streams; not a serial device). The FOSSIL's function 00h and the BIOS serial
  // service's function 00h then leave the port at that rate.
  void LockPortSpeed(int port, std::uint32_t bps);
  // The rate COM port n is locked at; 0 when it is not.
  std::uint32_t LockedPortSpeed(int port) const;
  // What stands behind COM port n, in words, with the device the caller opens where there is
  // one ("pty /dev/pts/3"); empty for no line.
  std::string PortLineName(int port) const;
  // True while COM port n's line waits for its caller to come (see HostLine::AwaitsCaller).
  bool PortAwaitsCaller(int port);
  // The device the caller opens to reach COM port n ("/dev/pts/3"); empty for none.
  std::string PortDeviceName(int port) const;
  // The rate COM port n runs at: the FOSSIL's (locked or coded) while the FOSSIL driver serves
  // the port, otherwise the one its UART's divisor sets.
  std::uint32_t PortSpeedBps(int port) const;

  Clock clock;
  Console console;
  Keyboard keyboard;
  Speaker speaker{clock};
  Pic8259 pic;
  std::array<std::unique_ptr<Uart8250>, kComPortCount> uarts;
  std::array<std::unique_ptr<HostLine>, kComPortCount> lines;
  FossilDriver fossil{clock, [this] { return WaitForInterrupt(); }};
  bool fossilLoaded = false;
  std::uint32_t fossilLockBps = 0;             // VOSTREL_FOSSIL_LOCK: every port's lock; 0 for none
  std::unique_ptr<HostTerminal> hostTerminal;  // null: the console is not mirrored
  int consoleFd = -1;                          // the sysop's terminal, -1 for none
  // What stands behind each port, in words, for the log ("tcp-listen:127.0.0.1:2323,telnet").
  std::array<std::string, 4> lineNames;
  bool lineOnStandardStreams = false;  // a line uses standard input or output
  int callerLinePort = 0;              // the port of the command line's line; 0 for none
  EventLog eventLog;                   // the run's log; enabled on the machine main builds
  KeyboardSink keySink{keyboard};      // where the host terminal's keys go
  RandomGenerator random;              // the classic units' Random
  // The DOS file service; its calls wait for the worker through SleepUntil.
  FileService files{clock,
                    [this](std::uint64_t deadlineUs) { return SleepUntil(deadlineUs, nullptr); }};
  // The watch on one open record file on a local disk (the file the program meets others in):
  // its changes are taken at every host service, and a wait longer than a slice ends when one
  // comes, so that a sleep whose wake asks FileChangeSeen ends as soon as the change has landed.
  // WatchFile watches the file in place of the one before; a file on a share is not watched
  // (false), nor one the host cannot watch.
  bool WatchFile(const RecordFile& file);
  bool FileChangeSeen() const { return fileWatch_.ChangeSeen(); }
  void TakeFileChange() { fileWatch_.ClearChange(); }
  bool FileWatched() const { return fileWatch_.Watching(); }
  // Tests: false plays a host that gives no watch (its readers look at their own pace).
  bool fileWatchAvailable = true;

  bool interruptsEnabled = true;
  bool inInterrupt = false;
  std::array<InterruptHandler, 256> vectors{};
  std::uint64_t timeSliceEndUs = 0;  // when the current time slice ends (clock µs)
  // ReleaseTimeSlices sleeps over several slices. On by default on a real clock; a fake clock
  // keeps one slice per call unless a test asks, so that tests can count turns as slices.
  bool longSleeps = false;

  // The program's command line (pc::ParamStr) and how far a stop has gone (pc/dos/program.h).
  std::vector<std::string> arguments;
  // VOSTREL_IDLE_MINUTES (pc::IdleMinutes): the door returns a caller who types nothing for
  // that long; 0 for never.
  std::uint16_t idleMinutes = 0;
  struct Stops {
    bool taken = false;    // a stop was noticed: the waits give up until the way out begins
    bool held = false;     // the way out has begun: a stop signal is held
    bool waiting = false;  // a held stop signal has come
    std::uint64_t seenUs = 0;
    bool givenUp = false;  // the way out outlasted its grace
  } stops;

  // Tests: runs at every time slice, every interrupt wait and every wait for a key, so that a
  // test can feed input, move the clock or stop a run that would otherwise wait for ever.
  std::function<void()> idleHook;

 private:
  // SleepUntil and SleepUntilEvent: oneStep ends the sleep after its first step.
  bool Sleep(std::uint64_t deadlineUs, const std::function<bool()>& wake, bool oneStep);
  // The UART whose registers hold the port, with the register's offset; null when none does.
  Uart8250* UartAt(std::uint16_t port, UartRegister& reg);
  // Where the current time slice ends: slices follow each other at a steady pace.
  std::uint64_t CurrentSliceEndUs() const;
  void RunIdleHook();
  bool StandardErrorTaken() const;
  void UpdateInterruptRequests();
  void DeliverInterrupts();
  void PollHostTerminal();
  void PollFileWatch();
  void ServiceLines();
  // A line whose port has handed over all it had writes what it gathered.
  void FlushFinishedOutput();

  // The host terminal's input is read when the last wait saw it readable, and otherwise now
  // and then for code that never waits: an idle turn then costs no extra system call.
  bool hostInputReady_ = true;
  std::uint64_t lastHostPollUs_ = 0;
  // The same for the lines.
  std::array<bool, 4> lineInputReady_{true, true, true, true};
  std::uint64_t lastLineServiceUs_ = 0;
  // The same for the file watch.
  FileWatch fileWatch_;
  bool fileWatchReady_ = false;
  std::uint64_t lastWatchPollUs_ = 0;
  std::array<std::uint32_t, 4> lockedBps_{};  // LockPortSpeed's rates; 0: not locked
};

// The machine the classic units (pc/classic/) work on. Asking for it while none is set is a
// fault: one line on standard error, then abort.
Machine& CurrentMachine();
// Makes the machine current (null: none) and returns the one that was.
Machine* SetCurrentMachine(Machine* machine);

// Builds the machine from the environment (VOSTREL_COM1..4, VOSTREL_FOSSIL,
// VOSTREL_FOSSIL_LOCK, VOSTREL_CONSOLE, VOSTREL_SPEAKER, VOSTREL_IDLE_MINUTES; VOSTREL_DRIVE_X
// is read by the file layer). callerLine is the command line's --line, in the form of a
// VOSTREL_COMn setting, or empty: given, it is the caller's line, behind COM1 until
// MoveCallerLine, and VOSTREL_COM1..4 are not read. On a malformed setting returns null with one
// line naming the setting in error; nothing is half-started.
std::unique_ptr<Machine> BuildMachineFromEnvironment(std::string& error,
                                                     const std::string& callerLine = {});

}  // namespace pc
