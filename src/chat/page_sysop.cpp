#include "chat/page_sysop.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "chat/chat_config.h"
#include "chat/page_node.h"
#include "chat/sysop_chat.h"
#include "pc/classic/crt.h"
#include "pc/cp437.h"
#include "terminal/console_helpers.h"
#include "terminal/input.h"

namespace chat {
namespace {

constexpr auto kGermanQuestion = pc::Cp437("Bist du sicher das du den Sysop stören möchtest ?? ");
constexpr int kMaxCycles = 29;
constexpr std::uint16_t kHighToneHz = 3000;
constexpr std::uint16_t kLowToneHz = 1500;

// Each tone lasts half the exchange period: 100 to 1000 ms for speeds 1 to 10.
std::uint16_t ToneMs() {
  return chatConfig.pollTurns > 0 ? static_cast<std::uint16_t>(chatConfig.pollTurns / 2) : 0;
}

void PlayCycle() {
  const std::uint16_t toneMs = ToneMs();
  pc::Sound(kHighToneHz);
  pc::Delay(toneMs);
  pc::Sound(kLowToneHz);
  pc::Delay(toneMs);
}

}  // namespace

void PageSysop() {
  ClearDialogueWindow();
  ShowDialogueLine(chatConfig.language == kGerman ? kGermanQuestion.view()
                                                  : "Are you shure to page the sysop ??");

  const char answer = terminal::UpperCaseChar(terminal::GetKey());
  if (answer != 'Y' && answer != 'J') return;

  ShowDialogueLine(
      GermanOrEnglish("Rufe den Sysop. Bitte warten....", "Page sysop. Be patient...."));
  // A key at the local keyboard answers the call; it stays in the buffer for the main loop.
  // At least one cycle sounds, even when sysop chat is on already.
  int cycles = 0;
  do {
    PlayCycle();
    ++cycles;
    if (pc::KeyPressed()) sysopChat.sysopChatOn = true;
  } while (cycles < kMaxCycles && !sysopChat.sysopChatOn);
  pc::NoSound();

  if (sysopChat.sysopChatOn) {
    ToggleSysopChat();
    return;
  }
  ShowDialogueLine(GermanOrEnglish("Der Sysop scheint nicht da zu sein....",
                                   "The sysop seems to be not there...."));
}

}  // namespace chat
