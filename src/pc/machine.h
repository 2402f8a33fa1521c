#pragma once
// The stand-in PC: one Machine per process holds every device. main builds it from the
// VOSTREL_* settings; tests build one with fakes (a clock that moves only when told, a
// scripted keyboard, in-memory lines) and make it current.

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
#include "pc/host/host_line.h"
#include "pc/host/host_terminal.h"
#include "pc/interrupts.h"

namespace pc {

inline constexpr std::array<std::uint16_t, 4> kComBase = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
inline constexpr std::array<int, 4> kComIrq = {4, 3, 4, 3};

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
  // Waits for host input or the next hardware event, up to maxWaitUs.
  void WaitForHost(std::uint64_t maxWaitUs);
  // Mirrors the console onto the host terminal, when there is one.
  void PresentConsole();
  // At the program's end: every UART hands the bytes its transmitter still holds to its line.
  void FinishSending();

  Clock clock;
  Console console;
  Keyboard keyboard;
  Speaker speaker;
  Pic8259 pic;
  std::array<std::unique_ptr<Uart8250>, 4> uarts;
  std::array<std::unique_ptr<HostLine>, 4> lines;
  FossilDriver fossil;
  bool fossilLoaded = false;
  std::unique_ptr<HostTerminal> hostTerminal;  // null: the console is not mirrored
  int consoleFd = -1;                          // the sysop's terminal, -1 for none
  // What stands behind each port, in words, for the log ("tcp-listen:127.0.0.1:2323,telnet").
  std::array<std::string, 4> lineNames;
  bool lineOnStandardStreams = false;  // a line uses standard input or output
  bool eventLog = false;               // the run's log is written (pc/event_log.h)
  KeyboardSink keySink{keyboard};      // where the host terminal's keys go

  bool interruptsEnabled = true;
  bool inInterrupt = false;
  std::array<InterruptHandler, 256> vectors{};
  std::uint64_t timeSliceEndUs = 0;  // when the current time slice ends (clock µs)
  // ReleaseTimeSlices sleeps over several slices. On by default on a real clock; a fake clock
  // keeps one slice per call unless a test asks, so that tests can count turns as slices.
  bool longSleeps = false;

  // The program's command line (pc::ParamStr) and how far a stop has gone (pc/dos/program.h).
  std::vector<std::string> arguments;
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
  void UpdateInterruptRequests();
  void DeliverInterrupts();
  void PollHostTerminal();
  void ServiceLines();

  // The host terminal's input is read when the last wait saw it readable, and otherwise now
  // and then for code that never waits: an idle turn then costs no extra system call.
  bool hostInputReady_ = true;
  std::uint64_t lastHostPollUs_ = 0;
  // The same for the lines.
  std::array<bool, 4> lineInputReady_{true, true, true, true};
  std::uint64_t lastLineServiceUs_ = 0;
};

// A caller's line that the BBS hands over as an open descriptor (the handle of a DOOR32.SYS
// drop file): a socket that speaks telnet, or a serial device.
enum class HandedOverLine { Socket, SerialDevice };

enum class AttachResult { Attached, PortTaken, Failed };

// Puts the handed-over line behind COM port n of the current machine. A port that has a line
// already (from VOSTREL_COMn) keeps it: PortTaken. The descriptor is never closed, so the BBS
// takes the caller back after the run. Failed, with one line in error, when the descriptor is
// not open or not of that kind.
AttachResult AttachHandedOverLine(int port, HandedOverLine kind, int handle, std::string& error);

// What stands behind COM port n of the current machine, in words; empty for no line.
std::string PortLineName(int port);

// The machine the free functions of this layer work on.
Machine& CurrentMachine();
void SetCurrentMachine(Machine* machine);

// Builds the machine from the environment (VOSTREL_COM1..4, VOSTREL_FOSSIL, VOSTREL_CONSOLE,
// VOSTREL_SPEAKER; VOSTREL_DRIVE_X is read by the file layer). On a malformed setting returns
// null with one line naming the setting in error; nothing is half-started.
std::unique_ptr<Machine> BuildMachineFromEnvironment(std::string& error);

}  // namespace pc
