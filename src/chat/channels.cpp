// The channel command for the participant and for the sysop.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "chat/chat_node.h"
#include "chat/texts.h"
#include "door/chat_door.h"
#include "pc/classic/crt.h"
#include "pc/cp437.h"
#include "pc/text.h"

namespace chat {
namespace {

constexpr std::uint16_t kLowestChannel = 1;
constexpr std::uint16_t kHighestChannel = 20;
constexpr std::uint16_t kLastPublicChannel = 2;
constexpr int kPromptLine = 3;
constexpr int kAnswerLine = 4;
constexpr int kSecondDigitWaitMs = 1000;
constexpr std::uint16_t kWaitStepMs = 10;

// The point the cursor stands on while the prompt waits, blanked to its full width.
std::string PointLine() { return "." + pc::Repeat(' ', 65); }

int AnswerNumber(std::string_view typed) {
  int number = 0;
  for (char c : typed) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

bool InRange(int number) { return number >= kLowestChannel && number <= kHighestChannel; }

void ShowResult(ChatWindow& window, std::string_view text) {
  window.lines[kPromptLine] = text;
  window.lines[kAnswerLine] = " ";
  window.dirty = true;
}

}  // namespace

// Takes a key that comes within ms milliseconds of the machine clock. A key the input layer
// swallows (a sysop's ALT key or arrow, Ctrl-A) does not end the wait early. False as well when
// a stop cut the wait short.
bool ChatNode::KeyWithin(int ms, char& key) {
  for (int waitedMs = 0;; waitedMs += kWaitStepMs) {
    if (door.PollKey(key)) return true;
    if (waitedMs >= ms || !door.Pause(kWaitStepMs)) return false;
  }
}

// Reads the answer to the channel prompt; nothing when a stop came. A key other than "1" or "2" is
// the whole answer at once, as is Enter ("0"). "1" or "2" may begin a two-digit answer (10 to 29):
// for up to one second the prompt waits for a second key. A digit completes the number; Enter
// confirms the one digit and is consumed; any other key ends the answer with the one digit and is
// put back for the main loop; no key at all leaves the one digit. Nothing is echoed.
std::optional<ChatNode::ChannelAnswer> ChatNode::ReadChannelAnswer() {
  const std::optional<char> got = door.GetKey();
  if (!got) return std::nullopt;
  const char key = *got;
  ChannelAnswer answer;
  answer.typed = key == '\r' ? std::string("0") : std::string(1, key);
  char next = 0;
  if ((key == '1' || key == '2') && KeyWithin(kSecondDigitWaitMs, next)) {
    if (next >= '0' && next <= '9') {
      answer.typed += next;
    } else if (next != '\r' && !door.KeyHeldBack()) {
      // A key already held back (the second half of an ESC pair) keeps its place; the ESC
      // itself is nothing the main loop would use.
      door.HoldBackKey(next);
    }
  }
  if (door.PendingStop()) return std::nullopt;
  answer.number = AnswerNumber(answer.typed);
  return answer;
}

// A private channel is busy when two records already hold it; the own record and the sysop's
// count too, active or not.
bool ChatNode::ChannelBusy(int number) const {
  if (number <= kLastPublicChannel) return false;
  int holders = 0;
  for (int i = 1; i <= chatConfig.nodeCount && i < static_cast<int>(records.size()); ++i) {
    if (records[i].channel == number) ++holders;
  }
  return holders >= 2;
}

void ChatNode::ShowChannelPrompt(ChatWindow& window) {
  window.lines[1] = Say(texts::kChannelInfo1);
  window.lines[2] = Say(texts::kChannelInfo2);
  window.lines[kPromptLine] = Say(texts::kChannelPrompt);
  window.lines[kAnswerLine] = PointLine();
  window.currentLine = kAnswerLine;
  window.dirty = true;
}

MaybeStop ChatNode::ChangeChannel() {
  const int own = chatConfig.ownNode;
  ChatWindow& window = windows[own];
  ShowChannelPrompt(window);
  editor.cursorColumn = 2;
  editor.cursorRow = static_cast<std::int16_t>(LineRow(own, kAnswerLine));
  RedrawWindow(own);

  const std::optional<ChannelAnswer> answer = ReadChannelAnswer();
  if (!answer) return door.PendingStop();
  const bool busy = InRange(answer->number) && ChannelBusy(answer->number);
  if (!InRange(answer->number) || busy) {
    ShowResult(window, busy ? std::string(Say(texts::kChannelBusy))
                            : std::string(Say(texts::kChannelInvalid)) + answer->typed);
  } else {
    ShowResult(window, std::string(Say(texts::kChannelDone)) + answer->typed);
    records[own].channel = static_cast<std::uint16_t>(answer->number);
    WriteRecord(own);
  }
  RedrawWindow(own);
  return std::nullopt;
}

MaybeStop ChatNode::SysopChangeChannel() {
  const int sysop = chatConfig.nodeCount;
  ChatWindow& window = windows[sysop];
  ShowChannelPrompt(window);
  sysopChat.sysopColumn = 2;
  sysopChat.sysopRow = static_cast<std::int16_t>(LineRow(sysop, kAnswerLine));
  RedrawWindow(sysop);
  door.MoveCursor(sysopChat.sysopColumn, sysopChat.sysopRow);

  const std::optional<ChannelAnswer> answer = ReadChannelAnswer();
  if (!answer) return door.PendingStop();
  // The prompt stays; the sysop's change has no busy test.
  if (!InRange(answer->number)) return std::nullopt;
  ShowResult(window, std::string(Say(texts::kChannelDone)) + answer->typed);
  const auto channel = static_cast<std::uint16_t>(answer->number);
  records[sysop].channel = channel;
  WriteRecord(sysop);
  if (German()) {
    records[chatConfig.ownNode].channel = channel;
    WriteRecord(chatConfig.ownNode);
  }
  RedrawWindow(sysop);
  return std::nullopt;
}

}  // namespace chat
