#include "door/door_start.h"

#include <string>

#include "comm/port.h"
#include "door/door_config.h"
#include "door/door_state.h"
#include "door/drop_file.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/classic/log.h"
#include "pc/dos/program.h"
#include "pc/text.h"
#include "terminal/console_helpers.h"
#include "terminal/output.h"
#include "terminal/time_status.h"

namespace door {

namespace {

constexpr std::uint8_t kNoColorSent = 99;
constexpr std::uint8_t kScreenRows = 25;
constexpr std::int16_t kDefaultFore = 7;  // light grey
constexpr std::int16_t kDefaultBack = 0;  // on black
constexpr std::uint16_t kFossilWarningPauseMs = 1000;

void SetTextWindow() { pc::Window(1, 1, pc::kScreenColumns, doorState.screenRows - 1); }

// The caller's line that the drop file handed over goes behind the port, unless a line is set
// for that port already. Ends the program when the handle cannot serve as that line.
void AttachHandedOverLine() {
  const DoorState& s = doorState;
  if (s.handedOverLine == HandedOverLine::None) return;
  const pc::HandedOverLine kind = s.handedOverLine == HandedOverLine::TelnetSocket
                                      ? pc::HandedOverLine::Socket
                                      : pc::HandedOverLine::SerialDevice;
  std::string error;
  if (pc::AttachHandedOverLine(s.comPort, kind, s.lineHandle, error) == pc::AttachResult::Failed) {
    ReportDoorError("Cannot take the caller's line from " + s.dropFileName.str() + ": " + error);
    pc::Halt(0);
  }
}

// The log's start line: the caller's line and its speed.
void LogStart() {
  const DoorState& s = doorState;
  std::string line;
  if (s.localMode) {
    line = s.dropFileName.empty() ? "local log-in" : "local call (" + s.dropFileName.str() + ")";
  } else {
    const std::string behind = pc::PortLineName(s.comPort);
    line = "COM" + std::to_string(s.comPort) + " (" + (behind.empty() ? "no line" : behind) +
           ") at " + std::to_string(s.portSpeed != 0 ? s.portSpeed : s.baudRate) + " bit/s, " +
           (s.useFossil ? "FOSSIL driver" : "UART driver") + ", " + s.dropFileName.str();
  }
  pc::LogRunStart(line);
}

}  // namespace

void DoorStart(std::string_view configPath, std::string_view dropFileDir) {
  // Copies: the arguments may live in records that the steps below change.
  const pc::Text<255> config(configPath);
  const pc::Text<255> dropDir(dropFileDir);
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

  ReadDoorConfig(config);

  // From here on the local screen goes through the video services. The console's text
  // operations and its BIOS services write the same cells, so the console serves both.
  pc::ClrScr();
  SetTextWindow();
  terminal::SetLocalForeground(kDefaultFore);
  terminal::SetLocalBackground(kDefaultBack);
  s.defaultFore = kDefaultFore;
  s.defaultBack = kDefaultBack;

  const std::string firstArgument = pc::ParamStr(1);
  if (firstArgument == "?" || firstArgument == "/?") {
    terminal::ShowSysopKeys();
    pc::Halt(0);
  }

  const pc::TimeOfDay now = pc::GetTime();
  s.startHour = now.hour;
  s.startMinute = now.minute;
  s.startSecond = now.second;

  ReadDropFile(s.dropFileType, dropDir);
  pc::SetLogSubject(s.configNode != 0 ? s.configNode : s.nodeNumber,
                    terminal::UpperCase(s.userFirstName.str() + " " + s.userLastName.str()));

  if (!s.localMode) {
    AttachHandedOverLine();
    if (s.useFossil) {
      comm::UseFossil();
    } else {
      comm::UseUartDriver();
    }
    comm::OpenPort(s.comPort);
    comm::SetPortSpeed(s.portSpeed != 0 ? s.portSpeed : s.baudRate);
    if (s.useFossil && !comm::portState.portOpenResult) {
      pc::WriteLine("");
      pc::WriteLine("Fossil was not initialized properly! You should change to INTERNAL");
      pc::WriteLine("communications routines.");
      pc::LogFault(
          "Fossil was not initialized properly! You should change to INTERNAL communications "
          "routines.");
      pc::Delay(kFossilWarningPauseMs);
    }
  }
  LogStart();

  terminal::SetForeground(s.defaultFore);
  terminal::SetBackground(s.defaultBack);
  s.morePrompt = true;
  s.moreLineCount = 1;
  s.timeAdjustMinutes = 0;
  s.minTimeLeft = 1;
  terminal::WriteLineBoth("");
  terminal::WriteLineBoth("");

  s.userFirstName = terminal::UpperCase(s.userFirstName);
  s.userLastName = terminal::UpperCase(s.userLastName);
  if (s.nodeNumber == 0) s.nodeNumber = 1;

  s.doorText.Assign();
  s.doorText.Open();
}

void DoorShutdown() {
  const DoorState& s = doorState;
  if (!s.localMode) {
    comm::DrainOutput();
    comm::ClosePort();
  }
  if (pc::LastMode() != s.savedVideoMode) pc::TextMode(s.savedVideoMode);
  terminal::ShowCursor();
}

}  // namespace door
