#include "chat/chat_loop.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "chat/records.h"
#include "chat/chat_node.h"
#include "chat/texts.h"
#include "door/chat_door.h"
#include "door/stop.h"
#include "pc/classic/dos.h"
#include "pc/classic/log.h"
#include "pc/classic/ports.h"
#include "pc/cp437.h"

namespace chat {

namespace {

constexpr char kBackspace = 8;
constexpr char kEnter = 13;
constexpr char kFirstPrintable = 32;
constexpr char kLastAccepted = 125;
constexpr int kLastTypingColumn = 77;
constexpr int kWhite = 15;
constexpr int kStatusRefreshTurns = 1000;
// How often the loop looks whether a read of the others on a share is back.
constexpr int kReadLookTurns = 10;
constexpr std::uint64_t kMsPerMinute = 60000;

// The end of the idle time-out as the caller reads it, and in English as the log keeps it.
std::string IdleEndText(bool german, int minutes) {
  const auto pick = [german](const Bilingual& text) {
    return std::string(german ? text.german : text.english);
  };
  return pick(texts::kIdleEnd) + std::to_string(minutes) +
         pick(minutes == 1 ? Bilingual(texts::kIdleMinute) : Bilingual(texts::kIdleMinutes)) +
         pick(texts::kIdleEndRest);
}

bool IsAccepted(char key) {
  return (key >= kFirstPrintable && key <= kLastAccepted) || key == kEnter || key == kBackspace;
}

}  // namespace

ChatWindow& ChatNode::OwnWindow() { return windows[chatConfig.ownNode]; }
pc::Text<78>& ChatNode::CurrentLine() { return OwnWindow().lines[OwnWindow().currentLine]; }

// The typing position moves to the start of the own window's next line.
void ChatNode::NextLine() {
  ++editor.cursorRow;
  ++OwnWindow().currentLine;
}

void ChatNode::Backspace() {
  if (editor.inputLine.empty()) return;  // never back into the previous line
  door.WriteBoth("\b \b");
  editor.inputLine.RemoveLast();
  CurrentLine() = editor.inputLine;
  OwnWindow().dirty = true;
  --editor.cursorColumn;
  // The record is not written: the others see the shorter line with the next character.
}

MaybeStop ChatNode::Enter() {
  door.WriteLineBoth();
  // A command line is never sent to the others; it empties the line.
  if (editor.inputLine[0] == '/') return RunCommand();
  ShowOwnFinished(editor.inputLine);
  CurrentLine() = editor.inputLine;
  OwnWindow().shown[OwnWindow().currentLine] = editor.inputLine;  // the screen shows it already
  editor.inputLine.Clear();
  NextLine();
  editor.cursorColumn = 2;
  return std::nullopt;
}

// At the window's edge the last word moves to the next line; a line without a blank stays
// whole and the next line starts empty.
void ChatNode::WrapLine() {
  ChatWindow& window = OwnWindow();
  const std::string typed = editor.inputLine.str();
  const std::size_t blank = typed.rfind(' ');
  window.shown[window.currentLine] = typed;
  if (blank != std::string::npos) {
    const std::string kept = typed.substr(0, blank + 1);
    const std::string carried = typed.substr(blank + 1);
    window.lines[window.currentLine] = kept;
    window.lines[window.currentLine + 1] = carried;
    ShowOwnFinished(kept);
    window.dirty = true;
    editor.inputLine = carried;
    editor.cursorColumn = static_cast<std::int16_t>(carried.size() + 2);
  } else {
    ShowOwnFinished(typed);
    editor.inputLine.Clear();
    editor.cursorColumn = 2;
  }
  NextLine();
  ShowOwnTyping(editor.inputLine);
  door.MoveCursor(editor.cursorColumn, editor.cursorRow);
}

void ChatNode::Character(char key) {
  door.SetForeground(kWhite);
  door.WriteBoth(std::string_view(&key, 1));
  editor.inputLine.Append(key);
  CurrentLine() = editor.inputLine;
  // The echo wrote over what the row showed: the window's copy of the screen follows it, so a
  // redraw that brings back the row's old text writes it again.
  pc::Text<78>& shown = OwnWindow().shown[OwnWindow().currentLine];
  std::string onScreen = shown.str();
  const std::size_t typed = editor.inputLine.size();
  if (onScreen.size() < typed) onScreen.resize(typed, ' ');
  onScreen.replace(0, typed, editor.inputLine.str());
  shown = onScreen;
  if (editor.inputLine[0] != '/') ShowOwnTyping(editor.inputLine);
  ++editor.cursorColumn;
  if (editor.cursorColumn > kLastTypingColumn) WrapLine();
}

// Scrolls every window whose current line went past its last row, then redraws what changed.
// Only the windows on the screen can change: the exchange fills no other.
void ChatNode::ScrollAndRedraw() {
  for (int i = 1; i <= chatConfig.nodeCount && IsRecordIndex(i); ++i) {
    while (windows[i].currentLine > windowLines) ScrollWindow(i);
    if (windows[i].dirty) RedrawWindow(i);
  }
}

// True when a key waits for the next turn, a held-back one included.
bool ChatNode::KeyWaiting() { return door.KeyHeldBack() || door.KeyAvailable(); }

// The loop's periodic duties and, for the soonest of them, the turns until the turn that does
// it (a turn is one time slice of 1 ms; this turn's own slice counts as the first). Every duty
// gives its count; the loop sleeps until the soonest, or until a key comes.
std::uint32_t ChatNode::TurnsUntilNextDuty() {
  // The exchange runs in the turn whose raised counter reaches pollTurns.
  int turns = chatConfig.pollTurns - editor.pollCounter;
  // The status line is brought up to date at the end of the turn that makes its count 1000.
  turns = std::max(std::min(turns, kStatusRefreshTurns - editor.statusTurns), 1);
  // The liveness beat is due at a clock time: the turns of a millisecond until then.
  const std::uint64_t beatDueMs = LivenessDueMs();
  if (beatDueMs != UINT64_MAX) {
    const std::uint64_t nowMs = pc::ClockMs();
    const std::uint64_t untilBeat = beatDueMs > nowMs ? beatDueMs - nowMs : 0;
    turns = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(turns), untilBeat));
  }
  // An own line (or the sysop's) that waits for its record's next switch.
  turns = static_cast<int>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(turns), MsUntilOwnLineDue()));
  // A read of the others on a share: a look again soon, so that it shows once it is back.
  if (OthersReadOut()) turns = std::min(turns, kReadLookTurns);
  // A change in the meeting place that it saw: its read in the next turn.
  if (Place().ChangeSeen()) turns = 1;
  // Changes that wait for room on the line: a look again once some of it has gone out.
  if (door.CallerScreenBehind()) {
    turns = std::min(turns, static_cast<int>(door.LineRoomWaitMs()));
  }
  // The idle time-out's warning or end.
  const std::uint64_t idleDueMs = IdleDueMs();
  if (idleDueMs != UINT64_MAX) {
    const std::uint64_t nowMs = pc::ClockMs();
    const std::uint64_t untilIdle = idleDueMs > nowMs ? idleDueMs - nowMs : 0;
    turns = static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(turns), untilIdle));
  }
  return static_cast<std::uint32_t>(std::max(turns, 1));
}

// A caller who types nothing for the idle time-out's minutes is warned a minute before (a
// time-out of one minute has no warning) and then told so and returned to the BBS. Every key
// of the caller starts the count again (ChatDoor::CallerKeyMs); in a remote call the sysop's
// local keys do not count, so sysop chat does not keep a silent caller in.
std::uint64_t ChatNode::IdleDueMs() const {
  const std::uint16_t idleMinutes = door.IdleMinutes();
  const std::uint64_t callerKeyMs = door.CallerKeyMs();
  if (idleMinutes == 0) return UINT64_MAX;
  const std::uint64_t endMs = callerKeyMs + idleMinutes * kMsPerMinute;
  const bool warningDue = idleMinutes > 1 && editor.idleWarnedAfterKeyMs != callerKeyMs;
  return warningDue ? endMs - kMsPerMinute : endMs;
}

void ChatNode::WatchIdle(bool inDialogue) {
  const std::uint64_t nowMs = pc::ClockMs();
  // A run that is stopping already has nothing more to be told.
  if (nowMs < IdleDueMs() || door.PendingStop()) return;
  const std::uint16_t idleMinutes = door.IdleMinutes();
  if (nowMs < door.CallerKeyMs() + idleMinutes * kMsPerMinute) {
    editor.idleWarnedAfterKeyMs = door.CallerKeyMs();
    ShowIdleLine(Say(texts::kIdleWarning), inDialogue);
    return;
  }
  ShowIdleLine(IdleEndText(German(), idleMinutes), inDialogue);
  pc::LogStop(IdleEndText(/*german=*/false, idleMinutes));
  door.RaiseStop(door::StopReason::Idle);
}

// The idle time-out's line in the own window, drawn at once. In a dialogue the line being typed
// is the command that runs the dialogue: it does not move down below the text.
void ChatNode::ShowIdleLine(std::string_view text, bool inDialogue) {
  if (inDialogue) {
    const pc::Text<80> command = std::exchange(editor.inputLine, {});
    ShowOwnWindowLine(text);
    editor.inputLine = command;
  } else {
    ShowOwnWindowLine(text);
  }
  ScrollAndRedraw();
}

void ChatNode::KeyWaitWork() {
  KeepBeating();
  WatchIdle(/*inDialogue=*/true);
}

std::uint64_t ChatNode::KeyWaitDueMs() const { return std::min(LivenessDueMs(), IdleDueMs()); }

void ChatNode::ReturnToTypingPosition() { door.MoveCursor(editor.cursorColumn, editor.cursorRow); }

void ChatNode::RequestLeave() { editor.leaveRequested = true; }

MaybeStop ChatNode::ParticipantKey(char key) {
  ReturnToTypingPosition();
  if (key == kBackspace) {
    Backspace();
  } else if (key == kEnter) {
    return Enter();
  } else {
    Character(key);
  }
  return std::nullopt;
}

// The turns that passed since they were last counted: the whole slices of the clock, whatever
// took them (the sleep, the key input's pause after a key, a write that waited for the line).
// A turn shorter than a slice counts as none until the slice is full. A long block (the sysop
// page) counts as no more turns than the longest interval, so the counters stay in range.
int ChatNode::TurnsCounted() {
  const std::uint64_t nowMs = pc::ClockMs();
  if (nowMs <= editor.turnsCountedToMs) return 0;
  const std::uint64_t slices = nowMs - editor.turnsCountedToMs;  // a slice is a millisecond
  editor.turnsCountedToMs = nowMs;
  const int longest = std::max<int>(chatConfig.pollTurns, kStatusRefreshTurns);
  return static_cast<int>(std::min<std::uint64_t>(slices, static_cast<std::uint64_t>(longest)));
}

MaybeStop ChatNode::StartChatLoop() {
  editor.turnsCountedToMs = pc::ClockMs();
  StartOwnLines();
  if (auto stop = ExchangeLines()) return stop;
  ChatWindow& window = OwnWindow();
  if (const auto text = SayOrNone(texts::kHelpLine)) window.lines[1] = *text;
  window.dirty = true;
  ++window.currentLine;
  ++editor.cursorRow;
  RedrawWindow(chatConfig.ownNode);
  // From now on a colour equal to the last one sent costs nothing on the line.
  door.SkipRepeatedColors();
  return door.PendingStop();
}

MaybeStop ChatNode::ChatTurn() {
  ++editor.pollCounter;
  // A key held back by the key input (the key after a lone ESC, or one a prompt did not take)
  // is taken at once rather than when the next key arrives. While the own record is far behind
  // with the own lines, keys wait on the line.
  char key = 0;
  if (!HoldsMostOwnLines() && door.PollKey(key) && IsAccepted(key)) {
    const bool participant = door.LastKeyRemote() || !sysopChat.sysopChatOn;
    if (auto stop = participant ? ParticipantKey(key) : SysopKey(key)) return stop;
  }
  // A stop the door noticed in the middle of a step (a signal while it wrote to the caller, the
  // time limit) ends the turn right after that step.
  if (auto stop = door.PendingStop()) return stop;
  PublishOwnLines();
  if (editor.pollCounter >= chatConfig.pollTurns) {
    if (auto stop = ExchangeLines()) return stop;
    // A turn that came late (a key's pause) takes its lateness off the next interval, so the
    // exchanges keep their cadence on average.
    const int interval = chatConfig.pollTurns - 1;
    const int late = editor.pollCounter - chatConfig.pollTurns;
    editor.pollCounter = static_cast<std::int16_t>(1 + (interval > 0 ? late % interval : 0));
  } else if (!ReadOnChange()) {
    ShowOthersReadWhenBack();
  }
  WatchIdle(/*inDialogue=*/false);
  ScrollAndRedraw();
  if (auto stop = door.PendingStop()) return stop;
  // The key wait refreshes the status line only while it waits for a key; an idle participant's
  // time still runs, so the loop refreshes it too (which ends the run when the time is up).
  if (++editor.statusTurns >= kStatusRefreshTurns) {
    editor.statusTurns = 0;
    door.UpdateStatusLine();
    if (auto stop = door.PendingStop()) return stop;
  }
  if (auto stop = LivenessTick()) return stop;
  // What the turn drew goes to the caller as far as the line has room; the rest waits.
  door.UpdateCallerScreen(door::ChatDoor::ScreenUpdate::WithinRoom);
  // An idle node sleeps here until the next duty, a key, room on the line for what waits, or a
  // change in the meeting place to read. The turn counts the slices of the clock it took, the
  // sleep's and the key input's alike, so the cadences counted in turns keep to their times
  // (this turn's first one is counted above).
  Place().WaitForChange(TurnsUntilNextDuty(), [this] {
    return (KeyWaiting() && !HoldsMostOwnLines()) ||
           (door.CallerScreenBehind() && door.LineHasRoom());
  });
  const int skipped = TurnsCounted() - 1;
  editor.pollCounter = static_cast<std::int16_t>(editor.pollCounter + skipped);
  editor.statusTurns = static_cast<std::int16_t>(editor.statusTurns + skipped);
  // A stop the door noticed comes before the leave.
  if (auto stop = door.PendingStop()) return stop;
  if (editor.leaveRequested) return door::Stop{door::StopReason::Leave};
  return std::nullopt;
}

door::Stop ChatNode::ChatLoop() {
  if (auto stop = StartChatLoop()) return *stop;
  for (;;) {
    if (auto stop = ChatTurn()) return *stop;
  }
}

}  // namespace chat
