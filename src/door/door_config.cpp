#include <string>

#include "door/command_line.h"
#include "door/door_session.h"
#include "door/drop_file.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/classic/log.h"
#include "pc/classic/system.h"
#include "pc/text.h"
#include "terminal/console_helpers.h"

namespace door {

namespace {

constexpr std::uint8_t kStatusFore = 0;  // black
constexpr std::uint8_t kStatusBack = 7;  // on light grey
constexpr std::int16_t kMaxTimeMinutes = 999;
constexpr std::uint16_t kErrorPauseMs = 2000;
constexpr int kNodeLine = 8;

}  // namespace

std::optional<Stop> DoorSession::ReadDoorConfig(std::string_view configPath) {
  DoorState& s = doorState;
  const CommandLine commandLine = ProgramCommandLine();
  s.dropFileType = kDropFileTribbs;
  s.useFossil = false;
  s.statusFore = kStatusFore;
  s.statusBack = kStatusBack;
  s.maxTimeMinutes = kMaxTimeMinutes;

  const std::string path(configPath);  // a host path may be longer than a text holds
  pc::TextFile file;
  if (const int rc = file.Reset(path); rc != pc::kDosOk) {
    // A file that is simply not there says so itself; a drive without its setting, or a file
    // that is there but cannot be read, gets its cause.
    const std::string drive = pc::UnmappedDriveText(path);
    const bool missing = rc == pc::kFileNotFound || rc == pc::kPathNotFound;
    ReportDoorError("Configuration file, " + path + ", is missing!",
                    !drive.empty() ? drive
                    : missing      ? std::string()
                                   : "Cannot read " + path + ": " +
                                    pc::FileErrorText(path, rc, pc::FileAccess::kRead));
    return Stop{StopReason::Refused};
  }
  // The door takes the sysop's name, and the node's number for the drop file DORINFOn.DEF and
  // the log (--node in place of line 8); the other lines belong to the chat.
  s.sysopFirstName = file.ReadLine();
  s.sysopLastName = file.ReadLine();
  for (int line = 3; line < kNodeLine; ++line) file.ReadLine();
  // As the chat reads it: a number, and the rest of the line after a blank skipped.
  const std::string nodeLine = file.ReadLine();
  const std::size_t start = nodeLine.find_first_not_of(' ');
  const std::string number = start == std::string::npos
                                 ? std::string()
                                 : nodeLine.substr(start, nodeLine.find(' ', start) - start);
  const std::int32_t node = commandLine.node ? *commandLine.node : ParseDoorNumber(number);
  s.configNode = node > 0 && node <= 0xFF ? static_cast<std::uint8_t>(node) : 0;
  file.Close();
  // The log names the node from here on: by the BBS's number when --bbs-node gives it.
  if (commandLine.bbsNode) {
    pc::SetLogSubject(*commandLine.bbsNode, "");
  } else if (s.configNode != 0) {
    pc::SetLogSubject(s.configNode, "");
  }

  // The switches stand in any argument but the options and their values.
  bool localLogin = false;
  for (const std::string& plain : commandLine.plain) {
    const std::string argument = terminal::UpperCase(plain);
    if (argument.size() > 1 && argument[0] == '/') {
      if (argument[1] == 'L') localLogin = true;
      if (argument[1] == 'F') s.useFossil = true;
    }
  }
  if (localLogin) s.dropFileType = kDropFileLocalLogin;
  return std::nullopt;
}

void DoorSession::ReportDoorError(std::string_view message, std::string_view detail) {
  pc::Write("\a\a");
  ShowFault("ERROR: " + std::string(message));
  if (!detail.empty()) ShowFault(detail);
  pc::Write("\a\a");
  Pause(kErrorPauseMs);
}

}  // namespace door
