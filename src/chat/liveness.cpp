#include "chat/liveness.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "chat/chat_node.h"
#include "door/command_line.h"
#include "door/door_session.h"
#include "door/stop.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/host/host_process.h"
#include "terminal/console_helpers.h"
#include "terminal/output.h"

namespace chat {

namespace {

constexpr std::string_view kLivenessFileName = "CHATLIVE.DAT";
constexpr std::uint16_t kJoinWatchStepMs = 100;
// A look that comes this long after the one before (the observer itself was held up) starts
// every judgement afresh.
constexpr std::uint64_t kLookGapMs = 4 * kBeatIntervalMs;
// Records 0 to 6; record k is window k's.
constexpr std::uint32_t kLivenessRecords = 7;
// How often the leave looks whether the read of the readers' intervals is back, and how long
// it waits for it.
constexpr std::uint16_t kIntervalsLookMs = 10;
constexpr std::uint64_t kIntervalsReadBoundMs = 500;

std::uint64_t NowMs() { return pc::ClockMs(); }

bool SameBeat(const LivenessRecord& a, const LivenessRecord& b) {
  return a.session == b.session && a.beat == b.beat && a.pid == b.pid &&
         a.startTicks == b.startTicks;
}

// The side file's records as a read of it gave them: a record not read whole stays empty.
Beats BeatsIn(const pc::FileCallResult& result) {
  Beats beats;
  for (std::size_t i = 0; i < beats.records.size(); ++i) {
    if ((i + 1) * kLivenessRecordSize > result.bytes.size()) break;
    std::memcpy(&beats.records[i], result.bytes.data() + i * kLivenessRecordSize,
                kLivenessRecordSize);
    beats.readWhole = i + 1;
  }
  return beats;
}

}  // namespace

const std::string& ChatNode::OwnMachine() {
  if (liveness.machine.empty()) liveness.machine = pc::HostMachineName();
  return liveness.machine;
}

// Opens the side file, creating it with empty records when it is missing.
int ChatNode::OpenLivenessFile() {
  return OpenOrCreate(liveness.file, LivenessFilePath(), kLivenessRecordSize,
                      [this] { return CreateLivenessFile(); });
}

int ChatNode::CreateLivenessFile() {
  const std::array<LivenessRecord, kLivenessRecords> empty{};
  return pc::CreateRecordFileWith(liveness.file, LivenessFilePath(), kLivenessRecordSize,
                                  empty.data(), static_cast<std::uint32_t>(empty.size()));
}

// The side file as the path names it now; it is opened again when it was deleted or replaced
// (on a share in the background: the beats go on without it meanwhile). The check runs as one
// call: at every beat on a local disk, every few seconds on a share.
bool ChatNode::KeepLivenessFileOpen() {
  if (liveness.file.IsOpen() && !liveness.reopen.call.Started()) {
    const std::optional<pc::FileCallResult> result =
        CheckWhenDue(liveness.check, liveness.file, LivenessFilePath(), 0, 0);
    if (!result || result->rc != pc::kFileNotFound) return true;
    liveness.beatsRead = {};
  }
  const std::optional<int> rc =
      ReopenWhenBack(liveness.reopen, liveness.file, LivenessFilePath(), kLivenessRecordSize,
                     [this] { return CreateLivenessFile(); });
  return rc == pc::kDosOk;
}

// A record of the side file; an empty one when it cannot be read (a short file included).
LivenessRecord ChatNode::ReadLiveness(int index) {
  LivenessRecord record;
  if (pc::ReadRecord(liveness.file, static_cast<std::uint32_t>(index), &record) != pc::kDosOk) {
    return LivenessRecord{};
  }
  return record;
}

// Queued: the node never waits for the side file; a later write of the record replaces one not
// yet sent.
void ChatNode::WriteLiveness(int index, const LivenessRecord& record) {
  (void)pc::QueueWriteRecord(liveness.file, static_cast<std::uint32_t>(index), &record);
}

bool ChatNode::OnThisMachine(const LivenessRecord& record) {
  return record.machine == OwnMachine();
}

bool ChatNode::IsOwnProcess(const LivenessRecord& record) {
  return OnThisMachine(record) && record.pid == pc::HostProcessId();
}

door::Stop ChatNode::Refuse() {
  return RefuseJoin("Node " + terminal::NumberText(chatConfig.ownNode) +
                    " is already in the chat: another running node has the same node number");
}

// A beat on this machine whose process is gone (ended, a zombie, or its id another process's
// now) has stopped for sure; any other beat has stopped once it stood still for
// kStoppedAfterMs on this node's clock.
bool ChatNode::HasStopped(const LivenessRecord& record, const ObservedBeat& seen,
                          std::uint64_t now) {
  if (OnThisMachine(record)) return !pc::HostProcessRunning(record.pid, record.startTicks);
  return now - seen.sinceMs >= kStoppedAfterMs;
}

// Frees the chat record of a stopped node, as its own leave step would have, when it still
// carries the name the node beat for; a record someone else wrote since stays. The beat is
// emptied unless it moved meanwhile. True when a chat record was freed.
bool ChatNode::FreeStoppedNode(int index, const LivenessRecord& beat) {
  bool freed = false;
  NodeRecord record;
  if (ReadChatRecord(index, record) == pc::kDosOk && record.active != 0 &&
      record.name == beat.name) {
    records[index] = record;
    ClearRecord(index);
    freed = true;
  }
  if (SameBeat(ReadLiveness(index), beat)) WriteLiveness(index, LivenessRecord{});
  return freed;
}

// Another run may beat for the own window as well (two runs that joined it at once, or one that
// took it while this one waited in a dialogue): the run that has beaten less, the younger one,
// gives way; between equal counts the higher session. found is the own record as the latest
// read of the side file gave it.
MaybeStop ChatNode::GiveWayToAnotherRun(const LivenessRecord& found) {
  const LivenessRecord& mine = liveness.own;
  if (IsLivenessRecord(found) && found.session != mine.session && !IsOwnProcess(found) &&
      (found.beat > mine.beat || (found.beat == mine.beat && found.session < mine.session))) {
    liveness.beating = false;
    CloseChatFile();  // the leave step must not empty the record the other run wrote
    return Refuse();
  }
  return std::nullopt;
}

void ChatNode::WriteOwnBeat() {
  const int own = chatConfig.ownNode;
  ++liveness.own.beat;
  liveness.own.name = records[own].name;
  WriteLiveness(own, liveness.own);
}

// Each other node's interval as its beat tells it; a record that was not read keeps what the
// last read told (a failed read says nothing of the nodes).
void ChatNode::NoteIntervals(const Beats& beats) {
  for (std::size_t i = 1; i < beats.readWhole && i < static_cast<std::size_t>(kRecordCount); ++i) {
    if (static_cast<int>(i) == chatConfig.ownNode) continue;
    const LivenessRecord& beat = beats.records[i];
    liveness.exchangeMs[i] = IsLivenessRecord(beat) ? beat.exchangeMs : 0;
  }
}

void ChatNode::LookAtOthers(std::uint64_t now, const Beats& beats) {
  const bool interrupted = now - liveness.lastLookMs > kLookGapMs;
  liveness.lastLookMs = now;
  NoteIntervals(beats);
  bool freed = false;
  // Records 1 to 5, the ones the exchange reads.
  for (int i = 1; i < kRecordCount; ++i) {
    if (i == chatConfig.ownNode) continue;
    ObservedBeat& seen = liveness.observed[i];
    const LivenessRecord& beat = beats.records[static_cast<std::size_t>(i)];
    // A node that left without its cleared record landing is freed at once.
    if (IsLeavingRecord(beat)) {
      freed = FreeStoppedNode(i, beat) || freed;
      seen = ObservedBeat{};
      continue;
    }
    if (!IsLivenessRecord(beat)) {
      seen = ObservedBeat{};
      continue;
    }
    if (!seen.seen || seen.session != beat.session || seen.beat != beat.beat || interrupted) {
      seen = ObservedBeat{true, beat.session, beat.beat, now};
    }
    if (!HasStopped(beat, seen, now)) continue;
    freed = FreeStoppedNode(i, beat) || freed;
    seen = ObservedBeat{};
  }
  // A freed node's header goes at once, not only at the next exchange.
  if (freed) RefreshHeaders();
}

// The records of the side file from the read under way, when it is back: the own one for a run
// that took the window, the others (with look) for nodes that stopped.
MaybeStop ChatNode::TakeBeats(std::uint64_t now, bool look) {
  const std::optional<pc::FileCallResult> result = pc::CallResult(liveness.beatsRead);
  if (!result) return std::nullopt;
  liveness.beatsRead = {};
  const Beats beats = BeatsIn(*result);
  if (auto stop =
          GiveWayToAnotherRun(beats.records[static_cast<std::size_t>(chatConfig.ownNode)])) {
    return stop;
  }
  NoteBbsNodes(beats);
  if (look) LookAtOthers(now, beats);
  return std::nullopt;
}

pc::FileCall ChatNode::StartBeatsRead() {
  if (!liveness.file.IsOpen()) return {};
  return pc::StartReadRecords(liveness.file, 0, kLivenessRecords, pc::ReadLane::kUpkeep);
}

void ChatNode::TakeReaderIntervals(const pc::FileCallResult& result) {
  NoteIntervals(BeatsIn(result));
}

std::string ChatNode::LivenessFilePath() const {
  return chatConfig.chatDir + std::string(kLivenessFileName);
}

bool IsLivenessRecord(const LivenessRecord& record) { return record.magic == kLivenessMagic; }

bool IsLeavingRecord(const LivenessRecord& record) { return record.magic == kLeavingMagic; }

MaybeStop ChatNode::RefuseHeldWindow() {
  const int own = chatConfig.ownNode;
  if (OpenLivenessFile() != pc::kDosOk) return std::nullopt;
  const LivenessRecord first = ReadLiveness(own);
  if (!IsLivenessRecord(first) || IsOwnProcess(first)) return std::nullopt;
  if (OnThisMachine(first) && !pc::HostProcessRunning(first.pid, first.startTicks))
    return std::nullopt;
  // Whether the holder still runs shows in its beat; one that stands still is taken over.
  const std::uint64_t end = NowMs() + kJoinWatchMs;
  while (NowMs() < end) {
    if (!door.Pause(kJoinWatchStepMs)) return door.PendingStop();
    const LivenessRecord now = ReadLiveness(own);
    if (!IsLivenessRecord(now)) return std::nullopt;
    if (!SameBeat(now, first)) {
      pc::CloseRecordFile(liveness.file);
      return Refuse();
    }
  }
  return std::nullopt;
}

void ChatNode::StartBeating() {
  // Without the side file the node still chats; the tick opens it once it can be made.
  if (!liveness.file.IsOpen()) OpenLivenessFile();
  std::random_device entropy;
  LivenessRecord& own = liveness.own;
  own = LivenessRecord{};
  own.magic = kLivenessMagic;
  own.pid = pc::HostProcessId();
  own.startTicks = pc::HostProcessStartTicks();
  own.exchangeMs = static_cast<std::uint32_t>(chatConfig.pollTurns > 0 ? chatConfig.pollTurns : 0);
  own.session = entropy() ^ static_cast<std::uint32_t>(NowMs());
  own.bbsNode = OwnBbsNode();
  own.machine = OwnMachine();
  own.name = records[chatConfig.ownNode].name;
  liveness.beating = true;
  WriteLiveness(chatConfig.ownNode, own);
  const std::uint64_t now = NowMs();
  liveness.dueMs = now + kBeatIntervalMs;
  liveness.lastLookMs = now;
  liveness.observed = {};
  liveness.exchangeMs = {};
  liveness.bbsNodes = {};
  // The others' intervals from the start, so that the first switches wait for the readers as
  // they are; on a share the first look at the beats tells them.
  if (liveness.file.IsOpen() && !liveness.file.onShare) {
    if (const std::optional<pc::FileCallResult> result = pc::CallResult(StartBeatsRead())) {
      TakeReaderIntervals(*result);
    }
  }
  door.keyWaitDuty = {[this] { KeepBeating(); }, [this] { return LivenessDueMs(); }};
}

// The read of the side file begun at the last beat is looked at, the next one begins (on a
// local disk it is back at once and looked at now), and the own beat goes out.
MaybeStop ChatNode::BeatWhenDue(std::uint64_t now, bool look) {
  if (!liveness.beating || now < liveness.dueMs) return std::nullopt;
  liveness.dueMs = now + kBeatIntervalMs;
  const pc::ShortFileWaits upkeep(kUpkeepWaitMs);
  KeepOwnRecord();
  if (!KeepLivenessFileOpen()) return std::nullopt;
  if (auto stop = TakeBeats(now, look)) return stop;
  if (!liveness.beatsRead.Started()) {
    liveness.beatsRead = StartBeatsRead();
    if (auto stop = TakeBeats(now, look)) return stop;
  }
  if (liveness.beating) WriteOwnBeat();
  return std::nullopt;
}

MaybeStop ChatNode::LivenessTick() { return BeatWhenDue(NowMs(), /*look=*/true); }

void ChatNode::KeepBeating() {
  if (BeatWhenDue(NowMs(), /*look=*/false)) door.RaiseStop(door::StopReason::Refused);
}

void ChatNode::MarkLeaving() {
  if (!liveness.beating) return;
  liveness.own.magic = kLeavingMagic;
  WriteLiveness(chatConfig.ownNode, liveness.own);
}

void ChatNode::KeepLeavingBeat() { liveness.beating = false; }

// The readers of a record are the other nodes in the chat, and for the sysop's record this node
// as well; the sysop's record is no reader, no node runs behind it. Each beat tells its node's
// interval; a node without one (not looked at yet, or another implementation) counts as
// unknownMs.
std::uint64_t ChatNode::SlowestReaderMs(int index, std::uint64_t unknownMs) const {
  const int own = chatConfig.ownNode;
  const int sysop = chatConfig.sysopInChat ? chatConfig.nodeCount : 0;
  std::uint64_t slowest =
      index == sysop && index != own && chatConfig.pollTurns > 0 ? chatConfig.pollTurns : 0;
  for (int i = 1; i < kRecordCount; ++i) {
    if (i == own || i == sysop || records[i].active == 0) continue;
    const std::uint32_t told = liveness.exchangeMs[static_cast<std::size_t>(i)];
    slowest = std::max<std::uint64_t>(slowest, told != 0 ? told : unknownMs);
  }
  return slowest;
}

bool ChatNode::ReaderIntervalUnknown(int index) const {
  return SlowestReaderMs(index, UINT64_MAX) == UINT64_MAX;
}

// On the way out the node looks at no more beats: a reader whose interval is not known yet is
// looked up in the side file. A read that is not back soon is not waited for: the slowest
// speed is counted for the reader instead, which costs less than the wait.
void ChatNode::LearnReaderIntervals() {
  if (!ReaderIntervalUnknown(chatConfig.ownNode)) return;
  const pc::FileCall read = StartBeatsRead();
  const std::uint64_t endMs = NowMs() + kIntervalsReadBoundMs;
  while (read.Started()) {
    if (const std::optional<pc::FileCallResult> result = pc::CallResult(read)) {
      TakeReaderIntervals(*result);
      return;
    }
    if (NowMs() >= endMs || pc::ShareSilentMs() >= pc::ShareSilentBoundMs() ||
        !door.Pause(kIntervalsLookMs)) {
      return;
    }
  }
}

// The number the BBS gives this node, where it tells one (the drop file or --bbs-node); 0 where
// it does not.
std::uint32_t ChatNode::OwnBbsNode() const {
  const door::DoorState& s = door.doorState;
  const bool told = s.nodeFromDropFile || door::ProgramCommandLine().bbsNode.has_value();
  return told ? s.nodeNumber : 0;
}

// Every other window's BBS number as its beat tells it; 0 where no beat tells one. A record the
// read did not give whole keeps what the last read told.
void ChatNode::NoteBbsNodes(const Beats& beats) {
  for (std::size_t i = 1; i < beats.readWhole; ++i) {
    liveness.bbsNodes[i] = IsLivenessRecord(beats.records[i]) ? beats.records[i].bbsNode : 0;
  }
}

std::uint32_t ChatNode::BbsNodeNumber(int window) const {
  std::uint32_t told = 0;
  if (window == chatConfig.ownNode) {
    told = OwnBbsNode();
  } else if (window >= 1 && window < static_cast<int>(liveness.bbsNodes.size())) {
    told = liveness.bbsNodes[static_cast<std::size_t>(window)];
  }
  return told != 0 ? told : static_cast<std::uint32_t>(window);
}

std::uint64_t ChatNode::LivenessDueMs() const {
  return liveness.beating ? liveness.dueMs : UINT64_MAX;
}

void ChatNode::StopBeating() {
  door.keyWaitDuty = {};
  if (liveness.beating && liveness.file.IsOpen()) {
    // Emptied only while it is still this run's: a run that took the window keeps its beat.
    const LivenessRecord found = ReadLiveness(chatConfig.ownNode);
    if (found.session == liveness.own.session && IsOwnProcess(found)) {
      WriteLiveness(chatConfig.ownNode, LivenessRecord{});
    }
  }
  liveness.beating = false;
  if (liveness.file.IsOpen()) pc::CloseRecordFile(liveness.file);
}

}  // namespace chat
