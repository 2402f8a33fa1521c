#include "door/drop_file.h"

#include <string>

#include "door/door_config.h"
#include "door/door_state.h"
#include "pc/devices/console.h"
#include "pc/dos/files.h"
#include "pc/dos/program.h"
#include "pc/text.h"
#include "terminal/console_helpers.h"

namespace door {

namespace {

constexpr int kTribbsLines = 19;
constexpr int kLineName = 2;
constexpr int kLineMinutesLeft = 7;
constexpr int kLineComPort = 12;
constexpr int kLineBaudRate = 13;
constexpr int kLinePortSpeed = 14;
constexpr int kLineAlias = 19;
constexpr std::int16_t kLocalLoginMinutes = 120;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The drop-file path: the directory, one separator, the file name. The host matches the
// name without regard to case, so TRIBBS.SYS is found however the BBS wrote it.
std::string TribbsPath(std::string_view dir) {
  std::string path(dir);
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  return path + "tribbs.SYS";
}

}  // namespace

std::int32_t ParseDoorNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const bool hex = i < text.size() && text[i] == '$';
  if (hex) ++i;
  if (i == text.size()) return 0;  // no digits
  // Decimal values must fit 32 signed bits; hexadecimal ones 32 bits as a bit pattern.
  const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const int digit =
        hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) return 0;
    value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
    if (value > limit) return 0;
  }
  const auto bits = static_cast<std::uint32_t>(value);
  const auto magnitude = static_cast<std::int32_t>(bits);
  if (!negative) return magnitude;
  return static_cast<std::int32_t>(0u - bits);
}

void SplitName(std::string_view fullName) {
  DoorState& s = doorState;
  s.userFirstName.Clear();
  s.userLastName.Clear();
  bool inLastName = false;
  for (const char c : terminal::UpperCase(fullName)) {
    if (!inLastName) {
      if (c == ' ') {
        inLastName = true;
      } else {
        s.userFirstName.Append(c);
      }
    } else if (c != ' ') {
      s.userLastName.Append(c);
    }
  }
}

void ReadTribbsSys() {
  DoorState& s = doorState;
  pc::WriteLine("Opening \"TRIBBS.SYS\".");
  pc::TextFile file;
  if (file.Reset(TribbsPath(s.dropFileDir)) != pc::kDosOk) {
    ReportDoorError("Cannot load TRIBBS.SYS");
    pc::Halt(0);
  }
  for (int lineNo = 1; lineNo <= kTribbsLines; ++lineNo) {
    const pc::Text<255> line(file.ReadLine());
    switch (lineNo) {
      case kLineName:
        SplitName(line);
        break;
      case kLineMinutesLeft:
        s.timeLimitMinutes = static_cast<std::int16_t>(ParseDoorNumber(line));
        break;
      case kLineComPort:
        s.comPort = static_cast<std::uint8_t>(ParseDoorNumber(line));
        break;
      case kLineBaudRate:
        s.baudRate = static_cast<std::uint16_t>(ParseDoorNumber(line));
        s.localMode = s.baudRate == 0;
        break;
      case kLinePortSpeed:
        s.portSpeed = static_cast<std::uint16_t>(ParseDoorNumber(line));
        if (s.portSpeed == 0) s.portSpeed = s.baudRate;
        break;
      case kLineAlias:
        s.userAlias = line;
        break;
      default:
        break;
    }
  }
  file.Close();
}

void LocalLogin() {
  DoorState& s = doorState;
  const std::int32_t node = ParseDoorNumber(pc::ParamStr(1));
  if (node > 0) s.nodeNumber = static_cast<std::uint8_t>(node);
  s.localMode = true;
  pc::WriteLine("Please enter your name.");
  const std::string answer = pc::ReadLine();
  if (answer.empty()) {
    s.userFirstName = terminal::UpperCase(s.sysopFirstName);
    s.userLastName = terminal::UpperCase(s.sysopLastName);
  } else {
    SplitName(answer);
    if (s.userLastName.empty()) {
      pc::WriteLine("Please enter your last name:");
      pc::Write(">");
      s.userLastName = terminal::UpperCase(pc::ReadLine());
    }
  }
  s.timeLimitMinutes = kLocalLoginMinutes;
}

void ReadDropFile(std::uint8_t dropFileType, std::string_view dropFileDir) {
  DoorState& s = doorState;
  s.baudRate = 0;
  s.comPort = 0;
  s.dropFileDir = dropFileDir;
  if (dropFileType == kDropFileTribbs) {
    ReadTribbsSys();
  } else if (dropFileType == kDropFileLocalLogin) {
    LocalLogin();
  }
  s.userFirstName = terminal::UpperCase(s.userFirstName);
  s.userLastName = terminal::UpperCase(s.userLastName);
  if (s.nodeNumber == 0) s.nodeNumber = 1;
  if (s.timeLimitMinutes > s.maxTimeMinutes) s.timeLimitMinutes = s.maxTimeMinutes;
}

}  // namespace door
