#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "meet/file/file_place.h"
#include "pc/classic/dos.h"
#include "pc/classic/ports.h"
#include "pc/dos/program.h"

namespace meet::file {

namespace {

// What a record read that came back holds for record i of the read from firstRecord: nothing
// past its end, a record cut short as far as it goes.
bool CopyRecordOf(const std::string& bytes, int firstRecord, int i, NodeRecord& record) {
  const std::size_t at = static_cast<std::size_t>(i - firstRecord) * kRecordSize;
  if (at >= bytes.size()) return false;
  std::memcpy(&record, bytes.data() + at, std::min<std::size_t>(kRecordSize, bytes.size() - at));
  return true;
}

}  // namespace

std::optional<pc::FileCallResult> CheckWhenDue(FileCheck& check, const pc::RecordFile& file,
                                               std::string_view dosPath, std::uint32_t minRecords,
                                               std::uint32_t recordNo) {
  if (!check.call.Started()) {
    if (pc::ClockMs() < check.dueMs) return std::nullopt;
    check.dueMs = FileCheck::kDueAfterThis;
    check.call = pc::StartRecordFileCheck(file, dosPath, minRecords, recordNo);
  }
  std::optional<pc::FileCallResult> result = pc::CallResult(check.call);
  if (!result) return std::nullopt;
  check.call = {};
  // An error meanwhile made the next one due at once.
  if (check.dueMs == FileCheck::kDueAfterThis) {
    check.dueMs = file.onShare ? pc::ClockMs() + kShareCheckIntervalMs : 0;
  }
  return result;
}

int OpenOrCreate(pc::RecordFile& file, std::string_view dosPath, std::uint16_t recordSize,
                 const std::function<int()>& create) {
  int rc = pc::OpenRecordFile(file, dosPath, recordSize);
  if (rc != pc::kFileNotFound) return rc;
  rc = create();
  // Another node made it in the meantime: that one is opened.
  if (rc == pc::kFileExists) rc = pc::OpenRecordFile(file, dosPath, recordSize);
  return rc;
}

std::optional<int> ReopenWhenBack(FileReopen& reopen, pc::RecordFile& file,
                                  std::string_view dosPath, std::uint16_t recordSize,
                                  const std::function<int()>& create) {
  if (file.IsOpen()) {
    reopen.onShare = file.onShare;
    pc::CloseRecordFile(file);
  }
  if (!reopen.call.Started()) {
    reopen.call = pc::StartOpenRecordFile(dosPath, recordSize, reopen.onShare);
  }
  std::optional<int> rc = pc::FinishOpen(reopen.call, file);
  if (!rc || *rc != pc::kFileNotFound) return rc;
  rc = create();
  if (*rc != pc::kFileExists) return rc;
  // Another node made it in the meantime: that one is opened.
  reopen.call = pc::StartOpenRecordFile(dosPath, recordSize, reopen.onShare);
  return pc::FinishOpen(reopen.call, file);
}

std::string FilePlace::Path() const { return chatDir_ + std::string(kChatFileName); }

std::string FilePlace::LivenessPath() const { return chatDir_ + std::string(kLivenessFileName); }

int FilePlace::Create() {
  // Six cleared records at positions 0 to 5; record 0 is never used again. They are made
  // here rather than taken from what the node wrote: a file made again during the chat gets
  // the node's own records written over them afterwards.
  std::array<NodeRecord, kRecordCount> empty;
  empty.fill(EmptyRecord());
  return pc::CreateRecordFileWith(file, Path(), kRecordSize, empty.data(), kRecordCount);
}

// Opens CHAT.DAT, creating it when it does not exist yet; the DOS error of the open or the
// creation.
int FilePlace::OpenFile() {
  const int rc = OpenOrCreate(file, Path(), kRecordSize, [this] { return Create(); });
  openError = rc;
  WatchFile();
  return rc;
}

void FilePlace::WatchFile() { pc::WatchRecordFile(file); }

// The loop's sleep ends on a change the watch saw (on a local disk), as on its own wake.
void FilePlace::WaitForChange(std::uint32_t ms, const std::function<bool()>& wake) {
  pc::ReleaseTimeSlices(ms, [&wake] { return (wake && wake()) || pc::RecordFileChanged(); });
}

bool FilePlace::ChangeSeen() const { return pc::RecordFileChanged(); }

int FilePlace::Open() { return OpenFile(); }

void FilePlace::MakeRoom() { pc::ExtendRecordFile(file, kRecordCount); }

void FilePlace::Close() {
  if (file.IsOpen()) pc::CloseRecordFile(file);
  WatchFile();  // the file is closed: nothing is watched
}

void FilePlace::Forget() {
  Close();
  file = {};
  openError = readError = writeError = 0;
  own_ = sysop_ = 0;
  latest_ = {};
  othersRead = {};
  reopen = {};
  check = {};
  ownRead = {};
  writes = {};
  // The session stays the run's.
  const std::uint32_t session = liveness.session;
  liveness = Liveness{};
  liveness.session = session;
}

void FilePlace::TakeOwnRecords(int own, int sysop, const NodeRecord& cleared) {
  own_ = own;
  sysop_ = sysop;
  clearedOwnRecord_ = cleared;
  pc::SetCrashWrite(&file, static_cast<std::uint32_t>(own), &clearedOwnRecord_);
}

void FilePlace::DropCrashRecord() { pc::ClearCrashWrite(); }

int FilePlace::FileError(int rc) const {
  return rc == pc::kFileNotOpen && openError != pc::kDosOk ? openError : rc;
}

int FilePlace::WriteRecordNow(int index, const NodeRecord& record) {
  int rc = file.IsOpen() ? pc::kDosOk : OpenFile();
  if (rc != pc::kDosOk || !IsRecordIndex(index)) return rc;
  latest_[index] = record;
  rc = pc::WriteRecord(file, static_cast<std::uint32_t>(index), &latest_[index]);
  return rc;
}

int FilePlace::ReadRecordNow(int index, NodeRecord& record) {
  const auto position = static_cast<std::uint32_t>(index);
  const int rc = pc::ReadRecord(file, position, &record);
  // A file that is not open at all (a re-open failed) is tried again by the next exchange, once.
  if (rc == pc::kDosOk || rc == pc::kDiskReadError || !file.IsOpen() || !pc::RecordFileGone(file)) {
    return rc;
  }
  Reopen();
  return rc;
}

// The write is queued; on a share it lands later, and its result is taken at the next
// exchange, or here when it has come back already (always on a local disk).
void FilePlace::WriteRecord(int index, const NodeRecord& record) {
  if (!IsRecordIndex(index)) return;
  latest_[index] = record;
  writes[index] = pc::QueueWriteRecord(file, static_cast<std::uint32_t>(index), &latest_[index]);
  TakeWriteResult(index);
}

void FilePlace::TakeWriteResult(int index) {
  const std::optional<pc::FileCallResult> result = pc::CallResult(writes[index]);
  if (!result) return;
  const pc::ShortFileWaits upkeep(kUpkeepWaitMs);
  writes[index] = {};
  int rc = result->rc;
  if (rc != pc::kDosOk) check.dueMs = 0;  // the file's checks come at once
  // The file was lost (a share that went away): the node enters it again, with this record.
  if (rc != pc::kDosOk && file.IsOpen() && pc::RecordFileGone(file)) {
    Reopen();
    rc = file.IsOpen() ? pc::kDosOk : pc::kFileNotOpen;
    // The re-open wrote the own record; another one goes out again, its result taken later.
    if (index != own_ && file.IsOpen()) {
      writes[index] =
          pc::QueueWriteRecord(file, static_cast<std::uint32_t>(index), &latest_[index]);
    }
  }
  writeError = FileError(rc);
}

void FilePlace::TakeWriteResults() {
  for (int index = 1; index <= kRecordCount; ++index) TakeWriteResult(index);
}

Pending<int> FilePlace::LatestWrite(int index) const {
  if (!IsRecordIndex(index) || !writes[index].Started()) return {};
  return Pending<int>([call = writes[index]]() -> std::optional<int> {
    const std::optional<pc::FileCallResult> result = pc::CallResult(call);
    if (!result) return std::nullopt;
    return result->rc;
  });
}

bool FilePlace::WriteUnderWay(int index) const {
  return IsRecordIndex(index) && writes[index].Started();
}

std::size_t FilePlace::FinishWrites(std::uint64_t boundMs) { return pc::FinishWrites(boundMs); }

// The node enters the file the path names again, with its records; on a share the exchanges
// look for the open until it is back.
void FilePlace::Reopen() {
  othersRead = {};
  check = {};
  ownRead = {};
  const std::optional<int> rc =
      ReopenWhenBack(reopen, file, Path(), kRecordSize, [this] { return Create(); });
  if (!rc) return;
  openError = *rc;
  // The file the path names now is watched; the read after the re-open sees what landed there
  // before.
  WatchFile();
  if (*rc != pc::kDosOk) return;  // tried again at the next exchange
  pc::ExtendRecordFile(file, kRecordCount);
  WriteRecord(own_, latest_[own_]);
  if (IsRecordIndex(sysop_) && sysop_ != own_) WriteRecord(sysop_, latest_[sysop_]);
}

// On a local disk at every exchange, on a share kShareCheckIntervalMs after the last one and at
// once after an error: the checks run as one call, and the node acts on them when they are back.
// A share may give a replaced file the old one's number, so there the file the path names must
// also hold the own record as it was when the check began.
void FilePlace::KeepFile() {
  if (!file.IsOpen() || reopen.call.Started()) {
    Reopen();
    return;
  }
  const int own = own_;
  if (!check.call.Started()) {
    TakeWriteResult(own);
    if (reopen.call.Started()) return;  // the write found the file gone
    checkedOwnRecord = latest_[own];
    checkHeldOwnWrites = !writes[own].Started();
  }
  const std::optional<pc::FileCallResult> result =
      CheckWhenDue(check, file, Path(), kRecordCount, static_cast<std::uint32_t>(own));
  if (!result) return;
  // The record tells only when every write of it had landed when the check began and none was
  // made while it ran: the check runs beside the writes, so it may read the record before or
  // after a later one.
  const bool recordTells = file.onShare && result->rc == pc::kDosOk && checkHeldOwnWrites &&
                           std::memcmp(&latest_[own], &checkedOwnRecord, kRecordSize) == 0;
  const bool replaced =
      result->rc == pc::kFileNotFound ||
      (recordTells && (result->bytes.size() != kRecordSize ||
                       std::memcmp(result->bytes.data(), &checkedOwnRecord, kRecordSize) != 0));
  if (replaced) Reopen();
}

// Twice a second: the own record read back, and written again when the file no longer holds it
// as it was when the read began. No read goes out while a write of it is still on its way.
void FilePlace::KeepOwnRecord() {
  const int own = own_;
  if (!IsRecordIndex(own) || !file.IsOpen()) return;
  if (!ownRead.Started()) {
    TakeWriteResult(own);
    if (writes[own].Started()) return;
    ownReadRecord = latest_[own];
    ownRead = pc::StartReadRecords(file, static_cast<std::uint32_t>(own), 1, pc::ReadLane::kUpkeep);
  }
  const std::optional<pc::FileCallResult> result = pc::CallResult(ownRead);
  if (!result) return;
  ownRead = {};
  const bool held = result->rc == pc::kDosOk && result->bytes.size() == kRecordSize &&
                    std::memcmp(result->bytes.data(), &ownReadRecord, kRecordSize) == 0;
  // A record changed since the read began has a write of its own on the way.
  if (!held && std::memcmp(&latest_[own], &ownReadRecord, kRecordSize) == 0) {
    WriteRecord(own, latest_[own]);
  }
}

void FilePlace::KeepRecords() {
  const pc::ShortFileWaits upkeep(kUpkeepWaitMs);
  // The exchange's read that follows takes every change the watch saw so far.
  pc::TakeRecordFileChange();
  KeepFile();
}

// A failed or short read leaves in the records what it read; a text's length is cut to its
// field whatever the file held.
std::optional<int> FilePlace::TakeOthersRead(std::array<NodeRecord, 7>& records, int own) {
  const std::optional<pc::FileCallResult> result = pc::CallResult(othersRead);
  if (!result) return std::nullopt;
  othersRead = {};
  for (int i = 1; i <= kLastReadRecord; ++i) {
    if (i == own) continue;
    if (!CopyRecordOf(result->bytes, 1, i, records[i])) break;
  }
  readError = result->rc == pc::kDosOk ? pc::kDosOk : FileError(result->rc);
  if (result->rc == pc::kDosOk) return readError;
  check.dueMs = 0;  // the file's checks come at once
  const pc::ShortFileWaits upkeep(kUpkeepWaitMs);
  // A file that is not open at all (a re-open failed) is tried again by the next exchange.
  if (result->rc != pc::kDiskReadError && file.IsOpen() && pc::RecordFileGone(file)) Reopen();
  return readError;
}

void FilePlace::StartOthersRead() {
  if (othersRead.Started() || reopen.call.Started()) return;
  othersRead = pc::StartReadRecords(file, 1, kLastReadRecord);
}

bool FilePlace::Unanswered() const {
  return (othersRead.Started() || reopen.call.Started()) && Silent();
}

bool FilePlace::Waiting() const { return pc::ShareSilentMs() > 0; }

bool FilePlace::Silent() const { return pc::ShareSilentMs() >= pc::ShareSilentBoundMs(); }

std::string FilePlace::ErrorDetail(int error) const {
  return pc::FileErrorText(Path(), error, pc::FileAccess::kReadWrite);
}

// A file that could not be opened again fails the reads with the open's error. The file is
// opened for reading and writing, so an open refused for access is a file this node cannot
// write (read-only, another user's, on a read-only mount, something else in its place).
bool FilePlace::RefusesWrites(int error) const {
  return !file.IsOpen() && openError == pc::kAccessDenied && error == pc::kAccessDenied;
}

}  // namespace meet::file
