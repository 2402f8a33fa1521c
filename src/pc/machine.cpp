#include "pc/machine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/dos/program.h"
#include "pc/host/serial_device_line.h"
#include "pc/host/socket_line.h"
#include "pc/host/telnet_line.h"

namespace pc {

namespace {

// A handler that ends the interrupt but leaves its cause standing would be entered again at
// once; after this many deliveries in one interrupt point the program gets the processor back.
constexpr int kMaxDeliveriesPerPoint = 64;

Machine* currentMachine = nullptr;

// Sets the processor state of an interrupt handler and restores it, also when the handler
// leaves by an exception.
class HandlerScope {
 public:
  explicit HandlerScope(Machine& machine) : machine_(machine) {
    machine_.interruptsEnabled = false;
    machine_.inInterrupt = true;
  }
  ~HandlerScope() {
    machine_.inInterrupt = false;
    machine_.interruptsEnabled = true;
  }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;

 private:
  Machine& machine_;
};

timespec ToTimespec(std::uint64_t us) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(us / 1000000);
  ts.tv_nsec = static_cast<long>(us % 1000000 * 1000);
  return ts;
}

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// True when a line setting puts the caller on standard input or output.
bool UsesStandardStreams(std::string_view setting) {
  const std::string_view kind = setting.substr(0, setting.find(','));
  return kind == "stdio" || kind == "fd:0" || kind == "fd:1";
}

// The rates a port can be locked at: what a UART's divisor can give.
constexpr std::uint32_t kLowestLockBps = 50;
constexpr std::uint32_t kHighestLockBps = 115200;

// VOSTREL_FOSSIL_LOCK: decimal digits only, a rate from the lowest to the highest.
bool ParseLockSpeed(std::string_view text, std::uint32_t& bps) {
  std::uint32_t value = 0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (fault != std::errc() || end != text.data() + text.size() || value < kLowestLockBps ||
      value > kHighestLockBps) {
    return false;
  }
  bps = value;
  return true;
}

// The longest idle time-out: a day.
constexpr std::uint16_t kMostIdleMinutes = 1440;

// VOSTREL_IDLE_MINUTES: decimal digits only, 0 (none) to the longest time-out.
bool ParseIdleMinutes(std::string_view text, std::uint16_t& minutes) {
  std::uint16_t value = 0;
  const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (fault != std::errc() || end != text.data() + text.size() || value > kMostIdleMinutes) {
    return false;
  }
  minutes = value;
  return true;
}

bool SameFile(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  if (a < 0 || b < 0 || fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

Machine::Machine(bool fakeClock) : clock(fakeClock), longSleeps(!fakeClock) {
  for (auto& uart : uarts) uart = std::make_unique<Uart8250>(clock);
  console.bell = [this] { speaker.Beep(); };
  speaker.audibleBell = [this] {
    if (hostTerminal) hostTerminal->Bell(clock.NowMs());
  };
  eventLog.standardErrorTaken = [this] { return StandardErrorTaken(); };
}

Machine::~Machine() {
  // What the FOSSIL driver still holds is handed to the lines at once, before they end (and
  // drain what they hold): a resident driver would have sent it after the program.
  fossil.Service(UINT64_MAX - 1, {lines[0].get(), lines[1].get(), lines[2].get(), lines[3].get()});
  if (currentMachine == this) currentMachine = nullptr;
  for (auto& uart : uarts) uart->Attach(nullptr);
}

void Machine::AttachLine(int port, std::unique_ptr<HostLine> line) {
  if (port < 1 || port > 4) return;
  const std::size_t i = static_cast<std::size_t>(port - 1);
  const std::unique_ptr<HostLine> previous = std::move(lines[i]);
  lines[i] = std::move(line);
  uarts[i]->Attach(lines[i].get());
}

HostLine* Machine::Line(int port) const {
  if (port < 1 || port > 4) return nullptr;
  return lines[static_cast<std::size_t>(port - 1)].get();
}

// Standard error is the caller's line or the sysop's mirrored terminal: a log line there would
// land in the middle of someone's screen.
bool Machine::StandardErrorTaken() const {
  if (SameFile(STDERR_FILENO, consoleFd)) return true;
  for (const auto& line : lines) {
    if (line && SameFile(STDERR_FILENO, line->WaitFd())) return true;
  }
  return lineOnStandardStreams &&
         (SameFile(STDERR_FILENO, STDIN_FILENO) || SameFile(STDERR_FILENO, STDOUT_FILENO));
}

void Machine::UpdateInterruptRequests() {
  // COM1 and COM3 share IRQ 4, COM2 and COM4 IRQ 3: a line is up while any of its UARTs asks.
  bool level[8] = {};
  for (std::size_t i = 0; i < uarts.size(); ++i) {
    if (uarts[i]->InterruptRequest()) level[kComIrq[i]] = true;
  }
  for (const int irq : {kComIrq[0], kComIrq[1]}) pic.SetRequest(irq, level[irq]);
}

void Machine::DeliverInterrupts() {
  // A vector without a handler is taken like an IRET stub: the controller keeps the line in
  // service, so that line stays silent until someone ends the interrupt at port 20h.
  for (int delivered = 0; delivered < kMaxDeliveriesPerPoint; ++delivered) {
    if (!interruptsEnabled || inInterrupt) return;
    const int vector = pic.PendingVector();
    if (vector < 0) return;
    pic.Acknowledge(vector);
    const InterruptHandler handler = vectors[static_cast<std::size_t>(vector & 0xFF)];
    if (handler) {
      const HandlerScope scope(*this);
      handler();
    }
    UpdateInterruptRequests();
  }
}

void Machine::ServiceHardware() {
  for (auto& uart : uarts) uart->Service();
  if (fossil.NextEventNs() <= clock.NowNs()) {
    fossil.Service(clock.NowNs(), {lines[0].get(), lines[1].get(), lines[2].get(), lines[3].get()});
  }
  UpdateInterruptRequests();
  DeliverInterrupts();
}

void Machine::Service() {
  if (!inInterrupt) ServiceLines();
  ServiceHardware();
  if (!inInterrupt) FlushFinishedOutput();
  if (hostTerminal && !inInterrupt) PollHostTerminal();
  if (!inInterrupt) PollFileWatch();
}

void Machine::FlushFinishedOutput() {
  // The lines gather what the UARTs and the FOSSIL hand them byte by byte. A burst (a key's
  // echo) is written once its port has sent its last byte; a long stream goes out at the
  // lines' service every few milliseconds, one write each time.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] && lines[i]->OutputWaiting() && !uarts[i]->Sending() &&
        !fossil.Sending(static_cast<int>(i))) {
      lines[i]->Flush();
    }
  }
}

void Machine::ServiceLines() {
  // A line is served when the last wait saw its descriptor readable, and otherwise every few
  // milliseconds (to take what came in, to push out what its descriptor did not take): an idle
  // turn then costs no read of a line that has nothing.
  constexpr std::uint64_t kServiceIntervalUs = 4000;
  const std::uint64_t now = clock.NowUs();
  const bool due = now - lastLineServiceUs_ >= kServiceIntervalUs;
  if (due) lastLineServiceUs_ = now;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] && (due || lineInputReady_[i])) lines[i]->Service();
    lineInputReady_[i] = false;
  }
}

void Machine::PollHostTerminal() {
  constexpr std::uint64_t kPollIntervalUs = 4000;
  const std::uint64_t now = clock.NowUs();
  if (!hostInputReady_ && !hostTerminal->InputPending() &&
      now - lastHostPollUs_ < kPollIntervalUs) {
    return;
  }
  hostInputReady_ = false;
  lastHostPollUs_ = now;
  hostTerminal->PollInput(clock.NowMs(), keySink);
}

void Machine::PollFileWatch() {
  // As the host terminal: when the last wait saw the watch readable, and every few
  // milliseconds for the waits that watch no descriptor (and on a fake clock, which has none).
  constexpr std::uint64_t kPollIntervalUs = 4000;
  if (!fileWatch_.Watching()) return;
  const std::uint64_t now = clock.NowUs();
  if (!fileWatchReady_ && now - lastWatchPollUs_ < kPollIntervalUs) return;
  fileWatchReady_ = false;
  lastWatchPollUs_ = now;
  fileWatch_.TakeEvents();
}

bool Machine::WatchFile(const RecordFile& file) {
  if (!fileWatchAvailable || !file.IsOpen() || file.onShare) {
    fileWatch_.Stop();
    return false;
  }
  return fileWatch_.Watch(file.fd);
}

void Machine::PresentConsole() {
  if (!hostTerminal) return;
  hostTerminal->Present(console.View());
}

void Machine::FinishSending() {
  for (auto& uart : uarts) uart->FinishSending();
}

void Machine::WaitForHost(std::uint64_t maxWaitUs, bool watchFile) {
  const std::uint64_t now = clock.NowUs();
  std::uint64_t nextEventUs = UINT64_MAX;
  for (const auto& uart : uarts) nextEventUs = std::min(nextEventUs, uart->NextEventUs());
  const std::uint64_t fossilNs = fossil.NextEventNs();
  if (fossilNs != UINT64_MAX) nextEventUs = std::min(nextEventUs, (fossilNs + 999) / 1000);
  // Output a line could not hand over yet is pushed out by the lines' service every few
  // milliseconds, also while the machine sleeps.
  constexpr std::uint64_t kOutputRetryUs = 4000;
  for (const auto& line : lines) {
    if (line && line->OutputWaiting()) maxWaitUs = std::min(maxWaitUs, kOutputRetryUs);
  }
  const std::uint64_t waitUs = nextEventUs <= now ? 0 : std::min(maxWaitUs, nextEventUs - now);

  if (clock.IsFake()) {
    // Time always moves on a little, so that a wait can never stand still.
    if (maxWaitUs > 0) clock.AdvanceUs(std::max<std::uint64_t>(waitUs, 1));
    return;
  }
  if (waitUs == 0) return;

  // The host terminal, the four lines and the file watch at most; no allocation in the idle
  // loop.
  std::array<pollfd, 6> fds{};
  std::size_t count = 0;
  // A wait of a time slice or less sleeps without watching any descriptor: host input is read
  // every few milliseconds anyway, and an idle turn then costs what a bare 1 ms sleep costs.
  // Longer waits (delays, tones) wake up when input comes.
  constexpr std::uint64_t kWatchedWaitUs = 1000;
  const bool watch = waitUs > kWatchedWaitUs;
  if (watch && hostTerminal && hostTerminal->InputFd() >= 0) {
    fds[count++] = pollfd{hostTerminal->InputFd(), POLLIN, 0};
  }
  const bool watchingTerminal = count == 1;
  std::array<int, 4> lineOfFd{};  // the line index of fds[watchingTerminal + k]
  std::size_t lineFds = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A line that holds input already has nothing new to say through its descriptor; the
    // UART takes that input at its next event.
    if (watch && lines[i] && lines[i]->WaitFd() >= 0 && !lines[i]->HasInput()) {
      fds[count++] = pollfd{lines[i]->WaitFd(), POLLIN, 0};
      lineOfFd[lineFds++] = static_cast<int>(i);
    }
  }
  // The file's changes end only a wait that has a use for them: a sleep with a wake, not a delay.
  const bool watchingFile = watch && watchFile && fileWatch_.WaitFd() >= 0;
  if (watchingFile) fds[count++] = pollfd{fileWatch_.WaitFd(), POLLIN, 0};
  const timespec timeout = ToTimespec(waitUs);
  const int ready = ppoll(fds.data(), count, &timeout, nullptr);
  // A wait that watched the file and came back without a change there was a look at it.
  if (watchingFile && ready >= 0 && fds[count - 1].revents == 0) lastWatchPollUs_ = clock.NowUs();
  if (ready <= 0) return;  // timed out, or a signal that the next interrupt point serves
  if (watchingTerminal && fds[0].revents != 0) hostInputReady_ = true;
  for (std::size_t k = 0; k < lineFds; ++k) {
    if (fds[(watchingTerminal ? 1 : 0) + k].revents != 0) lineInputReady_[lineOfFd[k]] = true;
  }
  if (watchingFile && fds[count - 1].revents != 0) fileWatchReady_ = true;
  const bool input = std::any_of(fds.begin(), fds.begin() + static_cast<std::ptrdiff_t>(count),
                                 [](const pollfd& p) { return (p.revents & POLLIN) != 0; });
  if (!input) {
    // Only hang-ups or errors: they stay reported, so sleep out the wait rather than spin.
    const std::uint64_t elapsed = clock.NowUs() - now;
    if (elapsed < waitUs) {
      const timespec rest = ToTimespec(waitUs - elapsed);
      ppoll(nullptr, 0, &rest, nullptr);
    }
  }
}

Uart8250* Machine::UartAt(std::uint16_t port, UartRegister& reg) {
  for (std::size_t i = 0; i < kComBase.size(); ++i) {
    if (port >= kComBase[i] && port < kComBase[i] + kUartPortCount) {
      reg = static_cast<UartRegister>(port - kComBase[i]);
      return uarts[i].get();
    }
  }
  return nullptr;
}

std::uint8_t Machine::In8(std::uint16_t port) {
  std::uint8_t value = 0xFF;  // an empty bus reads all ones
  UartRegister reg{};
  if (port == kPicCommandPort || port == kPicMaskPort) {
    value = pic.Read(port);
  } else if (Uart8250* uart = UartAt(port, reg)) {
    value = uart->Read(reg);
  }
  InterruptPoint();
  return value;
}

void Machine::Out8(std::uint16_t port, std::uint8_t value) {
  UartRegister reg{};
  if (port == kPicCommandPort || port == kPicMaskPort) {
    pic.Write(port, value);
  } else if (Uart8250* uart = UartAt(port, reg)) {
    uart->Write(reg, value);
  }
  InterruptPoint();
}

void Machine::EnableInterrupts() {
  interruptsEnabled = true;
  InterruptPoint();
}

void Machine::InterruptPoint() {
  ServiceHardware();
  ServiceSignals(*this);
}

void Machine::RunIdleHook() {
  if (idleHook) idleHook();
}

bool Machine::SleepUntil(std::uint64_t deadlineUs, const std::function<bool()>& wake) {
  return Sleep(deadlineUs, wake, /*oneStep=*/false);
}

bool Machine::SleepUntilEvent(std::uint64_t deadlineUs) {
  return Sleep(deadlineUs, nullptr, /*oneStep=*/true);
}

bool Machine::Sleep(std::uint64_t deadlineUs, const std::function<bool()>& wake, bool oneStep) {
  for (;;) {
    ServiceSignals(*this);  // a stop that came before the sleep is not kept waiting for its end
    const std::uint64_t now = clock.NowUs();
    if (now >= deadlineUs) return true;
    if (WaitsCutShort(*this)) return false;
    // A fake clock moves a slice at a time at most, so that the idle hook sees every slice.
    const std::uint64_t sliceEndUs =
        deadlineUs - (deadlineUs - now - 1) / kTimeSliceUs * kTimeSliceUs;
    WaitForHost((clock.IsFake() ? sliceEndUs : deadlineUs) - now, /*watchFile=*/wake != nullptr);
    Service();
    if (oneStep || (clock.IsFake() && clock.NowUs() >= sliceEndUs)) RunIdleHook();
    if (oneStep || (wake && wake())) {
      ServiceSignals(*this);
      return true;
    }
  }
}

bool Machine::WaitForInterrupt() { return SleepUntilEvent(clock.NowUs() + kTimeSliceUs); }

std::uint64_t Machine::CurrentSliceEndUs() const {
  const std::uint64_t now = clock.NowUs();
  if (timeSliceEndUs <= now || timeSliceEndUs > now + kTimeSliceUs) return now + kTimeSliceUs;
  return timeSliceEndUs;
}

bool Machine::ReleaseTimeSlice() {
  PresentConsole();
  // Slices of 1 ms follow each other at a steady pace: a turn that worked for part of its
  // slice waits only for the rest of it, so that n idle turns last n ms and the cadences the
  // door counts in turns keep to their times.
  timeSliceEndUs = CurrentSliceEndUs();
  const bool slept = SleepUntilEvent(timeSliceEndUs);
  if (clock.NowUs() >= timeSliceEndUs) timeSliceEndUs += kTimeSliceUs;
  return slept;
}

std::uint32_t Machine::ReleaseTimeSlices(std::uint32_t maxSlices,
                                         const std::function<bool()>& workWaiting) {
  // The current slice as always.
  const std::uint64_t firstSliceEndUs = CurrentSliceEndUs();
  if (!ReleaseTimeSlice() || maxSlices <= 1 || !longSleeps || (workWaiting && workWaiting())) {
    return 1;
  }
  // Then on until the last slice ends or work comes. The wait watches the host terminal and the
  // lines and ends at the next hardware event, which is served before work is looked for.
  SleepUntil(firstSliceEndUs + (maxSlices - 1) * kTimeSliceUs, workWaiting);
  const std::uint64_t now = clock.NowUs();
  // Whole slices that ended; the slice in progress belongs to the turn that runs now.
  const std::uint64_t slices =
      now <= firstSliceEndUs ? 1 : 1 + (now - firstSliceEndUs) / kTimeSliceUs;
  const auto passed = static_cast<std::uint32_t>(std::min<std::uint64_t>(slices, maxSlices));
  timeSliceEndUs = firstSliceEndUs + passed * kTimeSliceUs;
  PresentConsole();
  return passed;
}

bool Machine::Delay(std::uint16_t ms) {
  // On a real clock one sleep to the end, woken only by what the machine must serve meanwhile
  // (host input, a line's byte, a hardware event); on a fake one time moves to each hardware
  // event on the way, so that interrupts are served on time.
  if (!clock.IsFake()) PresentConsole();
  return SleepUntil(clock.NowUs() + ms * 1000ull, nullptr);
}

void Machine::Int14(Registers& r) {
  if (fossilLoaded) {
    fossil.Int14(r, {lines[0].get(), lines[1].get(), lines[2].get(), lines[3].get()});
  } else {
    BiosSerialService(*this, r);
  }
}

AttachResult Machine::AttachHandedOverLine(int port, HandedOverLine kind, int handle,
                                           std::string& error) {
  if (port < 1 || port > 4) {
    error = "no COM port " + std::to_string(port);
    return AttachResult::Failed;
  }
  if (Line(port) != nullptr) return AttachResult::PortTaken;
  std::unique_ptr<HostLine> line;
  std::string name;
  if (kind == HandedOverLine::Socket) {
    line = AdoptSocketLine(handle, error);
    if (line) line = MakeTelnetLine(std::move(line));
    name = "socket " + std::to_string(handle) + " from the BBS,telnet";
  } else {
    line = AdoptSerialDeviceLine(handle, error);
    name = "serial device " + std::to_string(handle) + " from the BBS";
  }
  if (!line) return AttachResult::Failed;
  AttachLine(port, std::move(line));
  lineNames[static_cast<std::size_t>(port - 1)] = name;
  return AttachResult::Attached;
}

void Machine::MoveCallerLine(int port) {
  if (callerLinePort == 0 || port < 1 || port > 4 || port == callerLinePort) return;
  const auto from = static_cast<std::size_t>(callerLinePort - 1);
  std::unique_ptr<HostLine> line = std::move(lines[from]);
  uarts[from]->Attach(nullptr);
  AttachLine(port, std::move(line));
  lineNames[static_cast<std::size_t>(port - 1)] = std::move(lineNames[from]);
  lineNames[from].clear();
  callerLinePort = port;
}

std::string Machine::PortLineName(int port) const {
  if (Line(port) == nullptr) return {};
  const std::string& name = lineNames[static_cast<std::size_t>(port - 1)];
  const std::string device = PortDeviceName(port);
  return (name.empty() ? std::string("a line") : name) + (device.empty() ? "" : " " + device);
}

bool Machine::PortAwaitsCaller(int port) {
  HostLine* line = Line(port);
  return line != nullptr && line->AwaitsCaller();
}

std::string Machine::PortDeviceName(int port) const {
  const HostLine* line = Line(port);
  return line == nullptr ? std::string() : line->DeviceName();
}

void Machine::LockPortSpeed(int port, std::uint32_t bps) {
  if (port < 1 || port > 4) return;
  const HostLine* line = Line(port);
  std::uint32_t rate = fossilLockBps;
  if (rate == 0 && line != nullptr && !line->HasOwnRate()) rate = bps;
  if (rate == 0) return;
  rate = std::clamp(rate, kLowestLockBps, kHighestLockBps);
  lockedBps_[static_cast<std::size_t>(port - 1)] = rate;
  fossil.LockSpeed(port - 1, rate);
}

std::uint32_t Machine::LockedPortSpeed(int port) const {
  return port < 1 || port > 4 ? 0 : lockedBps_[static_cast<std::size_t>(port - 1)];
}

std::uint32_t Machine::PortSpeedBps(int port) const {
  if (port < 1 || port > 4) return 0;
  if (fossilLoaded && fossil.PortActive(port - 1)) return fossil.SpeedBps(port - 1);
  return uarts[static_cast<std::size_t>(port - 1)]->SpeedBps();
}

Machine& CurrentMachine() {
  if (currentMachine == nullptr) {
    std::fputs(
        "pc::CurrentMachine: no machine is current (the stand-in PC was used before "
        "one was made current)\n",
        stderr);
    std::abort();
  }
  return *currentMachine;
}

Machine* SetCurrentMachine(Machine* machine) { return std::exchange(currentMachine, machine); }

std::unique_ptr<Machine> BuildMachineFromEnvironment(std::string& error,
                                                     const std::string& callerLine) {
  error.clear();

  // The simple settings first, so that a fault there stops before any line is opened.
  const std::string fossil = Setting("VOSTREL_FOSSIL");
  if (!fossil.empty() && fossil != "0" && fossil != "1") {
    error = "VOSTREL_FOSSIL: expected 0 or 1, not '" + fossil + "'";
    return nullptr;
  }
  const std::string fossilLock = Setting("VOSTREL_FOSSIL_LOCK");
  std::uint32_t fossilLockBps = 0;
  if (!fossilLock.empty() && !ParseLockSpeed(fossilLock, fossilLockBps)) {
    error = "VOSTREL_FOSSIL_LOCK: expected a speed from " + std::to_string(kLowestLockBps) +
            " to " + std::to_string(kHighestLockBps) + " bit/s, not '" + fossilLock + "'";
    return nullptr;
  }
  const std::string speaker = Setting("VOSTREL_SPEAKER");
  if (!speaker.empty() && speaker != "none" && speaker != "bell") {
    error = "VOSTREL_SPEAKER: expected none or bell, not '" + speaker + "'";
    return nullptr;
  }
  const std::string idle = Setting("VOSTREL_IDLE_MINUTES");
  std::uint16_t idleMinutes = 0;
  if (!idle.empty() && !ParseIdleMinutes(idle, idleMinutes)) {
    error = "VOSTREL_IDLE_MINUTES: expected minutes from 1 to " + std::to_string(kMostIdleMinutes) +
            ", or 0 for no idle time-out, not '" + idle + "'";
    return nullptr;
  }

  // The caller's line from the command line is the one line there is: the door opens one port
  // only, and a line set for another port would wait for a caller of its own (tcp-listen).
  std::array<std::string, 4> lineSettings;
  std::array<std::string, 4> settingNames;
  if (!callerLine.empty()) {
    lineSettings[0] = callerLine;
    settingNames[0] = "--line";
  } else {
    for (std::size_t i = 0; i < lineSettings.size(); ++i) {
      settingNames[i] = "VOSTREL_COM" + std::to_string(i + 1);
      lineSettings[i] = Setting(settingNames[i].c_str());
    }
  }
  bool lineOnStandardStreams = false;
  for (std::size_t i = 0; i < lineSettings.size(); ++i) {
    if (UsesStandardStreams(lineSettings[i])) lineOnStandardStreams = true;
    // Every line setting is checked before any line is opened: a tcp-listen line waits for its
    // caller, and a malformed setting behind it must not wait with it.
    HostLineSetting parsed;
    std::string lineError;
    if (!lineSettings[i].empty() && !ParseHostLineSetting(lineSettings[i], parsed, lineError)) {
      error = settingNames[i] + ": " + lineError;
      return nullptr;
    }
  }

  std::string console = Setting("VOSTREL_CONSOLE");
  if (console.empty()) console = (isatty(STDOUT_FILENO) && !lineOnStandardStreams) ? "tty" : "none";
  int consoleFd = -1;
  if (console == "tty") {
    if (lineOnStandardStreams) {
      error = "VOSTREL_CONSOLE: tty is taken by a line on standard input and output";
      return nullptr;
    }
    consoleFd = STDIN_FILENO;
  } else if (console != "none") {
    consoleFd = open(console.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (consoleFd < 0) {
      error = "VOSTREL_CONSOLE: cannot open " + console + ": " + std::strerror(errno);
      return nullptr;
    }
  }

  std::array<std::unique_ptr<HostLine>, 4> lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lineSettings[i].empty()) continue;
    std::string lineError;
    lines[i] = OpenHostLine(lineSettings[i], lineError);
    if (!lines[i]) {
      error = settingNames[i] + ": " + lineError;
      if (consoleFd > STDERR_FILENO) close(consoleFd);
      return nullptr;
    }
  }

  auto machine = std::make_unique<Machine>(/*fakeClock=*/false);
  machine->fossilLoaded = fossil == "1";
  machine->fossilLockBps = fossilLockBps;
  machine->idleMinutes = idleMinutes;
  machine->eventLog.enabled = true;
  machine->lineOnStandardStreams = lineOnStandardStreams;
  machine->consoleFd = consoleFd;
  machine->lineNames = lineSettings;
  if (!callerLine.empty()) machine->callerLinePort = 1;
  machine->speaker.hostBell = speaker != "none";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i]) machine->AttachLine(static_cast<int>(i + 1), std::move(lines[i]));
  }
  if (consoleFd >= 0) {
    const int outputFd = consoleFd == STDIN_FILENO ? STDOUT_FILENO : consoleFd;
    SaveHostTerminalModes(consoleFd, outputFd);
    machine->hostTerminal = std::make_unique<HostTerminal>(consoleFd, outputFd);
  }

  // Lines that have something to tell the sysop (a pty's name) say it on the local console.
  for (int port = 1; port <= 4; ++port) {
    const HostLine* line = machine->Line(port);
    if (line == nullptr) continue;
    const std::string description = line->Description();
    if (description.empty()) continue;
    // The command line's line has no port yet: the drop file names it.
    const std::string where =
        machine->callerLinePort != 0 ? "--line" : "COM" + std::to_string(port);
    const std::string text = where + ": " + description;
    machine->console.WriteLine(text);
    if (!machine->hostTerminal) std::fprintf(stderr, "%s\n", text.c_str());
  }
  machine->PresentConsole();
  return machine;
}

}  // namespace pc
