#include <string>

#include "comm/serial_port.h"
#include "door/command_line.h"
#include "door/door_session.h"
#include "door/drop_file.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/classic/log.h"
#include "pc/classic/system.h"
#include "pc/text.h"
#include "terminal/console_helpers.h"
#include "terminal/output.h"
#include "terminal/time_status.h"

namespace door {

namespace {

constexpr std::uint8_t kScreenRows = 25;
constexpr std::int16_t kDefaultFore = 7;  // light grey
constexpr std::int16_t kDefaultBack = 0;  // on black
constexpr std::uint16_t kFossilWarningPauseMs = 1000;
// How often the wait for a caller who comes later looks whether the caller is there.
constexpr std::uint16_t kCallerLookMs = 50;

}  // namespace

void DoorSession::SetTextWindow() {
  pc::Window(1, 1, pc::kScreenColumns, doorState.screenRows - 1);
}

// The caller's line that the drop file handed over goes behind the port, unless a line is set
// for that port already. A stop when the handle cannot serve as that line.
std::optional<Stop> DoorSession::AttachHandedOverLine() {
  const DoorState& s = doorState;
  if (s.handedOverLine == HandedOverLine::None) return std::nullopt;
  const pc::HandedOverLine kind = s.handedOverLine == HandedOverLine::TelnetSocket
                                      ? pc::HandedOverLine::Socket
                                      : pc::HandedOverLine::SerialDevice;
  if (s.lineHandle == kNoLineHandle) {
    // The drop file's reader has named the line; the run cannot go on without the caller.
    ReportDoorError("Cannot take the caller's line from " + s.dropFileName.str() +
                    ": it names no descriptor");
    return Stop{StopReason::Refused};
  }
  std::string error;
  if (pc::AttachHandedOverLine(s.comPort, kind, s.lineHandle, error) == pc::AttachResult::Failed) {
    ReportDoorError("Cannot take the caller's line from " + s.dropFileName.str() + ": " + error);
    return Stop{StopReason::Refused};
  }
  return std::nullopt;
}

// A line whose caller comes later (a pty nobody has opened yet) is waited for before anything
// is drawn for the caller: terminal programs throw away what came before they opened the line.
// The sysop is told where the caller is awaited; a stop signal ends the wait.
std::optional<Stop> DoorSession::WaitForCaller() {
  const DoorState& s = doorState;
  if (s.localMode || !pc::PortAwaitsCaller(s.comPort)) return std::nullopt;
  const std::string text = "Waiting for a caller on " + pc::PortDeviceName(s.comPort);
  pc::WriteLine(text);
  pc::LogEvent(text);
  while (pc::PortAwaitsCaller(s.comPort)) {
    if (!Wait(kCallerLookMs)) return PendingStop();
  }
  return std::nullopt;
}

namespace {

// The speed the drop file gives the port, whole.
std::uint32_t DropFileSpeed(const DoorState& s) {
  if (s.lineSpeed != 0) return s.lineSpeed;
  return s.portSpeed != 0 ? s.portSpeed : s.baudRate;
}

}  // namespace

// The log's start line: the caller's line and the rate its port runs at.
void DoorSession::LogStart() {
  const DoorState& s = doorState;
  std::string line;
  if (s.localMode) {
    line = s.dropFileName.empty() ? "local log-in" : "local call (" + s.dropFileName.str() + ")";
  } else {
    const std::string behind = pc::PortLineName(s.comPort);
    line = "COM" + std::to_string(s.comPort) + " (" + (behind.empty() ? "no line" : behind) +
           ") at " + std::to_string(pc::PortSpeedBps(s.comPort)) + " bit/s, " +
           (s.useFossil ? "FOSSIL driver" : "UART driver") + ", " + s.dropFileName.str();
  }
  pc::LogRunStart(line);
}

std::optional<Stop> DoorSession::DoorStart(std::string_view configPath,
                                           std::string_view dropFileDir) {
  // Copies: the arguments may live in records that the steps below change.
  const std::string config(configPath);
  const std::string dropDir(dropFileDir);
  DoorState& s = doorState;

  s.savedVideoMode = pc::LastMode();
  s.lastColorSent = kNoColorSent;
  s.skipSameColor = false;
  s.screenRows = kScreenRows;
  pc::ClrScr();
  SetTextWindow();

  s.nodeNumber = 1;
  s.pushedBackKey = 0;
  s.statusRedraw = true;
  s.altKeyHandlers.fill(nullptr);

  if (std::optional<Stop> stop = ReadDoorConfig(config)) return stop;

  // From here on the local screen goes through the video services. The console's text
  // operations and its BIOS services write the same cells, so the console serves both.
  pc::ClrScr();
  SetTextWindow();
  SetLocalForeground(kDefaultFore);
  SetLocalBackground(kDefaultBack);
  s.defaultFore = kDefaultFore;
  s.defaultBack = kDefaultBack;

  const CommandLine commandLine = ProgramCommandLine();
  const std::string firstArgument = commandLine.ConfigPath();
  if (firstArgument == "?" || firstArgument == "/?") {
    ShowSysopKeys();
    return Stop{StopReason::Refused};
  }

  const pc::TimeOfDay now = pc::GetTime();
  s.startHour = now.hour;
  s.startMinute = now.minute;
  s.startSecond = now.second;

  if (std::optional<Stop> stop = ReadDropFile(s.dropFileType, dropDir)) return stop;
  // A stop that came during the log-in ends the start here.
  if (std::optional<Stop> stop = PendingStop()) return stop;
  // The sysop's --bbs-node is the node's number, whatever the drop file or the log-in says.
  if (commandLine.bbsNode) s.nodeNumber = *commandLine.bbsNode;
  // The log names the node as the BBS does where the BBS tells, else by its window.
  const bool bbsNodeKnown = s.nodeFromDropFile || commandLine.bbsNode.has_value();
  pc::SetLogSubject(bbsNodeKnown || s.configNode == 0 ? s.nodeNumber : s.configNode,
                    terminal::UpperCase(s.userFirstName.str() + " " + s.userLastName.str()));

  if (!s.localMode) {
    // The caller's line of --line serves the port the drop file names.
    pc::MoveCallerLine(s.comPort);
    if (std::optional<Stop> stop = AttachHandedOverLine()) return stop;
    if (!OpenCallerPort() && s.useFossil) {
      pc::WriteLine("");
      pc::WriteLine("Fossil was not initialized properly! You should change to INTERNAL");
      pc::WriteLine("communications routines.");
      // A warning: the run goes on, so it is never the reason the end line gives.
      pc::LogEvent(
          "Fossil was not initialized properly! You should change to INTERNAL communications "
          "routines. (No FOSSIL driver is loaded: VOSTREL_FOSSIL=1 loads one.)");
      Pause(kFossilWarningPauseMs);
    }
  }
  LogStart();
  if (std::optional<Stop> stop = WaitForCaller()) return stop;

  SetForeground(s.defaultFore);
  SetBackground(s.defaultBack);
  s.morePrompt = true;
  s.moreLineCount = 1;
  s.timeAdjustMinutes = 0;
  s.minTimeLeft = 1;
  WriteLineBoth("");
  WriteLineBoth("");

  s.userFirstName = terminal::UpperCase(s.userFirstName);
  s.userLastName = terminal::UpperCase(s.userLastName);
  if (s.nodeNumber == 0) s.nodeNumber = 1;

  doorText.Assign();
  doorText.Open();
  return PendingStop();
}

bool DoorSession::OpenCallerPort() {
  const DoorState& s = doorState;
  const std::uint32_t speed = DropFileSpeed(s);
  // As a BBS locks its FOSSIL's ports: a line without a rate of its own runs at the drop
  // file's speed whatever speed code function 00h can ask for.
  pc::LockPortSpeed(s.comPort, speed);
  comm::OpenedPort opened = comm::OpenSerialPort(
      s.useFossil ? comm::PortDriver::Fossil : comm::PortDriver::Uart, s.comPort);
  port_ = std::move(opened.port);
  port_->SetSpeed(speed);
  return opened.initialized;
}

void DoorSession::DoorShutdown() {
  const DoorState& s = doorState;
  if (!s.localMode && port_) {
    // What the line has not taken by then is left: it would hold the end of the run.
    port_->Drain(LineWaitLeftMs());
    port_->Close();
  }
  if (pc::LastMode() != s.savedVideoMode) pc::TextMode(s.savedVideoMode);
  ShowCursor();
}

}  // namespace door
