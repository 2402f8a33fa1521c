#include "door/door_config.h"

#include <string>

#include "door/door_state.h"
#include "pc/devices/clock.h"
#include "pc/devices/console.h"
#include "pc/dos/files.h"
#include "pc/dos/program.h"
#include "pc/text.h"
#include "terminal/console_helpers.h"

namespace door {

namespace {

constexpr std::uint8_t kStatusFore = 0;  // black
constexpr std::uint8_t kStatusBack = 7;  // on light grey
constexpr std::int16_t kMaxTimeMinutes = 999;
constexpr std::uint16_t kErrorPauseMs = 2000;

}  // namespace

void ReadDoorConfig(std::string_view configPath) {
  DoorState& s = doorState;
  s.dropFileType = kDropFileTribbs;
  s.useFossil = false;
  s.statusFore = kStatusFore;
  s.statusBack = kStatusBack;
  s.maxTimeMinutes = kMaxTimeMinutes;

  const pc::Text<255> path(configPath);
  pc::TextFile file;
  if (file.Reset(path) != pc::kDosOk) {
    ReportDoorError("Configuration file, " + path.str() + ", is missing!");
    pc::Halt(0);
  }
  // Only the sysop's name matters to the door; the lines after it belong to the chat.
  s.sysopFirstName = file.ReadLine();
  s.sysopLastName = file.ReadLine();
  file.Close();

  bool localLogin = false;
  for (int i = 1; i <= pc::ParamCount(); ++i) {
    const std::string argument = terminal::UpperCase(pc::ParamStr(i));
    if (argument.size() > 1 && argument[0] == '/') {
      if (argument[1] == 'L') localLogin = true;
      if (argument[1] == 'F') s.useFossil = true;
    }
  }
  if (localLogin) s.dropFileType = kDropFileLocalLogin;
}

void ReportDoorError(std::string_view message) {
  const pc::Text<255> text(message);
  pc::Write("\a\a");
  pc::WriteLine("ERROR: " + text.str());
  pc::Write("\a\a");
  pc::Delay(kErrorPauseMs);
}

}  // namespace door
