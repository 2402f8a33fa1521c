// The own lines into the own record. The record has two slots and liveSlot, the slot the line
// in progress is in; a reader that sees liveSlot changed takes the other slot as a finished
// line. So a finished line is written into the live slot without a switch, and the text after
// it (the next finished line, or the next line in progress) switches the slots. Between two
// switches at least the exchange interval of the slowest reader in the chat passes (its beat
// tells it; the slowest speed's for a reader whose beat does not), with room for its lateness,
// so that every reader sees every switch. What cannot go into the record yet waits, in order;
// the caller's own window shows it at once.

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "chat/chat_node.h"
#include "pc/classic/dos.h"

namespace chat {

namespace {

constexpr std::uint64_t kExchangeLatenessMs = 250;  // a reader's turn that came late
constexpr std::uint64_t kLandingLookMs = 10;        // how often a switch's write is looked at
// Finished lines held at most; the loop takes no key while that many wait, so keys wait on the
// line instead, and the leave publishes what is held within a few seconds.
constexpr std::size_t kMostHeldLines = 6;

}  // namespace

// The line in progress: into the live slot, or after a switch when the live slot holds a
// finished line.
void ChatNode::ShowOwnTyping(std::string_view text) {
  OwnLines& own = editor.ownLines;
  if (!own.liveFinished) {
    WriteOwnLine(text);
    return;
  }
  own.typing = text;
  own.typingWaits = true;
  PublishOwnLines();
}

// A finished line: into the live slot when that holds the line in progress, else held for the
// next switch. The line typed next goes into the other slot.
void ChatNode::ShowOwnFinished(std::string_view text) {
  OwnLines& own = editor.ownLines;
  own.typingWaits = false;  // the line in progress is this one
  if (!own.liveFinished) {
    WriteOwnLine(text);
    own.liveFinished = true;
    SwitchSlot(editor.ownSlot);
    return;
  }
  own.held.emplace_back(text);
  PublishOwnLines();
}

// The hold counts from the moment the switch is in the file: on a share its write lands later,
// and a reader cannot see it before. A share that does not answer is not waited for.
std::uint64_t ChatNode::MsUntilOwnSwitch() {
  OwnLines& own = editor.ownLines;
  if (!own.switched) return 0;
  if (own.switchWrite.Started()) {
    if (!pc::CallResult(own.switchWrite) && pc::ShareSilentMs() < pc::ShareSilentBoundMs()) {
      return kLandingLookMs;
    }
    own.switchWrite = {};
    own.switchedMs = pc::ClockMs();
  }
  const std::uint64_t holdMs = SlowestReaderMs() + kExchangeLatenessMs;
  const std::uint64_t sinceMs = pc::ClockMs() - own.switchedMs;
  return sinceMs >= holdMs ? 0 : holdMs - sinceMs;
}

// One switch, when one is due and its time has come: the oldest held line, else the line in
// progress.
void ChatNode::PublishOwnLines() {
  OwnLines& own = editor.ownLines;
  if (!own.liveFinished || (own.held.empty() && !own.typingWaits) || MsUntilOwnSwitch() > 0) return;
  if (!own.held.empty()) {
    WriteOwnLine(own.held.front());
    own.held.pop_front();
    SwitchSlot(editor.ownSlot);
  } else {
    WriteOwnLine(own.typing);
    own.typingWaits = false;
    own.liveFinished = false;
  }
  own.switched = true;
  own.switchedMs = pc::ClockMs();
  own.switchWrite = chatFile.writes[chatConfig.ownNode];
}

// The milliseconds until the switch that waits may be made; UINT64_MAX when none waits.
std::uint64_t ChatNode::MsUntilOwnLineDue() {
  const OwnLines& own = editor.ownLines;
  if (!own.liveFinished || (own.held.empty() && !own.typingWaits)) return UINT64_MAX;
  return MsUntilOwnSwitch();
}

bool ChatNode::HoldsMostOwnLines() const { return editor.ownLines.held.size() >= kMostHeldLines; }

// On the way out every held line goes into the record before the leave announcement, which
// switches the slots too when the live slot holds a finished line.
void ChatNode::PublishHeldOwnLines() {
  OwnLines& own = editor.ownLines;
  own.typingWaits = false;  // the announcement takes the place of a line in progress
  while (!own.held.empty() || (own.liveFinished && MsUntilOwnSwitch() > 0)) {
    const std::uint64_t waitMs = MsUntilOwnSwitch();
    if (waitMs > 0 && !door.Pause(static_cast<std::uint16_t>(waitMs))) return;
    PublishOwnLines();
  }
}

}  // namespace chat
