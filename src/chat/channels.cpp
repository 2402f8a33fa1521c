#include "chat/channels.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "chat/chat_config.h"
#include "chat/chat_file.h"
#include "chat/chat_loop.h"
#include "chat/chat_screen.h"
#include "chat/sysop_chat.h"
#include "door/door_state.h"
#include "pc/classic/crt.h"
#include "pc/cp437.h"
#include "terminal/input.h"
#include "terminal/output.h"

namespace chat {
namespace {

constexpr auto kGermanInfo1 =
    pc::Cp437("Alle Kanäle ausser Kanal 1 & 2 sind private Kanäle und können");
constexpr auto kGermanInfo2 = pc::Cp437("nur von jeweils 2 Teilnehmern benutzt werden.");
constexpr auto kGermanPrompt = pc::Cp437("In welchen Kanal möchtest Du wechseln ? (1-20)");
constexpr auto kGermanInvalid = pc::Cp437("Ungültiger Kanal : ");

struct ChannelTexts {
  std::string_view info1, info2, prompt, done, invalid, busy;
};

const ChannelTexts& Texts() {
  static const ChannelTexts german{kGermanInfo1,   kGermanInfo2,
                                   kGermanPrompt,  "Wechsel auf Kanal ",
                                   kGermanInvalid, "Privater Kanal ist schon von 2 Usern belegt."};
  static const ChannelTexts english{
      "Only channel 1 & 2 are public channels. All other are private and",
      "can only used by 2 Users at the same time.",
      "Please select Channel ? (1-20)",
      "Change to channel ",
      "Invalid channel : ",
      "Private channel is busy."};
  return chatConfig.language == kGerman ? german : english;
}

constexpr std::uint16_t kLowestChannel = 1;
constexpr std::uint16_t kHighestChannel = 20;
constexpr std::uint16_t kLastPublicChannel = 2;
constexpr int kPromptLine = 3;
constexpr int kAnswerLine = 4;
constexpr int kSecondDigitWaitMs = 1000;
constexpr std::uint16_t kWaitStepMs = 10;

// The point the cursor stands on while the prompt waits, blanked to its full width.
std::string PointLine() { return "." + pc::Repeat(' ', 65); }

// Takes a key that comes within ms milliseconds of the machine clock. A key the input layer
// swallows (a sysop's ALT key or arrow, Ctrl-A) does not end the wait early.
bool KeyWithin(int ms, char& key) {
  for (int waitedMs = 0;; waitedMs += kWaitStepMs) {
    if (terminal::PollKey(key)) return true;
    if (waitedMs >= ms) return false;
    pc::Delay(kWaitStepMs);
  }
}

struct ChannelAnswer {
  std::string typed;  // as shown in the answer texts; Enter shows as "0"
  int number = 0;     // its decimal value; 0 when it is not a number
};

int AnswerNumber(std::string_view typed) {
  int number = 0;
  for (char c : typed) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

// Reads the answer to the channel prompt. A key other than "1" or "2" is the whole answer at
// once, as is Enter ("0"). "1" or "2" may begin a two-digit answer (10 to 29): for up to one
// second the prompt waits for a second key. A digit completes the number; Enter confirms the
// one digit and is consumed; any other key ends the answer with the one digit and is put back
// for the main loop; no key at all leaves the one digit. Nothing is echoed.
ChannelAnswer ReadChannelAnswer() {
  const char key = terminal::GetKey();
  ChannelAnswer answer;
  answer.typed = key == '\r' ? std::string("0") : std::string(1, key);
  char next = 0;
  if ((key == '1' || key == '2') && KeyWithin(kSecondDigitWaitMs, next)) {
    if (next >= '0' && next <= '9') {
      answer.typed += next;
    } else if (next != '\r' && door::doorState.pushedBackKey == 0) {
      // A key already held back (the second half of an ESC pair) keeps its place; the ESC
      // itself is nothing the main loop would use.
      door::doorState.pushedBackKey = next;
    }
  }
  answer.number = AnswerNumber(answer.typed);
  return answer;
}

bool InRange(int number) { return number >= kLowestChannel && number <= kHighestChannel; }

// A private channel is busy when two records already hold it; the own record and the sysop's
// count too, active or not.
bool ChannelBusy(int number) {
  if (number <= kLastPublicChannel) return false;
  int holders = 0;
  for (int i = 1; i <= chatConfig.nodeCount && i < static_cast<int>(records.size()); ++i) {
    if (records[i].channel == number) ++holders;
  }
  return holders >= 2;
}

void ShowPrompt(ChatWindow& window) {
  const ChannelTexts& texts = Texts();
  window.lines[1] = texts.info1;
  window.lines[2] = texts.info2;
  window.lines[kPromptLine] = texts.prompt;
  window.lines[kAnswerLine] = PointLine();
  window.currentLine = kAnswerLine;
  window.dirty = true;
}

void ShowResult(ChatWindow& window, std::string_view text) {
  window.lines[kPromptLine] = text;
  window.lines[kAnswerLine] = " ";
  window.dirty = true;
}

}  // namespace

void ChangeChannel() {
  const int own = chatConfig.ownNode;
  ChatWindow& window = windows[own];
  ShowPrompt(window);
  editor.cursorColumn = 2;
  editor.cursorRow = static_cast<std::int16_t>(LineRow(own, kAnswerLine));
  RedrawWindow(own);

  const ChannelAnswer answer = ReadChannelAnswer();
  const ChannelTexts& texts = Texts();
  const bool busy = InRange(answer.number) && ChannelBusy(answer.number);
  if (!InRange(answer.number) || busy) {
    ShowResult(window, busy ? std::string(texts.busy) : std::string(texts.invalid) + answer.typed);
  } else {
    ShowResult(window, std::string(texts.done) + answer.typed);
    records[own].channel = static_cast<std::uint16_t>(answer.number);
    WriteRecord(own);
  }
  RedrawWindow(own);
}

void SysopChangeChannel() {
  const int sysop = chatConfig.nodeCount;
  ChatWindow& window = windows[sysop];
  ShowPrompt(window);
  sysopChat.sysopColumn = 2;
  sysopChat.sysopRow = static_cast<std::int16_t>(LineRow(sysop, kAnswerLine));
  RedrawWindow(sysop);
  terminal::MoveCursor(sysopChat.sysopColumn, sysopChat.sysopRow);

  const ChannelAnswer answer = ReadChannelAnswer();
  if (!InRange(answer.number)) return;  // the prompt stays; the sysop's change has no busy test
  ShowResult(window, std::string(Texts().done) + answer.typed);
  const auto channel = static_cast<std::uint16_t>(answer.number);
  records[sysop].channel = channel;
  WriteRecord(sysop);
  if (chatConfig.language == kGerman) {
    records[chatConfig.ownNode].channel = channel;
    WriteRecord(chatConfig.ownNode);
  }
  RedrawWindow(sysop);
}

}  // namespace chat
