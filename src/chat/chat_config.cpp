// The chat configuration, the program's main flow, the end of the run and the leave step.

#include "chat/chat_config.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "chat/chat_node.h"
#include "door/command_line.h"
#include "door/chat_door.h"
#include "door/stop.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/classic/log.h"
#include "pc/classic/system.h"
#include "pc/dos/dos_error.h"
#include "pc/dos/files.h"
#include "pc/dos/program.h"
#include "terminal/console_helpers.h"

namespace chat {

namespace {

constexpr std::int16_t kHighestSpeed = 10;
constexpr std::int16_t kLowestSpeed = 1;
constexpr std::int16_t kTurnsPerSpeedStep = 200;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// An integer line: leading blanks, an optional sign, decimal digits, then the end of the line or
// a blank (the rest of the line is skipped). An empty line reads as 0, as a missing one does;
// anything else, or a value outside 16 bits, is a read error.
std::optional<std::int16_t> ParseIntegerLine(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i == line.size()) return 0;
  bool negative = false;
  if (line[i] == '+' || line[i] == '-') {
    negative = line[i] == '-';
    ++i;
  }
  const std::size_t firstDigit = i;
  std::int32_t value = 0;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
    value = value * 10 + (line[i] - '0');
    if (value > 32768) return std::nullopt;
    ++i;
  }
  if (i == firstDigit) return std::nullopt;
  if (i < line.size() && !IsBlank(line[i])) return std::nullopt;
  if (negative) value = -value;
  if (value > INT16_MAX || value < INT16_MIN) return std::nullopt;
  return static_cast<std::int16_t>(value);
}

constexpr int kConfigLines = 15;
constexpr std::size_t kShownPathStart = 40;  // of a directory too long to show whole
constexpr int kBbsDirLine = 7;
constexpr int kDropFileDirLine = 9;
constexpr int kChatDirLine = 10;

// The configuration file while it is read: the lines it holds, and the first integer line that
// did not read, after which every following line reads as empty or 0.
struct ConfigLines {
  pc::TextFile file;
  std::string path;
  int lineNo = 0;      // the last line taken
  int linesHeld = 0;   // of those, the lines the file holds
  int failedLine = 0;  // the damaged integer line; 0 while none
  std::string failedText;
};

std::string ReadText(ConfigLines& lines) {
  ++lines.lineNo;
  if (!lines.file.Eof()) lines.linesHeld = lines.lineNo;
  const std::string line = lines.file.ReadLine();
  return lines.failedLine != 0 ? std::string() : line;
}

// The integer a line holds; a line that does not read as one is the damaged line.
std::int16_t TakeInteger(ConfigLines& lines, const std::string& line) {
  const std::optional<std::int16_t> value = ParseIntegerLine(line);
  if (!value) {
    lines.failedLine = lines.lineNo;
    lines.failedText = line;
  }
  return value.value_or(0);
}

std::int16_t ReadInteger(ConfigLines& lines) {
  const bool failedBefore = lines.failedLine != 0;
  const std::string line = ReadText(lines);
  if (failedBefore) return 0;
  return TakeInteger(lines, line);
}

// Line 8: the window's number, or the word auto (the rest of the line after a blank skipped, as
// after a number), which asks for the lowest free window.
std::int16_t ReadWindow(ConfigLines& lines, bool& automatic) {
  const bool failedBefore = lines.failedLine != 0;
  const std::string line = ReadText(lines);
  automatic = false;
  if (failedBefore) return 0;
  const std::size_t start = line.find_first_not_of(" \t");
  if (start != std::string::npos) {
    const std::size_t end = line.find_first_of(" \t", start);
    if (door::IsAutoWindow(std::string_view(line).substr(start, end - start))) {
      automatic = true;
      return 0;
    }
  }
  return TakeInteger(lines, line);
}

// What the file lacked: the lines it ended at, and the number that did not read.
void LogShortfall(const ConfigLines& lines) {
  if (!lines.file.IsOpen()) return;  // the door reports a missing file
  if (lines.linesHeld < kConfigLines) {
    pc::LogEvent("Configuration file " + lines.path + " ends after line " +
                 std::to_string(lines.linesHeld) + " of " + std::to_string(kConfigLines) +
                 "; the missing lines read as empty or 0");
  }
  if (lines.failedLine != 0) {
    pc::LogEvent("Configuration file " + lines.path + ", line " + std::to_string(lines.failedLine) +
                 ": \"" + lines.failedText +
                 "\" is not a number; the lines after it read as empty or 0");
  }
}

// The BBS's multi-node files and the chat directory, where the configuration says they are. The
// chat runs on without them (who's online finds nobody, the sysop counts as away); the log
// tells the sysop once which line to look at. A look that a stalled share left open warns of
// nothing.
bool Lacks(const std::string& dosPath, pc::PathKind kind) {
  const pc::PathKind found = pc::KindOfPath(dosPath);
  return found != kind && found != pc::PathKind::kUnknown;
}

void WarnAboutDirectories(const ChatConfig& c) {
  // A drive letter without its setting names nothing: the setting is what to mend.
  const std::string bbsDrive = pc::UnmappedDriveText(c.bbsDir);
  const std::string chatDrive = pc::UnmappedDriveText(c.chatDir);
  if (!bbsDrive.empty()) {
    pc::LogEvent("Warning: the BBS directory (configuration line 7): " + bbsDrive);
  } else {
    const std::string bbsDir = "\"" + c.bbsDir + "\" (configuration line 7)";
    if (Lacks(c.bbsDir + "\\node.dat", pc::PathKind::kFile))
      pc::LogEvent("Warning: no node.dat in the BBS directory " + bbsDir);
    if (Lacks(c.bbsDir + "\\mwork", pc::PathKind::kDirectory))
      pc::LogEvent("Warning: no mwork directory in the BBS directory " + bbsDir);
  }
  if (!chatDrive.empty()) {
    pc::LogEvent("Warning: the chat directory (configuration line 10): " + chatDrive);
  } else if (Lacks(c.chatDir.empty() ? std::string(".") : c.chatDir, pc::PathKind::kDirectory)) {
    pc::LogEvent("Warning: the chat directory \"" + c.chatDir +
                 "\" (configuration line 10) does not exist");
  }
}

}  // namespace

MaybeStop ChatNode::ReadChatConfig(std::string_view path) {
  ChatConfig& c = chatConfig;
  ConfigLines lines;
  lines.path = path;
  lines.file.Reset(path);  // a file that is not open reads as empty lines
  c.sysopFirstName = ReadText(lines);
  c.sysopFirstNameUpper = terminal::UpperCase(c.sysopFirstName);
  c.sysopLastName = ReadText(lines);
  c.bbsName = ReadText(lines);
  ReadText(lines);  // lines 4 and 5 belong to the door's reader
  ReadText(lines);
  c.nodeCount = ReadInteger(lines);
  c.bbsDir = ReadText(lines);
  c.ownNode = ReadWindow(lines, c.autoWindow);
  c.dropFileDir = ReadText(lines);
  // One configuration serves every node: the command line may name the node's window (or auto)
  // and its drop file in place of lines 8 and 9.
  const door::CommandLine commandLine = door::ProgramCommandLine();
  // A window beyond line 6 is refused by the join, where the caller can be told.
  if (commandLine.node) {
    c.ownNode = *commandLine.node;
    c.autoWindow = false;
  } else if (commandLine.autoNode) {
    c.ownNode = 0;
    c.autoWindow = true;
  }
  if (commandLine.dropFile) c.dropFileDir = *commandLine.dropFile;
  c.chatDir = ReadText(lines);
  // "CHAT.DAT" is appended to the directory as it stands: one written without its final
  // separator gets one, in the style of the path.
  if (!c.chatDir.empty() && c.chatDir.back() != '\\' && c.chatDir.back() != '/') {
    const bool hostPath =
        c.chatDir.find('/') != std::string::npos && c.chatDir.find('\\') == std::string::npos;
    c.chatDir += hostPath ? '/' : '\\';
  }
  c.language = ReadInteger(lines);
  const std::int16_t speed = ReadInteger(lines);
  if (speed > kHighestSpeed) {
    door.ShowFault("Invalid Speed. Choose a number between 1 and 10");
    return door::Stop{door::StopReason::Refused};
  }
  // A speed below 1 (a missing file reads 0) runs at speed 1, so that the exchange cadence and
  // the leave wait stay sane; a missing file still reaches the door's own report.
  c.pollTurns =
      static_cast<std::int16_t>((speed < kLowestSpeed ? kLowestSpeed : speed) * kTurnsPerSpeedStep);
  c.useAlias = ReadText(lines);
  ReadInteger(lines);  // line 14 is not used, but must hold a number for line 15 to be read
  c.sysopInChatText = terminal::UpperCase(ReadText(lines));
  c.sysopInChat = c.sysopInChatText[0] == 'Y';
  // The log names the node from here on, as the door's reader will; a node on auto is named
  // once it has a window or the BBS's number is known.
  if (!c.autoWindow && c.ownNode > 0 && c.ownNode <= 0xFF) pc::SetLogSubject(c.ownNode, "");
  LogShortfall(lines);
  for (const auto& [lineNo, directory] :
       {std::pair{kBbsDirLine, &c.bbsDir}, std::pair{kDropFileDirLine, &c.dropFileDir},
        std::pair{kChatDirLine, &c.chatDir}}) {
    if (directory->size() <= kMaxDirectoryLength) continue;
    door.ShowFault("Configuration file " + lines.path + ", line " + std::to_string(lineNo) +
                   ": the directory is longer than " + std::to_string(kMaxDirectoryLength) +
                   " characters (" + directory->substr(0, kShownPathStart) + "...)");
    return door::Stop{door::StopReason::Refused};
  }
  return std::nullopt;
}

std::string_view ChatNode::Say(const Bilingual& text) const {
  return German() ? text.german : text.english;
}

std::optional<std::string_view> ChatNode::SayOrNone(const Bilingual& text) const {
  if (chatConfig.language == kGerman) return text.german;
  if (chatConfig.language == kEnglish) return text.english;
  return std::nullopt;
}

void ChatNode::WriteClosingLines() {
  door.ClearBoth();
  door.WriteLineBoth();
  door.WriteLineBoth();
  door.WriteLineBoth("Thank you for using " + programTitle.str());
  door.WriteLineBoth();
  door.WriteLineBoth("Returning to " + chatConfig.bbsName.str());
}

void ChatNode::LeaveChat() {
  const int own = chatConfig.ownNode;
  if (IsRecordIndex(own)) {
    PublishHeldOwnLines();
    // The announcement goes into the slot being typed into: the other one holds the last
    // finished line, which a node that has not read it since still shows with it.
    NodeRecord& record = records[own];
    const std::int16_t slot = editor.ownSlot == 2 ? 2 : 1;
    record.liveSlot = static_cast<std::uint16_t>(slot);
    if (const auto text = SayOrNone(texts::kHasLeftChat))
      (slot == 1 ? record.slot1 : record.slot2) = chatName.str() + std::string(*text);
    WriteRecord(own);
  }
  // The others read the announcement meanwhile; on the way out the pause runs whole.
  HoldLeaveAnnouncement();
  if (sysopChat.sysopChatOn) ClearRecord(chatConfig.nodeCount);
  MarkLeaving();
  ClearRecord(own);
  meet::MeetingPlace& place = Place();
  place.DropCrashRecord();
  // The cleared record must reach the place before the program ends, or the others keep the
  // node: the writes get their time while the place answers.
  const std::size_t unwritten = place.FinishWrites(pc::kExitWriteBoundMs);
  TakeWriteResults();
  if (IsRecordIndex(own) && (place.WriteUnderWay(own) || place.WriteError() != pc::kDosOk)) {
    KeepLeavingBeat();
  }
  CloseChatFile();
  if (unwritten > 0) {
    pc::LogFault("The chat file did not take the leave's last " + std::to_string(unwritten) +
                 " write(s): " + pc::DosErrorText(pc::kDriveNotReady));
  }
}

MaybeStop ChatNode::Start() {
  door.SetProgramTitle(programTitle.view());
  const door::CommandLine commandLine = door::ProgramCommandLine();
  if (!commandLine.error.empty()) {
    door.ShowFault(commandLine.error);
    return door::Stop{door::StopReason::Refused};
  }
  const std::string configPath = commandLine.ConfigPath();
  if (auto stop = ReadChatConfig(configPath)) return stop;
  if (auto stop = door.DoorStart(configPath, chatConfig.dropFileDir)) return stop;
  WarnAboutDirectories(chatConfig);
  chatBegun = true;
  return JoinShowingRefusal();
}

MaybeStop ChatNode::JoinShowingRefusal() {
  MaybeStop stop = JoinChat();
  // What a refused join told the caller stays up long enough to read, unless a stop comes or
  // nobody is there to read it.
  if (stop && stop->reason == door::StopReason::Refused && !door.CallerHungUp())
    (void)door.Pause(kRefusalShownMs);
  return stop;
}

MaybeStop ChatNode::JoinAgain() {
  Place().Forget();
  windowLost = false;
  return JoinShowingRefusal();
}

int ChatNode::EndRun(const door::Stop& stop) {
  // A stop from here on (the caller's hang-up makes socat send one) must not cut the leave
  // short: the others must see it, and the record must be freed.
  door.BeginWayOut();
  if (!chatBegun) return 0;
  // A caller who has gone reads nothing: the screen's last changes are not waited for. Any
  // other end brings the caller's screen up to what the door drew, and with it what the door
  // said there last (the time limit, a refusal), within the way out's time for the line.
  if (stop.reason == door::StopReason::CarrierLost || door.CallerHungUp()) door.DropScreenState();
  LeaveChat();
  door.EndScreenAsState();
  if (stop.reason == door::StopReason::Leave) {
    WriteClosingLines();
    door.DoorShutdown();
    return 0;
  }
  door.DoorShutdown();
  const int code = stop.reason == door::StopReason::RuntimeError ? stop.runtimeError : 0;
  door.ShowFault("Error : " + std::to_string(code));
  return 0;
}

int ChatNode::ChatMain() {
  door::Stop stop;
  try {
    MaybeStop started = Start();
    stop = started ? *started : ChatLoop();
    // A node on a window it chose itself, which another run took at the same moment, takes
    // another.
    while (windowLost) {
      started = JoinAgain();
      stop = started ? *started : ChatLoop();
    }
  } catch (...) {
    // A failure of the program itself before the join is reported by the run; in the chat it
    // ends the run as every other stop does.
    if (!chatBegun) throw;
    stop = door::Stop{door::StopReason::RuntimeError,
                      pc::RuntimeErrorNumber(std::current_exception())};
  }
  return EndRun(stop);
}

}  // namespace chat
