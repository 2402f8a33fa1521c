// The lines a node writes into a record: the participant's own, and during sysop chat the
// sysop's. The record has two slots and liveSlot, the slot the line in progress is in; a reader
// that sees liveSlot changed takes the other slot as a finished line. So a finished line is
// written into the live slot without a switch, and the text after it (the next finished line,
// or the next line in progress) switches the slots. Between two switches at least the exchange
// interval of the slowest reader of the record passes (its beat tells it; the slowest speed's
// for a reader whose beat does not), with room for its lateness, so that every reader sees
// every switch. What cannot go into the record yet waits, in order; the caller's own window
// shows it at once.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "chat/chat_node.h"
#include "pc/classic/dos.h"

namespace chat {

namespace {

constexpr std::uint64_t kExchangeLatenessMs = 250;  // a reader's turn that came late
constexpr std::uint64_t kLandingLookMs = 10;        // how often a write is looked at
// Finished lines held at most; the loop takes no key while that many wait, so keys wait on the
// line instead, and the leave publishes what is held within a few seconds.
constexpr std::size_t kMostHeldLines = 6;
// A reader whose read came back late (a packet resent on a lossy link) reads again only at its
// next exchange but one: the leave's announcement stands for a second interval of the reader,
// and at least this long for it. So it does where a write is acknowledged before it reaches the
// file (sshfs): the writer on a share.
constexpr std::uint64_t kLateReadMs = 1000;
// The leave's announcement stands no longer than this, whatever the file and the readers do.
constexpr std::uint64_t kMostLeaveHoldMs = 8000;

std::uint16_t PauseMs(std::uint64_t ms) {
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(ms, UINT16_MAX));
}

}  // namespace

LineWriter ChatNode::OwnWriter() {
  return {chatConfig.ownNode, editor.ownSlot, editor.ownLines, &ChatNode::WriteOwnLine};
}

LineWriter ChatNode::SysopWriter() {
  return {chatConfig.nodeCount, sysopChat.sysopSlot, sysopChat.lines, &ChatNode::WriteSysopLine};
}

// The line in progress: into the live slot, or after a switch when the live slot holds a
// finished line.
void ChatNode::ShowTyping(const LineWriter& writer, std::string_view text) {
  OwnLines& lines = writer.lines;
  if (!lines.liveFinished) {
    (this->*writer.write)(text);
    return;
  }
  lines.typing = text;
  lines.typingWaits = true;
  PublishLines(writer);
}

// A finished line: into the live slot when that holds the line in progress, else held for the
// next switch. The line typed next goes into the other slot.
void ChatNode::ShowFinished(const LineWriter& writer, std::string_view text) {
  OwnLines& lines = writer.lines;
  lines.typingWaits = false;  // the line in progress is this one
  if (!lines.liveFinished) {
    (this->*writer.write)(text);
    lines.liveFinished = true;
    SwitchSlot(writer.slot);
    return;
  }
  lines.held.emplace_back(text);
  PublishLines(writer);
}

// The hold counts from the moment the switch is in the file: on a share its write lands later,
// and a reader cannot see it before. A share that does not answer is not waited for.
std::uint64_t ChatNode::MsUntilSwitch(const LineWriter& writer) {
  OwnLines& lines = writer.lines;
  if (!lines.switched) return 0;
  if (lines.switchWrite.Started()) {
    if (!lines.switchWrite.Result() && !Place().Silent()) {
      return kLandingLookMs;
    }
    lines.switchWrite = {};
    lines.switchedMs = pc::ClockMs();
  }
  const std::uint64_t holdMs = SlowestReaderMs(writer.index) + kExchangeLatenessMs;
  const std::uint64_t sinceMs = pc::ClockMs() - lines.switchedMs;
  return sinceMs >= holdMs ? 0 : holdMs - sinceMs;
}

// One switch, when one is due and its time has come: the oldest held line, else the line in
// progress.
void ChatNode::PublishLines(const LineWriter& writer) {
  OwnLines& lines = writer.lines;
  if (!lines.liveFinished || (lines.held.empty() && !lines.typingWaits) ||
      MsUntilSwitch(writer) > 0) {
    return;
  }
  if (!lines.held.empty()) {
    (this->*writer.write)(lines.held.front());
    lines.held.pop_front();
    SwitchSlot(writer.slot);
  } else {
    (this->*writer.write)(lines.typing);
    lines.typingWaits = false;
    lines.liveFinished = false;
  }
  NoteSwitch(writer);
}

void ChatNode::NoteSwitch(const LineWriter& writer) {
  OwnLines& lines = writer.lines;
  lines.switched = true;
  lines.switchedMs = pc::ClockMs();
  lines.switchWrite = Place().LatestWrite(writer.index);
}

void ChatNode::ShowOwnTyping(std::string_view text) { ShowTyping(OwnWriter(), text); }
void ChatNode::ShowOwnFinished(std::string_view text) { ShowFinished(OwnWriter(), text); }

void ChatNode::StartOwnLines() {
  editor.ownLines = {};
  sysopChat.lines = {};
  sysopChat.waitingRecordDue = false;
}

// In every turn: the switch of each record this node writes, the own and the sysop's, when one
// waits and its time has come; the sysop's waiting record once his lines are out.
void ChatNode::PublishOwnLines() {
  PublishLines(OwnWriter());
  PublishLines(SysopWriter());
  PutSysopRecordWaitingWhenDue();
}

// The milliseconds until a switch that waits may be made, the own record's or the sysop's;
// UINT64_MAX when none waits.
std::uint64_t ChatNode::MsUntilOwnLineDue() {
  std::uint64_t dueMs = UINT64_MAX;
  for (const LineWriter& writer : {OwnWriter(), SysopWriter()}) {
    const OwnLines& lines = writer.lines;
    if (lines.liveFinished && (!lines.held.empty() || lines.typingWaits)) {
      dueMs = std::min(dueMs, MsUntilSwitch(writer));
    }
  }
  if (sysopChat.waitingRecordDue) dueMs = std::min(dueMs, MsUntilSwitch(SysopWriter()));
  return dueMs;
}

bool ChatNode::HoldsMostOwnLines() const {
  return editor.ownLines.held.size() >= kMostHeldLines ||
         sysopChat.lines.held.size() >= kMostHeldLines;
}

// Every held line goes into its record, and the last switch stands as a switch does, so that
// what is written over the record next (the leave announcement, the sysop's waiting record)
// takes no line from a reader that has not seen it yet. The line in progress is not sent: what
// comes next takes its place. A stop that cuts a pause short ends the wait.
void ChatNode::PublishHeldLines(std::initializer_list<LineWriter> writers) {
  for (const LineWriter& writer : writers) writer.lines.typingWaits = false;
  for (;;) {
    std::optional<std::uint64_t> waitMs;
    for (const LineWriter& writer : writers) {
      const std::uint64_t ms = MsUntilSwitch(writer);
      if (writer.lines.held.empty() && ms == 0) continue;
      waitMs = std::min(waitMs.value_or(ms), ms);
    }
    if (!waitMs) return;
    if (*waitMs > 0 && !door.Pause(PauseMs(*waitMs))) return;
    for (const LineWriter& writer : writers) PublishLines(writer);
  }
}

// On the way out: the sysop's lines too while they go on reaching his record, and then his
// waiting record when it is due.
void ChatNode::PublishHeldOwnLines() {
  LearnReaderIntervals();
  if (sysopChat.sysopChatOn || sysopChat.waitingRecordDue) {
    PublishHeldLines({OwnWriter(), SysopWriter()});
  } else {
    PublishHeldLines({OwnWriter()});
  }
  PutSysopRecordWaitingWhenDue();
}

// A write of the record besides its lines, once none is held (the sysop's waiting record): the
// lines go on from the slots it left, and a write that moved liveSlot was a switch.
void ChatNode::TakeRecordWrite(const LineWriter& writer, std::uint16_t liveSlotBefore) {
  const std::uint16_t liveSlot = records[writer.index].liveSlot;
  writer.lines.liveFinished = liveSlot != static_cast<std::uint16_t>(writer.slot);
  if (liveSlot != liveSlotBefore) NoteSwitch(writer);
}

// Each reader whose interval its beat told holds the announcement for two of its intervals,
// the second at least kLateReadMs where a read or the write may come late: a reader that polls
// (it may be on a share), or this node's file on a share. Readers that wake on change on this
// node's own disk (they tell less than the fastest interval) read it as it lands. A reader whose
// beat did not tell, for the slowest speed's interval with a switch's room. No reader, no hold.
std::uint64_t ChatNode::LeaveHoldMs() const {
  const int own = chatConfig.ownNode;
  const std::uint64_t known = SlowestReaderMs(own, /*unknownMs=*/0);
  const std::uint64_t any = SlowestReaderMs(own);
  const bool mayComeLate = !meetingPlace || meetingPlace->ReadsMayComeLate(known);
  const std::uint64_t knownHold =
      known == 0 ? 0 : known + std::max(known, mayComeLate ? kLateReadMs : 0);
  const std::uint64_t anyHold = any == 0 ? 0 : any + kExchangeLatenessMs;
  return std::max(knownHold, anyHold);
}

// The leave's announcement stands until every reader has read it, counted from when its write
// is in the file, and never shorter than the own interval from when it was written, as the
// leave always waited. A write that failed is not waited for, nor one on a share that does not
// answer: a write there may come back before it has reached the file (sshfs takes it at once),
// and no reader may see it.
void ChatNode::HoldLeaveAnnouncement() {
  const int own = chatConfig.ownNode;
  const std::uint64_t startMs = pc::ClockMs();
  const std::uint64_t ownMs = chatConfig.pollTurns > 0 ? chatConfig.pollTurns : 0;
  meet::MeetingPlace& place = Place();
  const meet::Pending<int> write = place.LatestWrite(own);
  std::optional<std::uint64_t> landedMs;
  // A write that has come back already took its result (on a local disk, at once).
  bool givenUp = !write.Started() && (!IsRecordIndex(own) || place.WriteError() != pc::kDosOk);
  if (!write.Started() && !givenUp) landedMs = startMs;
  for (;;) {
    const std::uint64_t nowMs = pc::ClockMs();
    if (place.Silent()) {
      givenUp = true;
      landedMs.reset();
    } else if (!landedMs && !givenUp) {
      if (const std::optional<int> rc = write.Result()) {
        if (*rc == pc::kDosOk) {
          landedMs = nowMs;
        } else {
          givenUp = true;
        }
      }
    }
    const std::uint64_t boundMs = startMs + kMostLeaveHoldMs;
    std::uint64_t endMs = startMs + ownMs;
    if (landedMs) endMs = std::max(endMs, *landedMs + LeaveHoldMs());
    endMs = std::min(endMs, boundMs);
    const bool landing = !landedMs && !givenUp;
    if (nowMs >= boundMs || (nowMs >= endMs && !landing)) return;
    // While calls wait on the share it is watched: one that falls silent ends the hold.
    std::uint64_t stepMs = endMs > nowMs ? endMs - nowMs : kLandingLookMs;
    if (landing || place.Waiting()) stepMs = std::min(stepMs, kLandingLookMs);
    if (!door.Pause(PauseMs(stepMs))) return;
  }
}

}  // namespace chat
