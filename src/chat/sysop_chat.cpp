#include "chat/sysop_chat.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "chat/chat_node.h"
#include "chat/texts.h"
#include "door/chat_door.h"
#include "door/stop.h"
#include "pc/text.h"
#include "terminal/console_helpers.h"

namespace chat {

namespace {

constexpr char kBackspace = 8;
constexpr char kEnter = 13;
constexpr int kLastTypingColumn = 77;

}  // namespace

std::string_view ChatNode::AvailabilityText() const {
  return sysopAvailable ? Say(texts::kSysopAvailable) : Say(texts::kSysopNotAvailable);
}

void ChatNode::SetSysopWaitingRecord() {
  NodeRecord& sysop = records[chatConfig.nodeCount];
  sysop.active = 1;
  sysop.name = chatConfig.sysopFirstName.str() + " " + chatConfig.sysopLastName.str();
  sysop.channel = 1;
  sysop.liveSlot = 1;
  sysop.slot2 = pc::Repeat(' ', 73);
  sysop.slot1 = AvailabilityText();
  WriteRecord(chatConfig.nodeCount);
}

void ChatNode::ToggleSysopChat() {
  if (door.BaudRate() == 0) return;  // no caller to chat with
  if (!sysopChat.sysopChatOn) {
    // Without line 15 = Y the sysop has no record of his own: his lines would overwrite the
    // record of the caller on the last window.
    if (!chatConfig.sysopInChat) {
      ShowLocalHint(Say(texts::kSysopChatNeedsLine15));
      return;
    }
    // The sysop's record keeps its waiting state until the first key is written into it; one
    // that was still to come after the last sysop chat is not needed any more.
    sysopChat.sysopChatOn = true;
    sysopChat.waitingRecordDue = false;
    return;
  }
  sysopChat.sysopChatOn = false;
  if (!chatConfig.sysopInChat) return;
  NodeRecord& own = records[chatConfig.ownNode];
  if (own.channel > 2) {
    own.channel = 1;
    WriteRecord(chatConfig.ownNode);
  }
  // What the sysop typed goes on reaching the readers first; the waiting record takes the place
  // of his line in progress.
  sysopChat.lines.typingWaits = false;
  sysopChat.waitingRecordDue = true;
  PutSysopRecordWaitingWhenDue();
}

void ChatNode::PutSysopRecordWaitingWhenDue() {
  const LineWriter sysop = SysopWriter();
  if (!sysopChat.waitingRecordDue || !sysop.lines.held.empty() || MsUntilSwitch(sysop) > 0) {
    return;
  }
  sysopChat.waitingRecordDue = false;
  const std::uint16_t liveSlotBefore = records[sysop.index].liveSlot;
  SetSysopWaitingRecord();
  TakeRecordWrite(sysop, liveSlotBefore);
  // The exchange brings the sysop's window up to date on screen.
  ChatWindow& window = windows[sysop.index];
  window.currentLine = 1;
  for (int line = 1; line <= windowLines && line < static_cast<int>(window.lines.size()); ++line) {
    window.lines[line] = pc::Repeat(' ', 77);
  }
}

void ChatNode::SysopReturnsCaller() {
  door.WriteLineBoth("Sysop returns you to the BBS");
  RequestLeave();
}

MaybeStop ChatNode::SysopKey(char key) {
  pc::Text<76>& line = sysopChat.sysopLine;
  if (key == kBackspace) {
    // The others see the shorter line with the sysop's next key.
    if (!line.empty()) {
      line.RemoveLast();
      --sysopChat.sysopColumn;
    }
    return std::nullopt;
  }
  if (key == kEnter) {
    if (line[0] == '/') line = terminal::UpperCase(line);
    if (IsChannelCommand(line)) {
      if (auto stop = SysopChangeChannel()) return stop;
    }
    ShowFinished(SysopWriter(), line);  // a channel command goes out as a line too
    line.Clear();
    sysopChat.sysopColumn = 2;
    return std::nullopt;
  }
  line.Append(key);
  ShowTyping(SysopWriter(), line);
  ++sysopChat.sysopColumn;
  if (sysopChat.sysopColumn <= kLastTypingColumn) return std::nullopt;

  // Word wrap: the last word moves to the next line; a line without a blank stays whole.
  const std::string typed = line.str();
  const std::size_t blank = typed.rfind(' ');
  if (blank != std::string::npos) {
    ShowFinished(SysopWriter(), typed.substr(0, blank + 1));
    line = typed.substr(blank + 1);
    sysopChat.sysopColumn = static_cast<std::int16_t>(line.size() + 2);
  } else {
    ShowFinished(SysopWriter(), typed);
    line.Clear();
    sysopChat.sysopColumn = 2;
  }
  ShowTyping(SysopWriter(), line);
  return std::nullopt;
}

}  // namespace chat
