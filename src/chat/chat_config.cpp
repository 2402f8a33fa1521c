#include "chat/chat_config.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chat/chat_file.h"
#include "chat/chat_loop.h"
#include "chat/sysop_chat.h"
#include "door/door_start.h"
#include "pc/clock.h"
#include "pc/console.h"
#include "pc/files.h"
#include "pc/program.h"
#include "terminal/console_helpers.h"
#include "terminal/output.h"
#include "terminal/time_status.h"

namespace chat {

ChatProgram chatProgram;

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

// Reads the configuration's lines in order. After the first damaged integer line every
// following line reads as empty or 0.
class ConfigReader {
 public:
  explicit ConfigReader(std::string_view path) { failed_ = file_.Reset(path) != pc::kDosOk; }
  ~ConfigReader() {
    if (file_.IsOpen()) file_.Close();
  }
  ConfigReader(const ConfigReader&) = delete;
  ConfigReader& operator=(const ConfigReader&) = delete;

  std::string Text() { return failed_ ? std::string() : file_.ReadLine(); }
  std::int16_t Integer() {
    if (failed_) return 0;
    const std::optional<std::int16_t> value = ParseIntegerLine(file_.ReadLine());
    if (!value) {
      failed_ = true;
      return 0;
    }
    return *value;
  }

 private:
  pc::TextFile file_;
  bool failed_ = false;
};

void WriteClosingLines() {
  terminal::ClearBoth();
  terminal::WriteLineBoth();
  terminal::WriteLineBoth();
  terminal::WriteLineBoth("Thank you for using " + chatProgram.programTitle.str());
  terminal::WriteLineBoth();
  terminal::WriteLineBoth("Returning to " + chatConfig.bbsName.str());
}

}  // namespace

void ReadChatConfig(std::string_view path) {
  ChatConfig& c = chatConfig;
  ConfigReader reader(path);
  c.sysopFirstName = reader.Text();
  c.sysopFirstNameUpper = terminal::UpperCase(c.sysopFirstName);
  c.sysopLastName = reader.Text();
  c.bbsName = reader.Text();
  reader.Text();  // lines 4 and 5 belong to the door's reader
  reader.Text();
  c.nodeCount = reader.Integer();
  c.bbsDir = reader.Text();
  c.ownNode = reader.Integer();
  c.dropFileDir = reader.Text();
  c.chatDir = reader.Text();
  c.language = reader.Integer();
  const std::int16_t speed = reader.Integer();
  if (speed > kHighestSpeed) {
    pc::WriteLine("Invalid Speed. Choose a number between 1 and 10");
    pc::Halt(0);
  }
  // A speed below 1 (a missing file reads 0) runs at speed 1, so that the exchange cadence and
  // the leave wait stay sane; a missing file still reaches the door's own report.
  c.pollTurns =
      static_cast<std::int16_t>((speed < kLowestSpeed ? kLowestSpeed : speed) * kTurnsPerSpeedStep);
  c.useAlias = reader.Text();
  reader.Integer();  // line 14 is not used, but must hold a number for line 15 to be read
  c.sysopInChatText = terminal::UpperCase(reader.Text());
  c.sysopInChat = c.sysopInChatText[0] == 'Y';
}

void LeaveChat() {
  const int own = chatConfig.ownNode;
  if (IsRecordIndex(own)) {
    NodeRecord& record = records[own];
    record.liveSlot = 1;
    if (chatConfig.language == kGerman) {
      record.slot1 = chatProgram.chatName.str() + " hat den Chat verlassen.";
    } else if (chatConfig.language == kEnglish) {
      record.slot1 = chatProgram.chatName.str() + " has left chat.";
    }
    WriteRecord(own);
  }
  // The others poll the leave announcement meanwhile.
  pc::Delay(static_cast<std::uint16_t>(chatConfig.pollTurns > 0 ? chatConfig.pollTurns : 0));
  if (sysopChat.sysopChatOn) ClearRecord(chatConfig.nodeCount);
  ClearRecord(own);
  CloseChatFile();
}

void ChatExitProc() {
  LeaveChat();
  door::DoorShutdown();
  pc::WriteLine("Error : " + std::to_string(pc::exitCode));
  pc::exitProc = chatProgram.savedExitProc;
  pc::Halt(0);
}

void ChatMain() {
  chatProgram.programTitle = "Vostrel V2.0";
  terminal::statusState.programTitle = chatProgram.programTitle;
  const std::string configPath = pc::ParamStr(1);
  ReadChatConfig(configPath);
  door::DoorStart(configPath, chatConfig.dropFileDir);

  chatProgram.savedExitProc = pc::exitProc;
  pc::exitProc = ChatExitProc;
  JoinChat();
  ChatLoop();
  LeaveChat();
  WriteClosingLines();
  door::DoorShutdown();

  pc::exitProc = chatProgram.savedExitProc;
  pc::Halt(0);
}

}  // namespace chat
