#include "chat/sysop_chat.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "chat/channels.h"
#include "chat/chat_config.h"
#include "chat/chat_file.h"
#include "chat/chat_loop.h"
#include "chat/chat_screen.h"
#include "door/door_state.h"
#include "pc/cp437.h"
#include "pc/text.h"
#include "terminal/console_helpers.h"
#include "terminal/output.h"

namespace chat {

SysopChat sysopChat;

namespace {

constexpr auto kGermanAvailable = pc::Cp437("Sysop verfügbar für Chat");
constexpr auto kGermanNotAvailable = pc::Cp437("Sysop nicht verfügbar für Chat");

constexpr char kBackspace = 8;
constexpr char kEnter = 13;
constexpr int kLastTypingColumn = 77;

std::string_view AvailabilityText() {
  const bool german = chatConfig.language == kGerman;
  if (chatFile.sysopAvailable) return german ? kGermanAvailable.view() : "Sysop available for Chat";
  return german ? kGermanNotAvailable.view() : "Sysop not available for Chat";
}

bool IsChannelCommand(std::string_view line) {
  return line == "/CHANNEL" || line == "/C" || line == "/KANAL" || line == "/K";
}

void SwitchSysopSlot() { sysopChat.sysopSlot = sysopChat.sysopSlot == 1 ? 2 : 1; }

}  // namespace

void SetSysopWaitingRecord() {
  NodeRecord& sysop = records[chatConfig.nodeCount];
  sysop.active = 1;
  sysop.name = chatConfig.sysopFirstName.str() + " " + chatConfig.sysopLastName.str();
  sysop.channel = 1;
  sysop.liveSlot = 1;
  sysop.slot2 = pc::Repeat(' ', 73);
  sysop.slot1 = AvailabilityText();
  WriteRecord(chatConfig.nodeCount);
}

void ToggleSysopChat() {
  if (door::doorState.baudRate == 0) return;  // no caller to chat with
  if (!sysopChat.sysopChatOn) {
    // The sysop's record keeps its waiting state until the first key is written into it.
    sysopChat.sysopChatOn = true;
    return;
  }
  sysopChat.sysopChatOn = false;
  if (!chatConfig.sysopInChat) return;
  SetSysopWaitingRecord();
  NodeRecord& own = records[chatConfig.ownNode];
  if (own.channel > 2) {
    own.channel = 1;
    WriteRecord(chatConfig.ownNode);
  }
  // The exchange brings the sysop's window up to date on screen.
  ChatWindow& window = windows[chatConfig.nodeCount];
  window.currentLine = 1;
  for (int line = 1; line <= chatScreen.windowLines && line < static_cast<int>(window.lines.size());
       ++line) {
    window.lines[line] = pc::Repeat(' ', 77);
  }
}

void SysopReturnsCaller() {
  terminal::WriteLineBoth("Sysop returns you to the BBS");
  editor.leaveRequested = true;
}

void SysopKey(char key) {
  pc::Text<76>& line = sysopChat.sysopLine;
  if (key == kBackspace) {
    // The others see the shorter line with the sysop's next key.
    if (!line.empty()) {
      line.RemoveLast();
      --sysopChat.sysopColumn;
    }
    return;
  }
  if (key == kEnter) {
    if (line[0] == '/') line = terminal::UpperCase(line);
    if (IsChannelCommand(line)) SysopChangeChannel();
    WriteSysopLine(line);  // a channel command goes out as a line too
    line.Clear();
    sysopChat.sysopColumn = 2;
    SwitchSysopSlot();
    return;
  }
  line.Append(key);
  WriteSysopLine(line);
  ++sysopChat.sysopColumn;
  if (sysopChat.sysopColumn <= kLastTypingColumn) return;

  // Word wrap: the last word moves to the next line; a line without a blank stays whole.
  const std::string typed = line.str();
  const std::size_t blank = typed.rfind(' ');
  if (blank != std::string::npos) {
    WriteSysopLine(typed.substr(0, blank + 1));
    line = typed.substr(blank + 1);
    sysopChat.sysopColumn = static_cast<std::int16_t>(line.size() + 2);
  } else {
    line.Clear();
    sysopChat.sysopColumn = 2;
  }
  SwitchSysopSlot();
  WriteSysopLine(line);
}

}  // namespace chat
