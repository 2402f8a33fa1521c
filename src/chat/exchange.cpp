#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chat/chat_node.h"
#include "chat/texts.h"
#include "door/chat_door.h"
#include "door/stop.h"
#include "meet/meeting_place.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/classic/log.h"
#include "pc/dos/dos_error.h"
#include "pc/dos/files.h"

namespace chat {
namespace {

// A name shown in a header: not the empty one of the start nor the blanks of a free record.
bool IsName(const pc::Text<30>& name) {
  return name.str().find_first_not_of(' ') != std::string::npos;
}

}  // namespace

void ChatNode::DrawHeaderWhenChanged(int i) {
  const NodeRecord& record = records[i];
  ChatWindow& window = windows[i];
  if (record.active == 0 ||
      (record.name == window.shownName && record.channel == window.shownChannel)) {
    return;
  }
  window.shownName = record.name;
  window.shownChannel = record.channel;
  DrawHeader(i);
}

void ChatNode::RefreshHeaders() {
  for (int i = 1; i <= chatConfig.nodeCount && IsRecordIndex(i); ++i) {
    const NodeRecord& record = records[i];
    ChatWindow& window = windows[i];
    if (record.active == 0 && record.name != window.shownName) {
      // The node has left. Its last line stays; a run that joins the window next starts on the
      // line below, in slot 1, as its registration writes it.
      if (i != chatConfig.ownNode && IsName(window.shownName)) {
        ++window.currentLine;
        window.lastLiveSlot = 1;
      }
      window.shownName = record.name;
      EraseHeader(i);
    }
    // A node that comes back under its window (its record freed meanwhile, which blanked the
    // name) shows again at once, on whatever channel.
    DrawHeaderWhenChanged(i);
    // In every case, so that the cursor stands at the typing position after each exchange
    // (after an Enter it was left on the next row's border).
    ReturnToTypingPosition();
  }
}

// False, with the stop raised, when the caller's carrier is gone.
bool ChatNode::CarrierHeld() {
  if (door.CarrierPresent()) return true;
  pc::WriteLine("");
  door.ShowStop("Carrier Dropped, returning to BBS.");
  door.RaiseStop(door::StopReason::CarrierLost);
  return false;
}

// The others' records come from one read. On a share it runs while the node goes on: each
// exchange shows the newest read that has come back and starts the next, so a record read late
// is shown late, never not at all.
void ChatNode::ReadOtherRecords() {
  meet::MeetingPlace& place = Place();
  // A place lost or replaced since the last exchange is dealt with first, so that this exchange
  // already reads the place the others meet in.
  place.KeepRecords();
  TakeOthersRead();
  if (!place.OthersReadOut()) {
    place.StartOthersRead();
    TakeOthersRead();  // on a local disk it is back at once
  }
  TakeWriteResults();
  // A read or an entry that the place has left unanswered beyond its bound is a failure to say.
  SayChatFileState(place.Unanswered() ? pc::kDriveNotReady : place.ReadError());
}

bool ChatNode::TakeOthersRead() {
  const std::optional<int> error = Place().TakeOthersRead(records, chatConfig.ownNode);
  if (!error) return false;
  if (*error != pc::kDosOk) pc::Write("\a");
  return true;
}

bool ChatNode::OthersReadOut() const { return meetingPlace && meetingPlace->OthersReadOut(); }

// The exchange's read and show, without its other steps (the figure, the carrier): those keep
// the exchange's cadence. One read takes every change that landed before it: a node busy with a
// key reads the writes of its key's pause together. The own writes are changes too, and cost one
// read each.
bool ChatNode::ReadOnChange() {
  if (!Place().ChangeSeen()) return false;
  ReadOtherRecords();
  RefreshHeaders();
  ShowOtherLines();
  return true;
}

void ChatNode::ShowOthersReadWhenBack() {
  if (!OthersReadOut() || !TakeOthersRead()) return;
  RefreshHeaders();
  ShowOtherLines();
}

// The exchange goes on trying whatever the file does; what the node says follows the state the
// reads and the latest write leave, so a failure that lasts is said once.
void ChatNode::SayChatFileState(int readError) {
  const meet::MeetingPlace& place = Place();
  const int writeError = place.WriteError();
  if (readError == pc::kDosOk && writeError == pc::kDosOk) {
    if (!placeFailing) return;
    placeFailing = false;
    const std::string_view text = Say(texts::kChatFileWorksAgain);
    ShowOwnWindowLine(text);
    pc::LogEvent(text);
    return;
  }
  if (placeFailing) return;
  placeFailing = true;
  const bool read = readError != pc::kDosOk;
  const int error = read ? readError : writeError;
  // A place that could not be entered again fails the reads with the entry's error; one that
  // refuses this node's writes is said as not written.
  const bool openRefused = place.RefusesWrites(error);
  const std::string lead(Say(read && !openRefused ? Bilingual(texts::kChatFileNotRead)
                                                  : Bilingual(texts::kChatFileNotWritten)));
  const std::string again(Say(texts::kTryingAgain));
  ShowOwnWindowLine(lead + pc::DosErrorText(error) + again);
  // The log also keeps what the host shows as the cause: a mode and an owner, a read-only mount.
  pc::LogFault(lead + place.ErrorDetail(error) + again);
}

// The text takes the typing line's place (a text wider than the window in more lines, broken
// at a blank), and what is typed so far moves down with the typing position; the redraw after
// the exchange shows both, scrolling when the window is full.
void ChatNode::ShowOwnWindowLine(std::string_view text) {
  ChatWindow& window = OwnWindow();
  constexpr std::size_t kWidth = decltype(window.lines)::value_type::capacity();
  while (!text.empty()) {
    if (window.currentLine > windowLines) ScrollWindow(chatConfig.ownNode);
    std::size_t piece = text.size();
    if (piece > kWidth) {
      const std::size_t blank = text.rfind(' ', kWidth);
      piece = blank == std::string_view::npos || blank == 0 ? kWidth : blank;
    }
    window.lines[window.currentLine] = text.substr(0, piece);
    text.remove_prefix(piece);
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    NextLine();
  }
  window.lines[window.currentLine] = editor.inputLine;
  window.dirty = true;
  door.MoveCursor(editor.cursorColumn, editor.cursorRow);
}

// The two-slot protocol, the reader's side: a changed liveSlot means the slot not pointed at
// before holds a completed line, and the other one is the new line in progress.
void ChatNode::CopyLines(int i) {
  NodeRecord& record = records[i];
  ChatWindow& window = windows[i];
  const std::int16_t c = window.currentLine;
  const std::int16_t liveSlot = record.liveSlot == 1 ? 1 : 2;  // any other value counts as 2
  if (liveSlot == window.lastLiveSlot) {
    if (window.lines[c] != LiveSlotText(record)) {
      window.lines[c] = LiveSlotText(record);
      window.dirty = true;
    }
    return;
  }
  if (window.lines[c] != OtherSlotText(record)) {
    window.lines[c] = OtherSlotText(record);
    window.dirty = true;
  }
  if (window.lines[c + 1] != LiveSlotText(record)) {
    window.lines[c + 1] = LiveSlotText(record);
    window.dirty = true;
  }
  window.lastLiveSlot = liveSlot;
  window.currentLine = static_cast<std::int16_t>(c + 1);
}

MaybeStop ChatNode::ExchangeLines() {
  AnimateFigure();
  RefreshHeaders();  // it also brings the cursor back from where the figure ended
  if (!CarrierHeld()) return door.PendingStop();
  ReadOtherRecords();
  ShowOtherLines();
  return std::nullopt;
}

// Only windows that have a place on the screen take lines.
void ChatNode::ShowOtherLines() {
  const std::uint16_t ownChannel = records[chatConfig.ownNode].channel;
  for (int i = 1; i <= meet::kLastReadRecord && i <= chatConfig.nodeCount; ++i) {
    if (i == chatConfig.ownNode) continue;
    if (records[i].active == 0 || records[i].channel != ownChannel) continue;
    CopyLines(i);
  }
}

}  // namespace chat
