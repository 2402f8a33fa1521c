// Paging the sysop with a two-tone call on the local speaker.

#include <cstdint>
#include <optional>
#include <string_view>

#include "chat/chat_node.h"
#include "chat/texts.h"
#include "door/chat_door.h"
#include "pc/classic/crt.h"
#include "pc/cp437.h"
#include "terminal/console_helpers.h"

namespace chat {
namespace {

constexpr int kMaxCycles = 29;
constexpr std::uint16_t kHighToneHz = 3000;
constexpr std::uint16_t kLowToneHz = 1500;

}  // namespace

// Each tone lasts half the exchange period: 100 to 1000 ms for speeds 1 to 10.
std::uint16_t ChatNode::ToneMs() const {
  if (chatConfig.pollTurns <= 0) return 0;
  return static_cast<std::uint16_t>(chatConfig.pollTurns / 2);
}

// One high and one low tone; false when a stop cut a tone short.
bool ChatNode::PlayCycle() {
  const std::uint16_t toneMs = ToneMs();
  pc::Sound(kHighToneHz);
  if (!door.Pause(toneMs)) return false;
  pc::Sound(kLowToneHz);
  return door.Pause(toneMs);
}

MaybeStop ChatNode::PageSysop() {
  ClearDialogueWindow();
  ShowDialogueLine(Say(texts::kPageSysopQuestion));

  const std::optional<char> key = door.GetKey();
  if (!key) return door.PendingStop();
  const char answer = terminal::UpperCaseChar(*key);
  if (answer != 'Y' && answer != 'J') return std::nullopt;

  ShowDialogueLine(SayOrNone(texts::kPagingSysop));
  // A key at the local keyboard answers the call; it stays in the buffer for the main loop.
  // At least one cycle sounds, even when sysop chat is on already.
  int cycles = 0;
  do {
    if (!PlayCycle()) {
      pc::NoSound();  // the call ends with the run; the speaker must not go on sounding
      return door.PendingStop();
    }
    ++cycles;
    if (pc::KeyPressed()) sysopChat.sysopChatOn = true;
  } while (cycles < kMaxCycles && !sysopChat.sysopChatOn);
  pc::NoSound();

  if (sysopChat.sysopChatOn) {
    ToggleSysopChat();
    return std::nullopt;
  }
  ShowDialogueLine(SayOrNone(texts::kSysopNotThere));
  return std::nullopt;
}

}  // namespace chat
