#include "door/drop_file.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "door/command_line.h"
#include "door/door_session.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/classic/log.h"
#include "pc/classic/system.h"
#include "pc/cp437.h"
#include "pc/dos/dos_error.h"
#include "pc/text.h"
#include "terminal/console_helpers.h"

namespace door {

namespace {

constexpr std::int16_t kLocalLoginMinutes = 120;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A line whose drop file gives no usable speed (a socket's 0, or a figure beyond the 16 bits
// of the speed fields) runs at the fastest standard speed those fields hold.
constexpr std::uint16_t kFastestSpeed = 57600;
constexpr std::uint8_t kLinePort = 1;            // the COM port a handed-over line is put behind
constexpr std::uint16_t kWarningPauseMs = 1000;  // for a warning the start goes on after

// The drop-file path: the directory, one separator, the file name. The host matches the
// name without regard to case, so a drop file is found however the BBS wrote its name.
std::string DropFilePath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || (path.back() != '\\' && path.back() != '/')) path += '\\';
  return path + std::string(name);
}

bool IsMissing(int dosError) {
  return dosError == pc::kFileNotFound || dosError == pc::kPathNotFound;
}

// Where the drop-file path came from, for the reports.
std::string DropFileSource() {
  return ProgramCommandLine().dropFile ? "--dropfile" : "Line 9 of the configuration";
}

using Lines = std::vector<pc::Text<255>>;  // a drop file's lines, from 1

// The first count lines of a drop file; missing lines read as empty, longer ones are cut.
Lines ReadLines(pc::TextFile& file, int count) {
  Lines lines(static_cast<std::size_t>(count) + 1);
  for (int i = 1; i <= count; ++i) lines[static_cast<std::size_t>(i)] = file.ReadLine();
  return lines;
}

// Linux BBSes may write names in UTF-8: a line that is well-formed UTF-8 with characters
// beyond ASCII is taken into code page 437; anything else is code page 437 already.
std::string FromDropFileText(std::string_view text) {
  bool multiByte = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80             ? 1
                               : (lead & 0xE0) == 0xC0 ? 2
                               : (lead & 0xF0) == 0xE0 ? 3
                               : (lead & 0xF8) == 0xF0 ? 4
                                                       : 0;
    if (length == 0 || (length == 2 && lead < 0xC2) || i + length > text.size())
      return std::string(text);
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return std::string(text);
    }
    multiByte = multiByte || length > 1;
    i += length;
  }
  if (!multiByte) return std::string(text);
  pc::Utf8ToCp437Decoder decoder;
  std::string out;
  for (const char c : text) {
    const int converted = decoder.Feed(static_cast<std::uint8_t>(c));
    if (converted >= 0) out.push_back(static_cast<char>(converted));
  }
  return out;
}

// The speed of a remote line from DOOR32.SYS, DOOR.SYS or DORINFO1.DEF, as the 16-bit fields
// hold it.
std::uint16_t RemoteSpeed(std::int32_t value) {
  if (value <= 0 || value > 0xFFFF) return kFastestSpeed;
  return static_cast<std::uint16_t>(value);
}

// The same speed whole, as the port runs at it: only a line without a figure gets the
// fastest speed of the fields.
std::uint32_t WholeRemoteSpeed(std::int32_t value) {
  return value <= 0 ? kFastestSpeed : static_cast<std::uint32_t>(value);
}

// "COM1:" or "COM1" (any case) gives 1, "COM0" 0; anything else reads as no port at all.
std::optional<std::uint8_t> ReadComPort(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (!text.empty() && text.back() == ':') text.remove_suffix(1);
  if (text.size() < 4 || terminal::UpperCase(text.substr(0, 3)) != "COM") return std::nullopt;
  const std::string_view digits = text.substr(3);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  const std::int32_t port = ParseDoorNumber(digits);
  if (port < 0 || port > 0xFF) return std::nullopt;
  return static_cast<std::uint8_t>(port);
}

// Digits after any blanks, and nothing else: what reads as a number, as a BBS writes a type or
// a handle.
bool IsPlainNumber(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  return first != std::string_view::npos &&
         text.find_first_not_of("0123456789", first) == std::string_view::npos;
}

// The leading number of a text ("38400 BAUD,N,8,1" gives 38400).
std::int32_t LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  std::size_t end = i;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  return ParseDoorNumber(text.substr(i, end - i));
}

// A line of the drop file that does not read as its format has it, on the local screen and in
// the log; the run goes on with what the line reads as.
void LineNotRead(DoorSession& session, int lineNumber, std::string_view text,
                 std::string_view expected) {
  session.ShowFault(session.doorState.dropFileName.str() + " line " + std::to_string(lineNumber) +
                    ": \"" + FromDropFileText(text) + "\" is not " + std::string(expected));
}

// A serial line on a COM port at a speed; local when the drop file gives port 0 or speed 0.
void SetSerialLine(DoorState& s, std::uint8_t port, std::int32_t speed) {
  s.localMode = port == 0 || speed == 0;
  s.comPort = port;
  s.baudRate = s.localMode ? 0 : RemoteSpeed(speed);
  s.portSpeed = s.baudRate;
  s.lineSpeed = s.localMode ? 0 : WholeRemoteSpeed(speed);
}

// The port line of DOOR.SYS and DORINFOn.DEF: "COMn:" or "COMn"; anything else reads as a
// local call, and is named.
std::uint8_t PortLine(DoorSession& session, const Lines& line, int lineNumber) {
  const std::string_view text = line[static_cast<std::size_t>(lineNumber)].view();
  const std::optional<std::uint8_t> port = ReadComPort(text);
  if (!port) {
    LineNotRead(session, lineNumber, text, "a port (COM0: for a local call, COM1: to COM4:)");
  }
  return port.value_or(0);
}

void TakeMinutes(DoorState& s, std::string_view text) {
  s.timeLimitMinutes = static_cast<std::int16_t>(ParseDoorNumber(text));
}

// The BBS's node number, where the drop file gives one: the status line and the log show it.
void TakeNode(DoorState& s, std::string_view text) {
  const std::int32_t node = ParseDoorNumber(text);
  if (node <= 0 || node > 0xFFFF) return;
  s.nodeNumber = static_cast<std::uint16_t>(node);
  s.nodeFromDropFile = true;
}

// A drop-file format: the name it is found by, in any case ('n' a node's number, 1 to 9), the
// lines it has, the lines that decide the call's kind (the port or the line's type, the handle
// of a handed-over line where there is one, the speed) and its reader.
struct DropFileFormat {
  static constexpr char kNodeMark = 'n';
  std::string_view name;
  int lineCount;
  int portLine;
  int handleLine;  // 0: the format hands over no line
  int speedLine;
  void (*read)(DoorSession& session, const DropFileFormat& format, const Lines& line);
};

void ReadTribbsSys(DoorSession& session, const DropFileFormat& format, const Lines& line) {
  DoorState& s = session.doorState;
  session.SplitName(line[2]);
  s.timeLimitMinutes = static_cast<std::int16_t>(ParseDoorNumber(line[7]));
  s.comPort = static_cast<std::uint8_t>(ParseDoorNumber(line[format.portLine]));
  const std::int32_t speed = ParseDoorNumber(line[format.speedLine]);
  s.baudRate = static_cast<std::uint16_t>(speed);
  s.localMode = s.baudRate == 0;
  s.lineSpeed = speed > 0 ? static_cast<std::uint32_t>(speed) : 0;
  // The line after the speed: the port's locked speed, when the BBS names one, is the rate the
  // port runs at.
  const std::int32_t lockedSpeed = ParseDoorNumber(line[format.speedLine + 1]);
  s.portSpeed = static_cast<std::uint16_t>(lockedSpeed);
  if (s.portSpeed == 0) s.portSpeed = s.baudRate;
  if (lockedSpeed > 0) s.lineSpeed = static_cast<std::uint32_t>(lockedSpeed);
  s.userAlias = line[19];
}

void ReadDoor32Sys(DoorSession& session, const DropFileFormat& format, const Lines& line) {
  DoorState& s = session.doorState;
  // The type line: 0 local, 1 a serial device, 2 a telnet socket; then its handle, the speed.
  const std::string_view typeText = line[format.portLine].view();
  const std::int32_t type = ParseDoorNumber(typeText);
  if (!IsPlainNumber(typeText) || type < 0 || type > 2) {
    LineNotRead(session, format.portLine, typeText,
                "0 (local), 1 (a serial device) or 2 (a telnet socket)");
  }
  const bool handsOver = type == 1 || type == 2;
  // A line set for the port (--line, VOSTREL_COM1) wins over a local call, as over a handed-over
  // line.
  const std::string setLine = handsOver ? std::string() : pc::PortLineName(kLinePort);
  if (handsOver) {
    s.handedOverLine = type == 1 ? HandedOverLine::SerialDevice : HandedOverLine::TelnetSocket;
    // A handle that is not a number names no descriptor at all (not descriptor 0).
    const std::string_view handle = line[format.handleLine].view();
    if (IsPlainNumber(handle)) {
      s.lineHandle = ParseDoorNumber(handle);
    } else {
      LineNotRead(session, format.handleLine, handle,
                  "a descriptor number (the handle of the caller's line)");
      s.lineHandle = kNoLineHandle;
    }
  } else if (!setLine.empty()) {
    // The setting says where the caller's bytes are (a launch recipe's stdio, a listener that
    // has its caller); a local session would wait for keys at a keyboard nobody may sit at.
    const std::string setting = ProgramCommandLine().callerLine ? "--line" : "VOSTREL_COM1";
    const std::string text = "Warning: DOOR32.SYS line " + std::to_string(format.portLine) +
                             " (\"" + FromDropFileText(typeText) +
                             "\") makes the call local, but " + setting +
                             " sets the caller's line (" + setLine +
                             "): the caller is served on COM1, as the setting says";
    pc::WriteLine(text);
    pc::LogEvent(text);
    session.Pause(kWarningPauseMs);
  }
  s.localMode = !handsOver && setLine.empty();
  if (!s.localMode) {
    s.comPort = kLinePort;
    const std::int32_t speed = ParseDoorNumber(line[format.speedLine]);
    s.baudRate = RemoteSpeed(speed);
    s.portSpeed = s.baudRate;
    s.lineSpeed = WholeRemoteSpeed(speed);
  }
  session.SplitName(FromDropFileText(line[6]));
  s.userAlias = FromDropFileText(line[7]);
  TakeMinutes(s, line[9]);
  TakeNode(s, line[11]);
}

void ReadDoorSys(DoorSession& session, const DropFileFormat& format, const Lines& line) {
  DoorState& s = session.doorState;
  SetSerialLine(s, PortLine(session, line, format.portLine), LeadingNumber(line[format.speedLine]));
  TakeNode(s, line[4]);
  session.SplitName(FromDropFileText(line[10]));
  TakeMinutes(s, line[19]);
  s.userAlias = FromDropFileText(line[36]);
}

void ReadDorinfo(DoorSession& session, const DropFileFormat& format, const Lines& line) {
  DoorState& s = session.doorState;
  SetSerialLine(s, PortLine(session, line, format.portLine), LeadingNumber(line[format.speedLine]));
  s.userFirstName = terminal::UpperCase(FromDropFileText(line[7]));
  s.userLastName = terminal::UpperCase(FromDropFileText(line[8]));
  TakeMinutes(s, line[12]);
  // The format has no alias: the caller goes by the name.
  std::string name = FromDropFileText(line[7]);
  if (!line[8].empty()) name += " " + FromDropFileText(line[8]);
  s.userAlias = name;
}

// The drop files in the order they are looked for: the door's own TRIBBS.SYS, then those other
// BBSes write. DORINFOn.DEF is this node's before DORINFO1.DEF.
constexpr DropFileFormat kDropFileFormats[] = {
    {"TRIBBS.SYS", 19, 12, 0, 13, ReadTribbsSys},
    {"DOOR32.SYS", 11, 1, 2, 3, ReadDoor32Sys},
    {"DOOR.SYS", 36, 1, 0, 2, ReadDoorSys},
    {"DORINFOn.DEF", 13, 4, 0, 5, ReadDorinfo},
};

// The format of a drop file by its name, upper case; none for a name no format has.
const DropFileFormat* FormatNamed(std::string_view upperName) {
  for (const DropFileFormat& format : kDropFileFormats) {
    const std::size_t mark = format.name.find(DropFileFormat::kNodeMark);
    if (mark == std::string_view::npos) {
      if (upperName == format.name) return &format;
    } else if (upperName.size() == format.name.size() &&
               upperName.substr(0, mark) == format.name.substr(0, mark) && upperName[mark] >= '1' &&
               upperName[mark] <= '9' &&
               upperName.substr(mark + 1) == format.name.substr(mark + 1)) {
      return &format;
    }
  }
  return nullptr;
}

// The names a format is looked for by on this node: DORINFOn.DEF as this node's, when it has a
// number of its own (2 to 9), and as DORINFO1.DEF.
std::vector<std::string> NamesOnNode(const DropFileFormat& format, std::uint8_t configNode) {
  const std::size_t mark = format.name.find(DropFileFormat::kNodeMark);
  if (mark == std::string_view::npos) return {std::string(format.name)};
  const auto onNode = [&](int node) {
    std::string name(format.name);
    name[mark] = static_cast<char>('0' + node);
    return name;
  };
  std::vector<std::string> names;
  if (configNode > 1 && configNode <= 9) names.push_back(onNode(configNode));
  names.push_back(onNode(1));
  return names;
}

// A drop file to look for: its name and its format.
struct Candidate {
  std::string name;
  const DropFileFormat* format;
};

// Every drop file looked for on this node, in the order they are looked for.
std::vector<Candidate> CandidatesOnNode(std::uint8_t configNode) {
  std::vector<Candidate> candidates;
  for (const DropFileFormat& format : kDropFileFormats) {
    for (std::string& name : NamesOnNode(format, configNode))
      candidates.push_back({std::move(name), &format});
  }
  return candidates;
}

// Names for a report: "TRIBBS.SYS, DOOR32.SYS, ...".
std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// A path that ends in a drop file's name names that file: its directory, and the name, upper
// case, with its format. Any other path is a directory.
struct NamedFile {
  std::string dir;
  Candidate file;
};

std::optional<NamedFile> NamedDropFile(std::string_view path) {
  const std::size_t cut = path.find_last_of("/\\");
  std::string name =
      terminal::UpperCase(cut == std::string_view::npos ? path : path.substr(cut + 1));
  const DropFileFormat* format = FormatNamed(name);
  if (format == nullptr) return std::nullopt;
  return NamedFile{
      cut == std::string_view::npos ? std::string(".") : std::string(path.substr(0, cut + 1)),
      {std::move(name), format}};
}

// The directory the drop-file path names, or that holds the drop file it names.
std::string DropFileDirectory(std::string_view path) {
  const std::optional<NamedFile> named = NamedDropFile(path);
  return named ? named->dir : std::string(path);
}

// What a directory holds of the drop files, any node's and in any case, by their names there.
std::string DropFilesIn(std::string_view dir) {
  const std::string shown = pc::HostPath(DropFilePath(dir, ""));
  pc::SearchRec found;
  int rc = pc::FindFirst(DropFilePath(dir, "*.*"), 0, found);
  if (rc == pc::kPathNotFound) return "the directory " + shown + " does not exist";
  std::vector<std::string> names;
  for (; rc == pc::kDosOk; rc = pc::FindNext(found)) {
    if (FormatNamed(terminal::UpperCase(found.name)) != nullptr) names.push_back(found.name);
  }
  if (rc != pc::kNoMoreFiles) return shown + " could not be listed: " + pc::DosErrorText(rc);
  if (names.empty()) return shown + " holds no drop file";
  std::sort(names.begin(), names.end());
  return shown + " holds these drop files: " + Joined(names);
}

// Why no drop file was loaded: a drive without its setting; a drop file named by the path that
// is not there, with the drop files its directory holds; the directory searched and the names
// looked for; or the file that is there but could not be read.
std::string WhyNotLoaded(const DoorState& s, std::string_view dosPath, int dosError) {
  const std::string drive = pc::UnmappedDriveText(s.dropFileDir);
  if (!drive.empty()) return DropFileSource() + ": " + drive;
  if (!IsMissing(dosError)) {
    return "Cannot read " + pc::HostPath(dosPath) + ": " +
           pc::FileErrorText(dosPath, dosError, pc::FileAccess::kRead);
  }
  const std::string dir = DropFileDirectory(s.dropFileDir);
  if (NamedDropFile(s.dropFileDir)) {
    return DropFileSource() + ": " + s.dropFileDir + " is not there; " + DropFilesIn(dir);
  }
  std::vector<std::string> names;
  for (const Candidate& candidate : CandidatesOnNode(s.configNode)) names.push_back(candidate.name);
  return "Searched " + pc::HostPath(DropFilePath(dir, "")) + " for " + Joined(names) +
         " (in any case)";
}

// Reads the drop file as its open left it (rc the open's DOS error) by its format: a stop when
// it could not be opened.
std::optional<Stop> Load(DoorSession& session, const Candidate& candidate, pc::TextFile& file,
                         int rc, std::string_view path) {
  DoorState& s = session.doorState;
  pc::WriteLine("Opening \"" + candidate.name + "\".");
  if (rc != pc::kDosOk) {
    session.ReportDoorError("Cannot load " + candidate.name, WhyNotLoaded(s, path, rc));
    return Stop{StopReason::Refused};
  }
  s.dropFileName = candidate.name;
  const DropFileFormat& format = *candidate.format;
  format.read(session, format, ReadLines(file, format.lineCount));
  file.Close();
  return std::nullopt;
}

std::optional<Stop> ReadBbsDropFile(DoorSession& session) {
  DoorState& s = session.doorState;
  // The drop-file path may name the file itself: then that one is read, by its name's format.
  const std::optional<NamedFile> named = NamedDropFile(s.dropFileDir);
  const std::string dir = named ? named->dir : s.dropFileDir;
  const DropFileFormat& doorsOwn = kDropFileFormats[0];
  // A file that is there but cannot be read stops the search: it is the BBS's drop file. The
  // file found is read as it was opened: on a share each open costs round trips.
  for (const Candidate& candidate :
       named ? std::vector<Candidate>{named->file} : CandidatesOnNode(s.configNode)) {
    pc::TextFile file;
    const std::string path = DropFilePath(dir, candidate.name);
    const int rc = file.Reset(path);
    if (IsMissing(rc) && !named) continue;
    // A named drop file that is not there is named so; the door's own is reported as below.
    if (IsMissing(rc) && candidate.format != &doorsOwn) {
      session.ReportDoorError("Cannot load " + s.dropFileDir, WhyNotLoaded(s, path, rc));
      return Stop{StopReason::Refused};
    }
    return Load(session, candidate, file, rc, path);
  }
  // A file of another name is no drop file; the report names where its path came from.
  if (pc::FileExistsByName(s.dropFileDir)) {
    std::vector<std::string> formats;
    for (const DropFileFormat& format : kDropFileFormats) formats.emplace_back(format.name);
    session.ReportDoorError(DropFileSource() + ": " + s.dropFileDir + " is not a drop file (" +
                            Joined(formats) + ")");
    return Stop{StopReason::Refused};
  }
  // None is there: the report names the door's own drop file, the one looked for first.
  const Candidate first{std::string(doorsOwn.name), &doorsOwn};
  pc::TextFile file;
  const std::string path = DropFilePath(dir, first.name);
  const int rc = file.Reset(path);
  return Load(session, first, file, rc, path);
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

void DoorSession::SplitName(std::string_view fullName) {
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

void DoorSession::LocalLogin() {
  DoorState& s = doorState;
  // The node's number from the first argument, the configuration's path, in its low 8 bits.
  const std::int32_t node = ParseDoorNumber(ProgramCommandLine().ConfigPath());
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

std::optional<Stop> DoorSession::ReadDropFile(std::uint8_t dropFileType,
                                              std::string_view dropFileDir) {
  DoorState& s = doorState;
  s.baudRate = 0;
  s.lineSpeed = 0;
  s.comPort = 0;
  s.dropFileDir = dropFileDir;
  s.dropFileName.Clear();
  s.handedOverLine = HandedOverLine::None;
  s.lineHandle = 0;
  s.nodeFromDropFile = false;
  if (dropFileType == kDropFileTribbs) {
    if (std::optional<Stop> stop = ReadBbsDropFile(*this)) return stop;
  } else if (dropFileType == kDropFileLocalLogin) {
    LocalLogin();
  }
  s.userFirstName = terminal::UpperCase(s.userFirstName);
  s.userLastName = terminal::UpperCase(s.userLastName);
  if (s.nodeNumber == 0) s.nodeNumber = 1;
  if (s.timeLimitMinutes > s.maxTimeMinutes) s.timeLimitMinutes = s.maxTimeMinutes;
  return std::nullopt;
}

}  // namespace door
