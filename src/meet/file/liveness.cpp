#include "meet/file/liveness.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "meet/file/file_place.h"
#include "pc/classic/dos.h"
#include "pc/host/host_process.h"

namespace meet::file {

namespace {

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

// Of two runs that beat for one window, whether mine gives way to the other: the run that has
// beaten less, the younger one, does; between equal counts the higher session.
bool GivesWay(const LivenessRecord& mine, const LivenessRecord& other) {
  return other.beat > mine.beat || (other.beat == mine.beat && other.session < mine.session);
}

// The records of one read into records[first] and on; a record not read whole stays as it was.
template <typename Record, std::size_t N>
void CopyRecords(const std::string& bytes, std::size_t first, std::array<Record, N>& records) {
  for (std::size_t i = first; i < N; ++i) {
    const std::size_t at = (i - first) * sizeof(Record);
    if (at + sizeof(Record) > bytes.size()) break;
    std::memcpy(&records[i], bytes.data() + at, sizeof(Record));
  }
}

// How often the join looks whether a read it waits for is back.
constexpr std::uint16_t kCallLookMs = 10;
// A claim that keeps losing to nodes of the same moment gives up as a full chat after this many.
constexpr int kClaimAttempts = 8;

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

const std::string& FilePlace::OwnMachine() {
  if (liveness.machine.empty()) liveness.machine = pc::HostMachineName();
  return liveness.machine;
}

// Opens the side file, creating it with empty records when it is missing.
int FilePlace::OpenLivenessFile() {
  return OpenOrCreate(liveness.file, LivenessPath(), kLivenessRecordSize,
                      [this] { return CreateLivenessFile(); });
}

int FilePlace::CreateLivenessFile() {
  const std::array<LivenessRecord, kLivenessRecords> empty{};
  return pc::CreateRecordFileWith(liveness.file, LivenessPath(), kLivenessRecordSize, empty.data(),
                                  static_cast<std::uint32_t>(empty.size()));
}

// The side file as the path names it now; it is opened again when it was deleted or replaced
// (on a share in the background: the beats go on without it meanwhile). The check runs as one
// call: at every beat on a local disk, every few seconds on a share.
bool FilePlace::KeepLivenessFileOpen() {
  if (liveness.file.IsOpen() && !liveness.reopen.call.Started()) {
    const std::optional<pc::FileCallResult> result =
        CheckWhenDue(liveness.check, liveness.file, LivenessPath(), 0, 0);
    if (!result || result->rc != pc::kFileNotFound) return true;
    liveness.beatsRead = {};
  }
  const std::optional<int> rc =
      ReopenWhenBack(liveness.reopen, liveness.file, LivenessPath(), kLivenessRecordSize,
                     [this] { return CreateLivenessFile(); });
  return rc == pc::kDosOk;
}

// A record of the side file; an empty one when it cannot be read (a short file included).
LivenessRecord FilePlace::ReadLiveness(int index) {
  LivenessRecord record;
  if (pc::ReadRecord(liveness.file, static_cast<std::uint32_t>(index), &record) != pc::kDosOk) {
    return LivenessRecord{};
  }
  return record;
}

// Queued: the node never waits for the side file; a later write of the record replaces one not
// yet sent.
void FilePlace::WriteLiveness(int index, const LivenessRecord& record) {
  (void)pc::QueueWriteRecord(liveness.file, static_cast<std::uint32_t>(index), &record);
}

bool FilePlace::OnThisMachine(const LivenessRecord& record) {
  return record.machine == OwnMachine();
}

bool FilePlace::IsOwnProcess(const LivenessRecord& record) {
  return OnThisMachine(record) && record.pid == pc::HostProcessId();
}

// A beat on this machine whose process is gone (ended, a zombie, or its id another process's
// now) has stopped for sure; any other beat has stopped once it stood still for
// kStoppedAfterMs on this node's clock.
bool FilePlace::HasStopped(const LivenessRecord& record, const ObservedBeat& seen,
                           std::uint64_t now) {
  if (OnThisMachine(record)) return !pc::HostProcessRunning(record.pid, record.startTicks);
  return now - seen.sinceMs >= kStoppedAfterMs;
}

// Frees the chat record of a stopped node, as its own leave step would have, when it still
// carries the name the node beat for; a record someone else wrote since stays. The beat is
// emptied unless it moved meanwhile.
void FilePlace::FreeStoppedNode(int index, const LivenessRecord& beat, BeatOutcome& outcome) {
  NodeRecord record;
  if (ReadRecordNow(index, record) == pc::kDosOk && record.active != 0 &&
      record.name == beat.name) {
    BlankRecord(record);
    WriteRecord(index, record);
    outcome.freed.emplace_back(index, record);
  }
  if (SameBeat(ReadLiveness(index), beat)) WriteLiveness(index, LivenessRecord{});
}

// Another run may beat for the own window as well (two runs that joined it at once, or one that
// took it while this one waited in a dialogue): the run that has beaten less, the younger one,
// gives way; between equal counts the higher session. found is the own record as the latest
// read of the side file gave it.
bool FilePlace::AnotherRunTookWindow(const LivenessRecord& found) {
  const LivenessRecord& mine = liveness.own;
  if (IsLivenessRecord(found) && found.session != mine.session && !IsOwnProcess(found) &&
      GivesWay(mine, found)) {
    liveness.beating = false;
    return true;
  }
  return false;
}

void FilePlace::WriteOwnBeat() {
  ++liveness.own.beat;
  liveness.own.name = latest_[own_].name;
  liveness.own.exchangeMs = OwnReactionMs();  // the watch may have come or gone since
  WriteLiveness(own_, liveness.own);
}

// Each other node's interval as its beat tells it; a record that was not read keeps what the
// last read told (a failed read says nothing of the nodes).
void FilePlace::NoteIntervals(const Beats& beats) {
  for (std::size_t i = 1; i < beats.readWhole && i < static_cast<std::size_t>(kRecordCount); ++i) {
    if (static_cast<int>(i) == own_) continue;
    const LivenessRecord& beat = beats.records[i];
    liveness.exchangeMs[i] = IsLivenessRecord(beat) ? beat.exchangeMs : 0;
  }
}

void FilePlace::LookAtOthers(std::uint64_t now, const Beats& beats, BeatOutcome& outcome) {
  const bool interrupted = now - liveness.lastLookMs > kLookGapMs;
  liveness.lastLookMs = now;
  NoteIntervals(beats);
  // Records 1 to 5, the ones the exchange reads.
  for (int i = 1; i < kRecordCount; ++i) {
    if (i == own_) continue;
    ObservedBeat& seen = liveness.observed[i];
    const LivenessRecord& beat = beats.records[static_cast<std::size_t>(i)];
    // A node that left without its cleared record landing is freed at once.
    if (IsLeavingRecord(beat)) {
      FreeStoppedNode(i, beat, outcome);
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
    FreeStoppedNode(i, beat, outcome);
    seen = ObservedBeat{};
  }
}

// The records of the side file from the read under way, when it is back: the own one for a run
// that took the window, the others (with look) for nodes that stopped.
bool FilePlace::TakeBeats(std::uint64_t now, bool look, BeatOutcome& outcome) {
  const std::optional<pc::FileCallResult> result = pc::CallResult(liveness.beatsRead);
  if (!result) return true;
  liveness.beatsRead = {};
  const Beats beats = BeatsIn(*result);
  if (AnotherRunTookWindow(beats.records[static_cast<std::size_t>(own_)])) {
    outcome.windowTaken = true;
    // A window the node chose itself is left at the next turn, for another one; the look goes
    // on meanwhile.
    if (!liveness.windowChosen) return false;
  }
  NoteBbsNodes(beats);
  if (look) LookAtOthers(now, beats, outcome);
  return true;
}

pc::FileCall FilePlace::StartBeatsRead() {
  if (!liveness.file.IsOpen()) return {};
  return pc::StartReadRecords(liveness.file, 0, kLivenessRecords, pc::ReadLane::kUpkeep);
}

void FilePlace::TakeReaderIntervals(const pc::FileCallResult& result) {
  NoteIntervals(BeatsIn(result));
}

bool IsLivenessRecord(const LivenessRecord& record) { return record.magic == kLivenessMagic; }

bool IsLeavingRecord(const LivenessRecord& record) { return record.magic == kLeavingMagic; }

WindowCheck FilePlace::CheckWindow(int window, const Pause& pause) {
  if (OpenLivenessFile() != pc::kDosOk) return WindowCheck::kFree;
  const LivenessRecord first = ReadLiveness(window);
  if (!IsLivenessRecord(first) || IsOwnProcess(first)) return WindowCheck::kFree;
  if (OnThisMachine(first) && !pc::HostProcessRunning(first.pid, first.startTicks))
    return WindowCheck::kFree;
  // Whether the holder still runs shows in its beat; one that stands still is taken over.
  const std::uint64_t end = NowMs() + kJoinWatchMs;
  while (NowMs() < end) {
    if (!pause(kJoinWatchStepMs)) return WindowCheck::kStopped;
    const LivenessRecord now = ReadLiveness(window);
    if (!IsLivenessRecord(now)) return WindowCheck::kFree;
    if (!SameBeat(now, first)) {
      pc::CloseRecordFile(liveness.file);
      return WindowCheck::kHeld;
    }
  }
  return WindowCheck::kFree;
}

// The result of a call the join waits for, looked at between pauses; none when a stop came. A
// share silent beyond its bound gives the call up, as a call that failed.
std::optional<pc::FileCallResult> FilePlace::AwaitCall(const pc::FileCall& call,
                                                       const Pause& pause) {
  for (;;) {
    if (std::optional<pc::FileCallResult> result = pc::CallResult(call)) return result;
    if (Silent()) return pc::FileCallResult{pc::kDriveNotReady, {}};
    if (!pause(kCallLookMs)) return std::nullopt;
  }
}

WindowUse FilePlace::JudgeWindow(const NodeRecord& record, const LivenessRecord& beat) {
  // A leaving node's record is freed by every node that sees its beat.
  if (IsLeavingRecord(beat)) return WindowUse::kFree;
  if (IsLivenessRecord(beat)) {
    // Gone as the observers judge it, at once on this machine; any other beat is watched.
    if (OnThisMachine(beat) && !pc::HostProcessRunning(beat.pid, beat.startTicks))
      return WindowUse::kFree;
    return WindowUse::kBeating;
  }
  // A record without a beat of this program (another implementation, a node registering just
  // now) stays its node's.
  return record.active != 0 ? WindowUse::kHeld : WindowUse::kFree;
}

// Both files are read at once, so that a share answers them in one round trip. False when a
// stop came.
bool FilePlace::LookAtWindows(int last, WindowLook& look, const Pause& pause) {
  look = WindowLook{};
  const pc::FileCall recordsRead =
      pc::StartReadRecords(file, 1, kRecordCount - 1, pc::ReadLane::kShown);
  const pc::FileCall beatsRead =
      pc::StartReadRecords(liveness.file, 0, kLivenessRecords, pc::ReadLane::kUpkeep);
  const std::optional<pc::FileCallResult> recordsBack = AwaitCall(recordsRead, pause);
  if (!recordsBack) return false;
  const std::optional<pc::FileCallResult> beatsBack = AwaitCall(beatsRead, pause);
  if (!beatsBack) return false;
  // The records a short file holds whole count; a file that did not read shows its windows
  // free, and the registration finds out what is wrong with it.
  CopyRecords(recordsBack->bytes, 1, look.records);
  CopyRecords(beatsBack->bytes, 0, look.beats);
  for (int w = 1; w <= last; ++w) {
    const auto i = static_cast<std::size_t>(w);
    look.uses[i] = JudgeWindow(look.records[i], look.beats[i]);
  }
  return true;
}

// No window was free at the look: the beats that may still move are watched together, for
// kJoinWatchMs at most, as the join's watch of one window does. The lowest window whose beat
// stood still all the while, or went, is free; 0 when every one moved. False when a stop came.
bool FilePlace::WatchBeatingWindows(int last, const WindowLook& look, int& window,
                                    const Pause& pause) {
  window = 0;
  std::array<bool, 7> still{};
  bool watching = false;
  for (int w = 1; w <= last; ++w) {
    const auto i = static_cast<std::size_t>(w);
    still[i] = look.uses[i] == WindowUse::kBeating;
    watching = watching || still[i];
  }
  const std::uint64_t end = NowMs() + kJoinWatchMs;
  while (watching && NowMs() < end) {
    if (!pause(kJoinWatchStepMs)) return false;
    const std::optional<pc::FileCallResult> read = AwaitCall(
        pc::StartReadRecords(liveness.file, 0, kLivenessRecords, pc::ReadLane::kUpkeep), pause);
    if (!read) return false;
    std::array<LivenessRecord, 7> beats{};
    CopyRecords(read->bytes, 0, beats);
    watching = false;
    for (int w = 1; w <= last; ++w) {
      const auto i = static_cast<std::size_t>(w);
      if (IsLivenessRecord(beats[i]) && !SameBeat(beats[i], look.beats[i])) still[i] = false;
      watching = watching || still[i];
    }
  }
  for (int w = 1; w <= last && window == 0; ++w) {
    if (still[static_cast<std::size_t>(w)]) window = w;
  }
  return true;
}

// The own claim goes into the window's beat record at once and is watched for kClaimWatchMs. A
// node that chose the same window at the same moment shows there meanwhile: the one that gives
// way (GivesWay) tries another window, the other writes its claim again, which the first one
// then sees. won: the window is this node's. False when a stop came.
bool FilePlace::HoldClaim(int window, bool& won, const Pause& pause) {
  won = true;
  const auto index = static_cast<std::uint32_t>(window);
  // Without the side file there is nothing to claim in; the node chats all the same.
  if (pc::WriteRecord(liveness.file, index, &liveness.own) != pc::kDosOk) return true;
  const std::uint64_t end = NowMs() + kClaimWatchMs;
  while (NowMs() < end) {
    if (!pause(kJoinWatchStepMs)) {
      if (ReadLiveness(window).session == liveness.own.session) {
        const LivenessRecord empty{};
        (void)pc::WriteRecord(liveness.file, index, &empty);
      }
      return false;
    }
    const LivenessRecord found = ReadLiveness(window);
    if (found.session == liveness.own.session) continue;
    if (IsLivenessRecord(found) && GivesWay(liveness.own, found)) {
      won = false;
      return true;
    }
    (void)pc::WriteRecord(liveness.file, index, &liveness.own);
  }
  return true;
}

Claim FilePlace::ClaimWindow(int last, const NodeFacts& facts, const Pause& pause,
                             const std::function<void(int window)>& gaveWay) {
  // No window is the node's until the claim has one (a join again after a lost window included).
  own_ = 0;
  OpenFile();  // made here when it is missing, as the join would
  OpenLivenessFile();
  PrepareOwnBeat(kClaimBeat, facts);
  for (int attempt = 1; attempt <= kClaimAttempts; ++attempt) {
    WindowLook look;
    if (!LookAtWindows(last, look, pause)) return Claim{ClaimOutcome::kStopped, 0};
    int window = 0;
    for (int w = 1; w <= last && window == 0; ++w) {
      if (look.uses[static_cast<std::size_t>(w)] == WindowUse::kFree) window = w;
    }
    if (window == 0 && !WatchBeatingWindows(last, look, window, pause))
      return Claim{ClaimOutcome::kStopped, 0};
    if (window == 0) break;
    bool won = false;
    if (!HoldClaim(window, won, pause)) return Claim{ClaimOutcome::kStopped, 0};
    if (won) return Claim{ClaimOutcome::kTaken, window};
    gaveWay(window);
  }
  return Claim{ClaimOutcome::kFull, 0};
}

void FilePlace::PrepareOwnBeat(std::uint32_t beat, const NodeFacts& facts) {
  if (liveness.session == 0) {
    std::random_device entropy;
    do {
      liveness.session = entropy() ^ static_cast<std::uint32_t>(NowMs());
    } while (liveness.session == 0);
  }
  LivenessRecord& own = liveness.own;
  own = LivenessRecord{};
  own.magic = kLivenessMagic;
  own.beat = beat;
  own.pid = pc::HostProcessId();
  own.startTicks = pc::HostProcessStartTicks();
  liveness.ownExchangeMs = facts.exchangeMs;
  own.exchangeMs = OwnReactionMs();
  own.session = liveness.session;
  own.bbsNode = facts.bbsNode;
  own.machine = OwnMachine();
  own.name = facts.name;
}

void FilePlace::StartBeats(int own, bool windowChosen, const NodeFacts& facts) {
  own_ = own;
  liveness.windowChosen = windowChosen;
  // Without the side file the node still chats; the beat opens it once it can be made.
  if (!liveness.file.IsOpen()) OpenLivenessFile();
  PrepareOwnBeat(kClaimBeat + 1, facts);
  liveness.beating = true;
  WriteLiveness(own_, liveness.own);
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
}

// The read of the side file begun at the last beat is looked at, the next one begins (on a
// local disk it is back at once and looked at now), and the own beat goes out.
BeatOutcome FilePlace::BeatWhenDue(bool look) {
  BeatOutcome outcome;
  const std::uint64_t now = NowMs();
  if (!liveness.beating || now < liveness.dueMs) return outcome;
  liveness.dueMs = now + kBeatIntervalMs;
  const pc::ShortFileWaits upkeep(kUpkeepWaitMs);
  const bool sideFileOpen = KeepLivenessFileOpen();
  if (sideFileOpen) {
    if (!TakeBeats(now, look, outcome)) return outcome;
    if (!liveness.beatsRead.Started()) {
      liveness.beatsRead = StartBeatsRead();
      if (!TakeBeats(now, look, outcome)) return outcome;
    }
  }
  // The own record is kept only after the look at the own beat record: a node that gives its
  // window way to another run must not write its record over the other one's first.
  if (!liveness.beating) return outcome;
  KeepOwnRecord();
  if (sideFileOpen) WriteOwnBeat();
  return outcome;
}

void FilePlace::MarkLeaving() {
  if (!liveness.beating) return;
  liveness.own.magic = kLeavingMagic;
  WriteLiveness(own_, liveness.own);
}

void FilePlace::KeepLeavingBeat() { liveness.beating = false; }

// The readers of a record are the other nodes in the chat, and for the sysop's record this node
// as well; the sysop's record is no reader, no node runs behind it. Each beat tells its node's
// interval; a node without one (not looked at yet, or another implementation) counts as
// unknownMs.
std::uint64_t FilePlace::SlowestReaderMs(int index, const std::array<NodeRecord, 7>& records,
                                         std::uint64_t unknownMs) const {
  std::uint64_t slowest = index == sysop_ && index != own_ ? OwnReactionMs() : 0;
  for (int i = 1; i < kRecordCount; ++i) {
    if (i == own_ || i == sysop_ || records[i].active == 0) continue;
    const std::uint32_t told = liveness.exchangeMs[static_cast<std::size_t>(i)];
    slowest = std::max<std::uint64_t>(slowest, told != 0 ? told : unknownMs);
  }
  return slowest;
}

// On the way out the node looks at no more beats: a reader whose interval is not known yet is
// looked up in the side file. A read that is not back soon is not waited for: the slowest
// speed is counted for the reader instead, which costs less than the wait.
void FilePlace::LearnReaderIntervals(const std::array<NodeRecord, 7>& records, const Pause& pause) {
  if (SlowestReaderMs(own_, records, UINT64_MAX) != UINT64_MAX) return;
  const pc::FileCall read = StartBeatsRead();
  const std::uint64_t endMs = NowMs() + kIntervalsReadBoundMs;
  while (read.Started()) {
    if (const std::optional<pc::FileCallResult> result = pc::CallResult(read)) {
      TakeReaderIntervals(*result);
      return;
    }
    if (NowMs() >= endMs || Silent() || !pause(kIntervalsLookMs)) return;
  }
}

// Every other window's BBS number as its beat tells it; 0 where no beat tells one. A record the
// read did not give whole keeps what the last read told.
void FilePlace::NoteBbsNodes(const Beats& beats) {
  for (std::size_t i = 1; i < beats.readWhole; ++i) {
    liveness.bbsNodes[i] = IsLivenessRecord(beats.records[i]) ? beats.records[i].bbsNode : 0;
  }
}

std::uint32_t FilePlace::BbsNodeOf(int window) const {
  if (window < 1 || window >= static_cast<int>(liveness.bbsNodes.size())) return 0;
  return liveness.bbsNodes[static_cast<std::size_t>(window)];
}

std::uint64_t FilePlace::BeatDueMs() const {
  return liveness.beating ? liveness.dueMs : UINT64_MAX;
}

void FilePlace::StopBeats() {
  if (liveness.beating && liveness.file.IsOpen()) {
    // Emptied only while it is still this run's: a run that took the window keeps its beat.
    const LivenessRecord found = ReadLiveness(own_);
    if (found.session == liveness.own.session && IsOwnProcess(found)) {
      WriteLiveness(own_, LivenessRecord{});
    }
  }
  liveness.beating = false;
  if (liveness.file.IsOpen()) pc::CloseRecordFile(liveness.file);
}

// A node woken by the watch reads a write within kChangeReactionMs of its landing, whatever its
// exchange interval; a node that is not (CHAT.DAT on a share, no watch to be had) reads it at its
// next exchange.
std::uint32_t FilePlace::OwnReactionMs() const {
  const std::uint32_t interval = liveness.ownExchangeMs;
  return pc::RecordFileWatched() ? std::min(interval, kChangeReactionMs) : interval;
}

// On a local disk a change of CHAT.DAT that has landed ends the sleep (the watch); on a share
// nothing but the deadline and wake do.
// sshfs acknowledges a write before it reaches the server; readers that tell less than the
// fastest exchange interval wake on change on this node's own disk.
bool FilePlace::ReadsMayComeLate(std::uint64_t slowestReaderMs) const {
  return file.onShare || slowestReaderMs >= kFastestExchangeMs;
}

}  // namespace meet::file
