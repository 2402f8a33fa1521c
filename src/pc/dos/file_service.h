#pragma once
// The DOS file service of one machine: every DOS file call runs on a worker of one of its three
// lanes while the caller waits for it as long as the share answers (see files.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/dos/dos_paths.h"
#include "pc/dos/file_calls.h"
#include "pc/dos/name_search.h"
#include "pc/dos/record_files.h"

namespace pc {

class Clock;

// What an access that failed asked for: reading, or reading and writing (a record file, whose
// creation also needs its directory writable).
enum class FileAccess { kRead, kReadWrite };

// A share that has not finished a call for this long, and for at least kShareSilentRoundTrips of
// its measured round trips, does not answer: the calls waited for are given up.
inline constexpr std::uint64_t kShareSilentMinMs = 2000;
inline constexpr std::uint64_t kShareSilentRoundTrips = 8;
// How long the program's end waits for its last writes (the leave's cleared record) on a share
// that answers.
inline constexpr std::uint64_t kExitWriteBoundMs = 10000;

// The DOS file service of one machine. Every call is handed to the worker of its lane (see
// ordered_, reads_ and upkeep_ below); the caller waits for it while the share answers (a call on
// a record file on a local disk runs at once instead). The worker gets the wait's time slices of
// real time; between them the machine's wait sleeps out the rest of each slice on the machine's
// clock, so a fake clock decides the silence as a real one does. A wait that the machine cuts
// short (pc::WaitsCutShort) leaves the call late. At its end the service waits up to
// kExitWriteBoundMs for calls still going on while the share answers; a worker, which may be
// stuck in a call, goes on alone.
class FileService {
 public:
  // sleepUntil sleeps to the given clock time (µs); false when the sleep was cut short.
  FileService(const Clock& clock, std::function<bool(std::uint64_t)> sleepUntil);
  ~FileService();
  FileService(const FileService&) = delete;
  FileService& operator=(const FileService&) = delete;

  // Opens an existing file read/write, deny none.
  int OpenRecordFile(RecordFile& file, std::string_view dosPath, std::uint16_t recordSize);
  // Creates the file holding count records at once, unless it exists (then kFileExists and
  // nothing is written); the file stays open read/write.
  int CreateRecordFileWith(RecordFile& file, std::string_view dosPath, std::uint16_t recordSize,
                           const void* records, std::uint32_t count);
  // One read of recordSize bytes at recordNo × recordSize; a short read is kDiskReadError and
  // leaves the bytes it read in the record; a read that is late leaves the record as it was.
  int ReadRecord(RecordFile& file, std::uint32_t recordNo, void* record);
  // One write of recordSize bytes.
  int WriteRecord(RecordFile& file, std::uint32_t recordNo, const void* record);
  // The file is closed for the caller at once (fd -1); its descriptors after the calls before.
  int CloseRecordFile(RecordFile& file);

  // Calls the caller does not wait for; on a local disk they have finished when they return.
  // An open as OpenRecordFile, of a file last found on a share (onShare) or on a local disk,
  // where it runs at once; FinishOpen takes the file.
  FileCall StartOpenRecordFile(std::string_view dosPath, std::uint16_t recordSize, bool onShare);
  // Empty while the open runs; then its DOS error, and the file when it opened. The call is done
  // with then. An open whose call is dropped before closes its file itself.
  std::optional<int> FinishOpen(FileCall& call, RecordFile& file);
  // A read of count records from firstRecord in one call (short at the end of the file:
  // kDiskReadError with the bytes read).
  FileCall StartReadRecords(const RecordFile& file, std::uint32_t firstRecord, std::uint32_t count,
                            ReadLane lane = ReadLane::kShown);
  // A write of one record, carried out in its order whatever happens. A queued write of the same
  // record that has not begun is replaced by this one and finishes with its result.
  FileCall QueueWriteRecord(const RecordFile& file, std::uint32_t recordNo, const void* record);
  // The checks of an open record file that others may replace, cut or lose, in one call on the
  // upkeep lane:
  // whether dosPath still names the file (the same device and inode, not deleted: kDosOk, else
  // kFileNotFound); a file found shorter than minRecords is extended (as ExtendRecordFile); and on
  // a share the bytes of record recordNo as the file the path names holds them, read through a
  // descriptor of its own (a share may keep one inode number for a file that another machine
  // replaced).
  FileCall StartRecordFileCheck(const RecordFile& file, std::string_view dosPath,
                                std::uint32_t minRecords, std::uint32_t recordNo);
  // Empty while the call runs; then what it gave.
  std::optional<FileCallResult> Result(const FileCall& call) const;
  // Waits for a call while the share answers, as a call waited for is waited for: its result, or
  // nothing when the share fell silent first or the wait was cut short (the call goes on).
  std::optional<FileCallResult> AwaitResult(const FileCall& call);
  // The caller no longer wants the call (it is done with then): a read of StartReadTextFiles that
  // has not begun is not run, one that runs ends at its next step. Other calls run on.
  void DropCall(FileCall& call);

  // The share's state as the calls show it. SilentMs: how long calls have been waiting with none
  // finishing (0 while the worker is idle); SilentBoundMs: the silence after which the share
  // counts as not answering (kShareSilentMinMs, or kShareSilentRoundTrips measured round trips).
  std::uint64_t SilentMs();
  std::uint64_t SilentBoundMs() const;
  // From now on, the calls waited for give up ms from now at the latest, all of them together
  // (0: no cap); the deadline before, for RestoreWaits. For work that must not hold the caller
  // long (the chat's upkeep of its files while the caller types), which tries again later.
  std::uint64_t CapWaits(std::uint64_t ms);
  void RestoreWaits(std::uint64_t deadlineUs);
  // Waits while the share answers, up to boundMs, for the calls still queued or running (the
  // leave's writes); the number of writes not carried out by then.
  std::size_t FinishWrites(std::uint64_t boundMs);

  // Text files: opened for reading with the whole contents, closed by descriptor. A file read by
  // kAsWritten has its last component looked up by that name alone (as FileExistsByName): the open
  // is the one look at the whole path when the path is written as it is on disk.
  enum class TextName { kAnyCase, kAsWritten };
  int ResetText(std::string_view dosPath, int& fd, std::string& contents,
                TextName nameRule = TextName::kAnyCase);
  int CloseText(int fd);
  // A text file written whole by one call that the caller does not wait for, on the ordered lane
  // after the calls made before it: the first of the names in the directory that is an ordinary
  // file, each looked up by its name alone (as FileExistsByName), is replaced; when none is, the
  // first is created (in the directory matched without regard to case, a name there that differs
  // only in case replaced). The text goes in with one write. The result is the first DOS error of
  // the open, the write and the close.
  FileCall StartWriteTextFile(std::string_view dosDirectory, const std::vector<std::string>& names,
                              std::string text);
  // Text files read whole by one call that the caller does not wait for, on the ordered lane after
  // the calls made before it; a FileCall for each file, in the order given, done as soon as its
  // file is read. Each file has its names in the directory: the first that is there, each opened
  // by that name alone (as ResetText with kAsWritten), is read; when none is, the one ordinary file
  // a directory search for the first name finds (without regard to case). No file of any name is
  // kFileNotFound; a file found and not read gives its error. The files are read side by side,
  // each on a thread of the call's own, so that on a share each costs its own round trips only.
  std::vector<FileCall> StartReadTextFiles(std::string_view dosDirectory,
                                           const std::vector<std::vector<std::string>>& files);

  // 0 and the first match, or 18 (no more files) / 3 (path not found).
  int FindFirst(std::string_view dosPattern, std::uint8_t attributes, SearchRec& rec);
  int FindNext(SearchRec& rec);

  // Checks on an open record file that other processes, or a network share, may delete,
  // replace or lose while it is open.

  // True when the open file can no longer be reached: the file is not open, its descriptor is
  // invalid, or the file system reports the file stale, disconnected or failing.
  bool RecordFileGone(const RecordFile& file);
  // Brings a shorter file to count records with zero bytes at its end; the bytes that are
  // there stay as they are. A file of that length or longer is left alone.
  int ExtendRecordFile(RecordFile& file, std::uint32_t count);
  // True for an ordinary file (not a directory) at the path, its last component looked up by
  // that name alone: no directory listing is read for it, so a listing that a network share
  // keeps cached can neither hide the file nor show one that is gone.
  bool FileExistsByName(std::string_view dosPath);
  // What the path names, each component matched without regard to case.
  PathKind KindOfPath(std::string_view dosPath);
  // A DOS error of a call on the path, for the sysop: "DOS error 5 (access denied)", and after
  // it what the host shows as the cause: for access denied a directory or another kind of file
  // in the file's place, a read-only file system, or the mode and owner that keep this process
  // out ("only its owner may write it (mode 0644, owner bbs, group bbs); the door runs as user
  // door, group door", or the same of a directory on the way, named); for a drive letter without
  // its VOSTREL_DRIVE_X, the setting. The host is looked at now, within the bound of every call.
  std::string ErrorText(std::string_view dosPath, int dosError, FileAccess access);

 private:
  struct Job;
  struct Worker;

  // Queues the job and waits for it while the share answers. True when it finished; false
  // when the share fell silent first: the job then goes on in the background as its WhenLate
  // says.
  bool RunBounded(Job job);
  bool RunForRecordFile(const RecordFile& file, Job job);
  // One worker and what the caller's thread last saw of it.
  struct Lane {
    std::shared_ptr<Worker> worker;  // shared with its thread, which may outlive the service
    int pid = -1;                    // the process that started it
    std::uint64_t seenAnswers = 0;
    std::uint64_t lastProgressUs = 0;  // when a job was last seen finishing, or the worker idle
  };
  // Runs the job at once on a local disk, else queues it for the lane's worker; the caller goes
  // on. The job's work fills in state, which the job's calls then share.
  FileCall StartCall(Lane& lane, bool onShare, Job job, std::shared_ptr<FileCallState> state);
  // Queues a job that nobody waits for on the lane's worker; it runs as its whenLate says.
  void QueueUnwaited(Lane& lane, Job job);
  static FileCall Finished(std::shared_ptr<FileCallState> state);
  // Work for a close of fd: it waits until the calls of fd on the lanes beside the ordered one
  // are done, so that the descriptor is not closed, or taken by another file, under them.
  std::function<void()> AwaitCallsBeside(int fd) const;
  // Queues a job under the worker's lock, a queued write it replaces taken out.
  void Enqueue(Worker& worker, Job job);
  // The lane's worker in this process, started at its first call (a child after fork starts its
  // own).
  Worker& StartedWorker(Lane& lane);
  bool NoteProgress(Lane& lane, std::uint64_t nowUs);
  std::uint64_t SilentUs(std::uint64_t nowUs);
  bool SilentBeyondBound(std::uint64_t nowUs);
  bool PastWaitDeadline(std::uint64_t nowUs) const;
  // The machine sleeps out what is left of a slice of a wait on its own clock. On a real clock the
  // slice has passed while the worker had it: the machine then takes one step, so that its
  // devices (the caller's line, the console) go on while a call is out.
  bool SleepOutSlice(std::uint64_t sliceEndUs);

  const Clock& clock_;
  std::function<bool(std::uint64_t)> sleepUntil_;
  // Every call runs on the ordered lane, in the order made, except the reads of records that
  // nobody waits for and the checks of open files: the reads the caller shows run on a lane of
  // their own, beside the writes, so that a read never waits behind the queued writes and the
  // share serves both at once; the checks and the upkeep's reads run on a third lane, so that
  // their round trips hold up neither the writes nor the shown reads.
  Lane ordered_;
  Lane reads_;
  Lane upkeep_;
  Lane& ReadLaneFor(ReadLane lane) { return lane == ReadLane::kShown ? reads_ : upkeep_; }
  std::uint64_t waitDeadlineUs_ = 0;  // of CapWaits; 0: none
};

}  // namespace pc
