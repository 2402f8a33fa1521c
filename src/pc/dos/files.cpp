#include "pc/dos/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "pc/devices/clock.h"
#include "pc/dos/dos_error.h"

namespace pc {

namespace {

// Offsets, lengths and buffers of reads through an O_DIRECT descriptor are multiples of this,
// which every file system that takes such reads accepts.
constexpr std::size_t kDirectAlign = 4096;

// On a fake clock a call first gets this much real time while the machine's clock stands.
constexpr auto kFakeClockGrace = std::chrono::milliseconds(100);

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

enum class WhenLate {
  kDrop,    // of use only to a caller who waits: dropped when not begun, undone when it was
  kFinish,  // a write, create or close: carried out in its order whatever the caller does
};

struct JobTicket {
  bool done = false;
  bool abandoned = false;  // the caller stopped waiting
};

// The answers counter of the worker this thread is (none on the caller's thread). A call that
// takes many round trips on a share (the lookups of a path, a long read) counts each step as an
// answer, so that it does not look like a share gone silent. A step that fails because the share
// is gone (EIO, ENOTCONN, ESTALE, ETIMEDOUT: a client that reconnects) is no answer, and neither
// is the call it belongs to.
thread_local std::atomic<std::uint64_t>* tAnswers = nullptr;
thread_local bool tShareFailed = false;

bool ShareGoneErrno(int e) { return e == EIO || e == ENOTCONN || e == ESTALE || e == ETIMEDOUT; }

// After a step: ok, or the step's errno tells whether the share answered.
void ShareAnswered(bool ok) {
  if (!ok && ShareGoneErrno(errno)) {
    tShareFailed = true;
    return;
  }
  if (tAnswers != nullptr) ++*tAnswers;
}

bool Exists(const std::string& path) {
  struct stat st {};
  const bool exists = lstat(path.c_str(), &st) == 0;
  ShareAnswered(exists);
  return exists;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  const bool found = stat(path.c_str(), &st) == 0;
  ShareAnswered(found);
  const bool directory = found && S_ISDIR(st.st_mode);
  return directory;
}

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// The name in dir that matches name without regard to case; the first in sorted order when
// several do, so that the choice does not depend on the directory's order.
std::optional<std::string> FindNoCase(const std::string& dir, std::string_view name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  ShareAnswered(d != nullptr);
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  errno = 0;  // readdir ends a listing that failed midway with errno set
  while (const dirent* entry = readdir(d)) {
    const std::string_view candidate = entry->d_name;
    if (EqualNoCase(candidate, name) && (!found || candidate < *found)) {
      found = std::string(candidate);
    }
  }
  const bool listed = errno == 0;
  ShareAnswered(listed);
  closedir(d);
  return found;
}

// A DOS path with its drive mapped: the host directory it starts from and the components
// below it. Mapping reads the environment only, so it happens on the caller's side; finding
// the components touches the file system and runs on the worker.
struct DosLocation {
  std::string base;  // empty: the current directory
  std::string rest;
  bool driveMapped = true;  // false: a drive letter without a VOSTREL_DRIVE_X
};

// The drive letter a DOS path starts with, upper case.
std::optional<char> DriveLetter(std::string_view dosPath) {
  if (dosPath.size() < 2 || dosPath[1] != ':') return std::nullopt;
  const char c = dosPath[0];
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
  return static_cast<char>(c & ~0x20);
}

DosLocation MapDrive(std::string_view dosPath) {
  DosLocation out;
  std::string path(dosPath);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string_view rest = path;
  if (const std::optional<char> drive = DriveLetter(rest)) {
    const std::string variable = std::string("VOSTREL_DRIVE_") + *drive;
    const char* mapped = std::getenv(variable.c_str());
    if (mapped == nullptr || *mapped == '\0') {
      out.driveMapped = false;
      return out;
    }
    out.base = mapped;
    rest.remove_prefix(2);
  } else if (!rest.empty() && rest[0] == '/') {
    out.base = "/";
  }
  out.rest = std::string(rest);
  return out;
}

// The host path: each existing component matched without regard to case (matching), missing
// ones kept as written; without matching, every component as written.
std::string JoinComponents(const DosLocation& location, bool matching) {
  std::string base = location.base;
  std::string_view rest = location.rest;
  bool trailingSeparator = !rest.empty() && rest.back() == '/';
  while (!rest.empty()) {
    const std::size_t cut = rest.find('/');
    const std::string_view component = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (component.empty() || component == ".") continue;
    std::string name(component);
    if (matching && component != "..") {
      if (!Exists(Join(base, name))) {
        if (auto match = FindNoCase(base, name)) {
          name = *match;
        } else {
          matching = false;  // once a component is missing, the rest is kept as written
        }
      }
    }
    base = Join(base, name);
  }
  if (base.empty()) base = ".";
  if (trailingSeparator && base.back() != '/') base += '/';
  return base;
}

// Most paths are written as they are on disk: then one look at the whole path finds them, which
// on a share spares the look at each directory on the way (a round trip each, once the share's
// cache of them has expired).
std::string FindComponents(const DosLocation& location) {
  std::string asWritten = JoinComponents(location, /*matching=*/false);
  if (Exists(asWritten)) return asWritten;
  return JoinComponents(location, /*matching=*/true);
}

// A DOS path whose last component is taken by its name as written: the directory it is in (its
// drive mapped) and the name.
struct NamedLocation {
  DosLocation directory;
  std::string name;
  bool inDirectory = false;  // false: a bare name in the current directory
};

NamedLocation SplitName(std::string_view dosPath) {
  std::string path(dosPath);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::size_t cut = path.find_last_of('/');
  // "C:NAME" names NAME in the drive's directory.
  if (cut == std::string::npos && path.size() >= 2 && path[1] == ':') cut = 1;
  NamedLocation at;
  at.name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (cut != std::string::npos) {
    at.directory = MapDrive(path.substr(0, cut + 1));
    at.inDirectory = true;
  }
  return at;
}

// The host path of the name as written, its directory as written too.
std::string WrittenPath(const NamedLocation& at) {
  return at.inDirectory ? Join(JoinComponents(at.directory, /*matching=*/false), at.name) : at.name;
}

// The host path of the name in its directory, the directory matched without regard to case.
std::string MatchedPath(const NamedLocation& at) {
  return at.inDirectory ? Join(FindComponents(at.directory), at.name) : at.name;
}

// The host path of an ordinary file of that name, or nothing. One look at the whole path as it
// is written; only when that finds nothing is the directory matched without regard to case. No
// directory listing is read for the name, so a listing that a share keeps cached can neither
// hide the file nor show one that is gone.
bool IsOrdinaryFile(const std::string& host) {
  struct stat st {};
  const bool found = stat(host.c_str(), &st) == 0;
  ShareAnswered(found);
  return found && !S_ISDIR(st.st_mode);
}

std::optional<std::string> OrdinaryFileByName(const NamedLocation& at) {
  const std::string written = WrittenPath(at);
  if (IsOrdinaryFile(written)) return written;
  const std::string matched = MatchedPath(at);
  if (matched != written && IsOrdinaryFile(matched)) return matched;
  return std::nullopt;
}

// The DOS error for a failed open or create of host: a missing file is 2, a missing directory
// on the way to it 3.
int OpenError(const std::string& host, int hostErrno) {
  if (hostErrno == ENOENT) {
    const std::size_t slash = host.find_last_of('/');
    if (slash != std::string::npos) {
      const std::string dir = slash == 0 ? "/" : host.substr(0, slash);
      if (!IsDirectory(dir)) return kPathNotFound;
    }
    return kFileNotFound;
  }
  return DosErrorFromErrno(hostErrno);
}

// The status of the file opened comes with it (on a share from the attributes the open's lookup
// brought, no round trip of its own).
int OpenHost(const std::string& host, int flags, int& fd, struct stat* opened = nullptr) {
  do {
    fd = open(host.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  ShareAnswered(fd >= 0);
  if (fd < 0) return OpenError(host, errno);
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    fd = -1;
    return kAccessDenied;
  }
  if (opened != nullptr) *opened = st;
  return kDosOk;
}

// A record file is a regular file: a FIFO, a device (a link to /dev/zero) or a socket in its
// place is refused as a directory is, before a read could block or read endless zeros.
int OpenRecordHost(const std::string& host, int& fd) {
  const int rc = OpenHost(host, O_RDWR | O_NOCTTY, fd);
  if (rc != kDosOk) return rc;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return kDosOk;
  close(fd);
  fd = -1;
  return kAccessDenied;
}

// Writes all of data; kDiskWriteError when the disk takes less.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    ShareAnswered(n >= 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return DosErrorFromErrno(errno);
    if (n == 0) return kDiskWriteError;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return kDosOk;
}

// File systems on a disk of this machine, whose page cache every process here shares, and
// which therefore never hold a stale copy of what another machine wrote through the server
// that exports them. Any other file system counts as a network share.
bool IsLocalDisk(int fd) {
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // xfs
    case 0x9123683E:  // btrfs
    case 0xF2F52010:  // f2fs
    case 0x2FC12FC1:  // zfs
    case 0xCA451A4E:  // bcachefs
    case 0x01021994:  // tmpfs
    case 0x858458F6:  // ramfs
    case 0x794C7630:  // overlayfs
    case 0x4D44:      // vfat
    case 0x2011BAB0:  // exfat
      return true;
    default:
      return false;
  }
}

void CloseDescriptors(const RecordFile& file) {
  if (file.directFd >= 0) close(file.directFd);
  if (file.fd >= 0) close(file.fd);
}

// Sets up a record file just opened on host for fresh reads: on a share, a second descriptor
// with O_DIRECT, kept only when it is the same file.
void PrepareFreshAccess(RecordFile& file, const std::string& host) {
  file.onShare = !IsLocalDisk(file.fd);
  if (!file.onShare) return;
  int direct;
  do {
    direct = open(host.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
  } while (direct < 0 && errno == EINTR);
  if (direct < 0) return;  // the file system refuses O_DIRECT: reads drop the cache instead
  struct stat plain {};
  struct stat other {};
  if (fstat(file.fd, &plain) != 0 || fstat(direct, &other) != 0 || plain.st_dev != other.st_dev ||
      plain.st_ino != other.st_ino) {
    close(direct);
    return;
  }
  file.directFd = direct;
}

ssize_t RetriedPread(int fd, void* out, std::size_t size, off_t offset) {
  ssize_t n;
  do {
    n = pread(fd, out, size, offset);
  } while (n < 0 && errno == EINTR);
  ShareAnswered(n >= 0);
  return n;
}

ssize_t RetriedPwrite(int fd, const void* data, std::size_t size, off_t offset) {
  ssize_t n;
  do {
    n = pwrite(fd, data, size, offset);
  } while (n < 0 && errno == EINTR);
  ShareAnswered(n >= 0);
  return n;
}

// Reads size bytes at offset as the file is now on its server; the count read (short at the
// end of the file) or -1 with errno.
ssize_t ReadFresh(const RecordFile& file, char* out, std::size_t size, off_t offset) {
  if (file.directFd >= 0) {
    // O_DIRECT wants an aligned window: the blocks around the record.
    const off_t start =
        offset / static_cast<off_t>(kDirectAlign) * static_cast<off_t>(kDirectAlign);
    const std::size_t skip = static_cast<std::size_t>(offset - start);
    const std::size_t window = (skip + size + kDirectAlign - 1) / kDirectAlign * kDirectAlign;
    const std::unique_ptr<char, decltype(&std::free)> buffer(
        static_cast<char*>(std::aligned_alloc(kDirectAlign, window)), &std::free);
    if (buffer != nullptr) {
      const ssize_t n = RetriedPread(file.directFd, buffer.get(), window, start);
      if (n >= 0) {
        const std::size_t got = static_cast<std::size_t>(n) > skip
                                    ? std::min(static_cast<std::size_t>(n) - skip, size)
                                    : 0;
        std::memcpy(out, buffer.get() + skip, got);
        return static_cast<ssize_t>(got);
      }
      if (errno != EINVAL) return -1;
    }
    // The file system took the descriptor but not the read: a plain one after all.
  }
  if (file.onShare) posix_fadvise(file.fd, 0, 0, POSIX_FADV_DONTNEED);
  return RetriedPread(file.fd, out, size, offset);
}

// Writes size bytes at offset so that they reach the server now, not at the next write-back.
ssize_t WriteFresh(const RecordFile& file, const char* data, std::size_t size, off_t offset) {
  if (file.directFd >= 0) {
    const ssize_t n = RetriedPwrite(file.directFd, data, size, offset);
    if (n >= 0 || errno != EINVAL) return n;
    // The file system wants direct writes aligned: a plain one, pushed out below.
  }
  const ssize_t n = RetriedPwrite(file.fd, data, size, offset);
  if (n > 0 && file.onShare) {
    sync_file_range(file.fd, offset, static_cast<off_t>(n), SYNC_FILE_RANGE_WRITE);
  }
  return n;
}

// A DOS wildcard pattern: * takes any run of characters, ? any one character, or none once the
// name is used up. Matching follows all ways through the pattern at once, one bit per pattern
// position, so it never backtracks.
class Wildcard {
 public:
  explicit Wildcard(std::string_view pattern) {
    for (const char c : pattern) {
      if (c == '*' && !pattern_.empty() && pattern_.back() == '*') continue;  // ** is *
      pattern_ += FoldCase(c);
    }
    const std::size_t m = pattern_.size();
    words_ = (m + 1 + 63) / 64;  // positions 0 to m; m is the end of the pattern
    literal_.assign(256 * words_, 0);
    question_.assign(words_, 0);
    star_.assign(words_, 0);
    wildTail_.assign(words_, 0);
    bool wild = true;  // the pattern from position k on is only * and ?
    for (std::size_t k = m + 1; k-- > 0;) {
      if (k < m) {
        const char c = pattern_[k];
        if (c == '*') {
          Set(star_.data(), k);
        } else if (c == '?') {
          Set(question_.data(), k);
        } else {
          Set(&literal_[static_cast<unsigned char>(c) * words_], k);
          wild = false;
        }
      }
      if (wild) Set(wildTail_.data(), k);
    }
  }

  bool Matches(std::string_view name) const {
    std::vector<std::uint64_t> states(words_, 0);
    std::vector<std::uint64_t> next(words_, 0);
    states[0] = 1;
    SkipStars(states);
    for (const char c : name) {
      const std::uint64_t* literal = &literal_[static_cast<unsigned char>(FoldCase(c)) * words_];
      std::uint64_t carry = 0;
      std::uint64_t any = 0;
      for (std::size_t w = 0; w < words_; ++w) {
        // A character or ? moves one position on; a * stays and takes the character.
        const std::uint64_t step = states[w] & (literal[w] | question_[w]);
        next[w] = (step << 1) | carry | (states[w] & star_[w]);
        carry = step >> 63;
        any |= next[w];
      }
      if (any == 0) return false;
      states.swap(next);
      SkipStars(states);
    }
    for (std::size_t w = 0; w < words_; ++w) {
      if ((states[w] & wildTail_[w]) != 0) return true;
    }
    return false;
  }

 private:
  static void Set(std::uint64_t* bits, std::size_t k) {
    bits[k / 64] |= std::uint64_t{1} << (k % 64);
  }

  // A * also takes no character: a position on a * reaches the one behind it (never another *).
  void SkipStars(std::vector<std::uint64_t>& states) const {
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < words_; ++w) {
      const std::uint64_t onStar = states[w] & star_[w];
      states[w] |= (onStar << 1) | carry;
      carry = onStar >> 63;
    }
  }

  std::string pattern_;
  std::size_t words_ = 1;
  std::vector<std::uint64_t> literal_;  // 256 rows: the positions of each (folded) character
  std::vector<std::uint64_t> question_;
  std::vector<std::uint64_t> star_;
  std::vector<std::uint64_t> wildTail_;  // positions from which the rest matches nothing
};

// A name and a pattern are split at their last dot into name part and extension; a pattern
// without a dot matches only names without an extension, as on DOS.
class DosPattern {
 public:
  explicit DosPattern(std::string_view pattern)
      : base_(Split(pattern).first), extension_(Split(pattern).second) {}
  bool Matches(std::string_view name) const {
    const auto [nameBase, nameExtension] = Split(name);
    return base_.Matches(nameBase) && extension_.Matches(nameExtension);
  }

 private:
  static std::pair<std::string_view, std::string_view> Split(std::string_view s) {
    const std::size_t dot = s.rfind('.');
    if (dot == std::string_view::npos) return {s, std::string_view()};
    return {s.substr(0, dot), s.substr(dot + 1)};
  }
  Wildcard base_;
  Wildcard extension_;
};

// The next entry of a search that its filter lets through, or kNoMoreFiles.
int NextMatch(SearchRec& rec) {
  while (!rec.pending.empty()) {
    std::string name = std::move(rec.pending.front());
    rec.pending.erase(rec.pending.begin());
    struct stat st {};
    if (stat(Join(rec.hostDir, name).c_str(), &st) != 0) continue;
    std::uint8_t found = 0;
    if (S_ISDIR(st.st_mode)) {
      found |= kDirectory;
    } else if (S_ISREG(st.st_mode)) {
      found |= kArchive;
    } else {
      continue;  // devices, pipes and sockets are no DOS files
    }
    if ((st.st_mode & 0222) == 0) found |= kReadOnly;
    if (name[0] == '.') found |= kHidden;
    const std::uint8_t special = found & (kDirectory | kHidden);
    if ((special & rec.searchAttributes) != special) continue;
    rec.name = std::move(name);
    rec.size = static_cast<std::uint32_t>(std::min<off_t>(st.st_size, UINT32_MAX));
    rec.attributes = found;
    return kDosOk;
  }
  return kNoMoreFiles;
}

}  // namespace

// A call whose caller goes on: the worker (or, on a local disk, the caller itself) fills it in
// and then marks it done.
struct FileCallState {
  std::atomic<bool> done{false};
  std::atomic<bool> dropped{false};  // the caller no longer wants it (DropCall)
  FileCallResult result;
  RecordFile opened;  // of an open, until FinishOpen takes it; closed with the call otherwise

  FileCallState() = default;
  FileCallState(const FileCallState&) = delete;
  FileCallState& operator=(const FileCallState&) = delete;
  ~FileCallState() { CloseDescriptors(opened); }
};

struct FileService::Job {
  std::function<void()> work;
  std::function<void()> undo;  // after a late kDrop job: gives back what it took (descriptors)
  WhenLate whenLate = WhenLate::kDrop;
  int recordFd = -1;  // a record write: its file and record, replaced by a later write of it
  std::uint32_t recordNo = 0;
  std::shared_ptr<JobTicket> ticket;
  std::uint64_t serial = 0;
  bool onShare = true;  // its time counts in the share's round trip
  int usedFd = -1;      // a call beside the ordered lane: the descriptor whose close waits for it
  // Calls that finish with this job: its own and those of the writes it replaced. The work
  // leaves the result in the first.
  std::vector<std::shared_ptr<FileCallState>> calls;
};

namespace {

// A call the work finished itself (a file of StartReadTextFiles) keeps its own result.
void FinishCalls(const std::vector<std::shared_ptr<FileCallState>>& calls) {
  for (const auto& call : calls) {
    if (call->done.load(std::memory_order_acquire)) continue;
    if (call != calls[0]) call->result.rc = calls[0]->result.rc;
    call->done.store(true, std::memory_order_release);
  }
}

// A job of calls that all were dropped is of use to nobody (a job waited for has none).
bool Unwanted(const std::vector<std::shared_ptr<FileCallState>>& calls) {
  return std::all_of(calls.begin(), calls.end(),
                     [](const auto& call) { return call->dropped.load(); });
}

}  // namespace

// The worker's side: callers queue jobs and wait for them while the share answers; one thread
// runs them in order. The thread holds this state as long as it runs, also after the service
// ended. The counts are atomic so that the share's silence can be judged without the lock.
struct FileService::Worker {
  std::mutex mutex;
  std::condition_variable queued;
  std::condition_variable finished;
  std::deque<Job> jobs;
  std::uint64_t runningJob = 0;  // the serial of the job that runs; 0 for none
  // Jobs run or dropped, and the steps of long jobs (ShareAnswered): what shows that the share
  // answers.
  std::atomic<std::uint64_t> answers{0};
  std::atomic<std::uint64_t> pendingJobs{0};  // jobs queued or running
  std::atomic<std::uint64_t> roundTripUs{0};  // the share's calls' time, a moving mean (real)
  bool runningWrite = false;                  // the running job is a record write
  std::multiset<int> usedFds;                 // the descriptors of the calls queued or running
  bool closing = false;  // the service has ended: the thread ends when the queue is empty

  bool Idle() const { return pendingJobs.load() == 0; }

  // A job done (answered: the share answered it) or dropped, under the lock.
  void Forget(const Job& job, bool answered) {
    if (answered) ++answers;
    --pendingJobs;
    if (job.usedFd >= 0) usedFds.erase(usedFds.find(job.usedFd));
  }

  static void Run(const std::shared_ptr<Worker>& self) {
    Worker& w = *self;
    tAnswers = &w.answers;
    std::unique_lock lock(w.mutex);
    for (;;) {
      w.queued.wait(lock, [&] { return !w.jobs.empty() || w.closing; });
      if (w.jobs.empty()) return;
      Job job = std::move(w.jobs.front());
      w.jobs.pop_front();
      if (job.ticket->abandoned && job.whenLate == WhenLate::kDrop && Unwanted(job.calls)) {
        job.calls.clear();  // a dropped call ends before its job counts as done
        w.Forget(job, /*answered=*/false);
        w.finished.notify_all();
        continue;
      }
      w.runningJob = job.serial;
      w.runningWrite = job.recordFd >= 0;
      lock.unlock();
      const auto start = std::chrono::steady_clock::now();
      tShareFailed = false;
      job.work();
      const auto tookUs =
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count());
      const bool answered = !tShareFailed;
      FinishCalls(job.calls);
      // A call its caller dropped ends here, before the job counts as done (an open's file is
      // closed with it).
      job.calls.clear();
      lock.lock();
      if (job.onShare && answered) {
        const std::uint64_t mean = w.roundTripUs.load(std::memory_order_relaxed);
        w.roundTripUs.store(mean == 0 ? tookUs : (7 * mean + tookUs) / 8,
                            std::memory_order_relaxed);
      }
      w.runningJob = 0;
      w.Forget(job, answered);
      job.ticket->done = true;
      const bool late = job.ticket->abandoned;
      w.finished.notify_all();
      if (late && job.undo) {
        lock.unlock();
        job.undo();
        lock.lock();
      }
    }
  }
};

FileService::FileService(const Clock& clock, std::function<bool(std::uint64_t)> sleepUntil)
    : clock_(clock), sleepUntil_(std::move(sleepUntil)) {}

bool FileService::SleepOutSlice(std::uint64_t sliceEndUs) {
  return sleepUntil_(std::max(sliceEndUs, clock_.NowUs() + 1));
}

FileService::~FileService() {
  for (Lane* lane : {&reads_, &upkeep_}) {
    if (!lane->worker || lane->pid != getpid()) continue;
    std::lock_guard lock(lane->worker->mutex);
    lane->worker->closing = true;
    lane->worker->queued.notify_all();
  }
  if (!ordered_.worker || ordered_.pid != getpid()) return;
  Worker& worker = *ordered_.worker;
  // The calls still queued (the leave's cleared record among them) get their time to land while
  // the share answers; a share silent beyond its bound already (the leave waited for it) is not
  // waited for again.
  using Steady = std::chrono::steady_clock;
  const auto silentBound = std::chrono::milliseconds(SilentBoundMs());
  auto lastAnswer = Steady::now() - std::chrono::microseconds(SilentUs(clock_.NowUs()));
  std::unique_lock lock(worker.mutex);
  std::uint64_t seen = worker.answers;
  const auto end = Steady::now() + std::chrono::milliseconds(kExitWriteBoundMs);
  while (!worker.Idle() && Steady::now() < end) {
    if (worker.answers != seen) {
      seen = worker.answers;
      lastAnswer = Steady::now();
    }
    if (Steady::now() - lastAnswer >= silentBound) break;  // the share is silent
    worker.finished.wait_for(lock, std::chrono::milliseconds(10));
  }
  worker.closing = true;
  worker.queued.notify_all();
}

FileService::Worker& FileService::StartedWorker(Lane& lane) {
  // A child after fork has no worker thread: it starts one of its own. The parent's state
  // stays where it is; its mutex may have been held at the fork.
  if (lane.worker && lane.pid == getpid()) return *lane.worker;
  lane.worker = std::make_shared<Worker>();
  lane.pid = getpid();
  lane.seenAnswers = 0;
  lane.lastProgressUs = clock_.NowUs();
  // The worker runs with every signal blocked, so that the door's signals reach its own thread.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread(Worker::Run, lane.worker).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return *lane.worker;
}

// Notes when this thread last saw the lane's worker finish a call or stand idle; false for a
// lane whose worker is idle (or not started in this process).
bool FileService::NoteProgress(Lane& lane, std::uint64_t nowUs) {
  if (!lane.worker || lane.pid != getpid()) return false;
  const std::uint64_t finished = lane.worker->answers.load();
  const bool busy = !lane.worker->Idle();
  if (finished != lane.seenAnswers || !busy) {
    lane.seenAnswers = finished;
    lane.lastProgressUs = nowUs;
  }
  return busy;
}

// The share is silent while calls wait on some lane and none has finished on any lane that has
// calls waiting: a lane that answers shows that the share does.
std::uint64_t FileService::SilentUs(std::uint64_t nowUs) {
  bool busy = false;
  std::uint64_t lastUs = 0;
  for (Lane* lane : {&ordered_, &reads_, &upkeep_}) {
    if (!NoteProgress(*lane, nowUs)) continue;
    busy = true;
    lastUs = std::max(lastUs, lane->lastProgressUs);
  }
  return busy ? nowUs - lastUs : 0;
}

bool FileService::SilentBeyondBound(std::uint64_t nowUs) {
  return SilentUs(nowUs) >= SilentBoundMs() * 1000;
}

std::uint64_t FileService::SilentBoundMs() const {
  std::uint64_t roundTripUs = 0;
  for (const Lane* lane : {&ordered_, &reads_, &upkeep_}) {
    if (lane->worker) roundTripUs = std::max(roundTripUs, lane->worker->roundTripUs.load());
  }
  return std::max(kShareSilentMinMs, kShareSilentRoundTrips * (roundTripUs / 1000));
}

std::uint64_t FileService::CapWaits(std::uint64_t ms) {
  const std::uint64_t deadlineUs = ms == 0 ? 0 : clock_.NowUs() + ms * 1000;
  // A cap within a cap keeps the earlier deadline.
  return std::exchange(waitDeadlineUs_, waitDeadlineUs_ != 0 && waitDeadlineUs_ < deadlineUs
                                            ? waitDeadlineUs_
                                            : deadlineUs);
}

void FileService::RestoreWaits(std::uint64_t deadlineUs) { waitDeadlineUs_ = deadlineUs; }

bool FileService::PastWaitDeadline(std::uint64_t nowUs) const {
  return waitDeadlineUs_ != 0 && nowUs >= waitDeadlineUs_;
}

std::uint64_t FileService::SilentMs() { return SilentUs(clock_.NowUs()) / 1000; }

void FileService::Enqueue(Worker& worker, Job job) {
  job.serial = nextJob_++;
  if (job.recordFd >= 0) {
    // A queued write of the same record that nobody waits for is replaced by this one, which
    // finishes its call as well.
    for (auto it = worker.jobs.begin(); it != worker.jobs.end();) {
      if (it->recordFd == job.recordFd && it->recordNo == job.recordNo && it->ticket->abandoned) {
        job.calls.insert(job.calls.end(), it->calls.begin(), it->calls.end());
        it = worker.jobs.erase(it);
        --worker.pendingJobs;  // a write: no read descriptor to forget
      } else {
        ++it;
      }
    }
  }
  if (job.usedFd >= 0) worker.usedFds.insert(job.usedFd);
  worker.jobs.push_back(std::move(job));
  ++worker.pendingJobs;
  worker.queued.notify_one();
}

bool FileService::RunBounded(Job job) {
  Worker& worker = StartedWorker(ordered_);
  const auto ticket = std::make_shared<JobTicket>();
  job.ticket = ticket;
  std::unique_lock lock(worker.mutex);
  const std::uint64_t startUs = clock_.NowUs();
  // A share that is silent beyond the bound will not be back soon: no waiting for it, and
  // nothing queued that would be dropped anyway.
  const bool silent = SilentBeyondBound(startUs) || PastWaitDeadline(startUs);
  if (silent && job.whenLate == WhenLate::kDrop) return false;
  Enqueue(worker, std::move(job));
  if (!silent) {
    // On a fake clock the worker first gets a while in real time while the machine's clock
    // stands, so that a call that is only slow on a loaded host costs the machine no time and
    // a test comes out the same however busy the host is; a call not back by then is stalled.
    if (clock_.IsFake() &&
        worker.finished.wait_for(lock, kFakeClockGrace, [&] { return ticket->done; })) {
      return true;
    }
    // Slice by slice: the worker gets the slice in real time, then the machine sleeps out what
    // is left of it on its own clock (one step on a real clock, the whole slice on a fake one).
    for (std::uint64_t sliceEndUs = startUs + kTimeSliceUs;; sliceEndUs += kTimeSliceUs) {
      const std::uint64_t nowUs = clock_.NowUs();
      const auto realUs = std::chrono::microseconds(sliceEndUs > nowUs ? sliceEndUs - nowUs : 0);
      if (worker.finished.wait_for(lock, realUs, [&] { return ticket->done; })) return true;
      lock.unlock();
      bool slept = false;
      try {
        slept = SleepOutSlice(sliceEndUs);
      } catch (...) {
        // The run ends inside the wait: the call goes on as a late one.
        lock.lock();
        ticket->abandoned = true;
        throw;
      }
      lock.lock();
      if (ticket->done) return true;
      if (!slept || SilentBeyondBound(clock_.NowUs()) || PastWaitDeadline(clock_.NowUs())) break;
    }
  }
  ticket->abandoned = true;
  return false;
}

// A record file on a disk of this machine does not stall the way a share does: its calls run
// at once on the caller's thread, with no hand-over to the worker (and no wake-up) per call.
bool FileService::RunForRecordFile(const RecordFile& file, Job job) {
  if (file.onShare) return RunBounded(std::move(job));
  job.work();
  return true;
}

FileCall FileService::Finished(std::shared_ptr<FileCallState> state) {
  state->done.store(true, std::memory_order_release);
  FileCall call;
  call.state_ = std::move(state);
  return call;
}

FileCall FileService::StartCall(Lane& lane, bool onShare, Job job,
                                std::shared_ptr<FileCallState> state) {
  FileCall call;
  call.state_ = state;
  job.calls.push_back(std::move(state));
  if (!onShare) {
    job.work();
    FinishCalls(job.calls);
    return call;
  }
  // It runs whatever happens: the caller looks at its result later.
  job.whenLate = WhenLate::kFinish;
  QueueUnwaited(lane, std::move(job));
  return call;
}

void FileService::QueueUnwaited(Lane& lane, Job job) {
  Worker& worker = StartedWorker(lane);
  job.ticket = std::make_shared<JobTicket>();
  job.ticket->abandoned = true;  // nobody waits for it
  std::lock_guard lock(worker.mutex);
  NoteProgress(lane, clock_.NowUs());  // an idle lane's silence counts from now
  Enqueue(worker, std::move(job));
}

std::optional<FileCallResult> FileService::Result(const FileCall& call) const {
  if (!call.state_ || !call.state_->done.load(std::memory_order_acquire)) return std::nullopt;
  return call.state_->result;
}

std::optional<FileCallResult> FileService::AwaitResult(const FileCall& call) {
  if (!call.Started()) return std::nullopt;
  const auto back = [&call] { return call.state_->done.load(std::memory_order_acquire); };
  const auto given = [&]() -> std::optional<FileCallResult> {
    if (back()) return call.state_->result;
    return std::nullopt;
  };
  const std::uint64_t startUs = clock_.NowUs();
  if (back() || SilentBeyondBound(startUs) || PastWaitDeadline(startUs)) return given();
  // As a call waited for (RunBounded): on a fake clock the call first gets a while in real time
  // while the machine's clock stands; then slice by slice, the worker getting each slice in real
  // time and the machine sleeping it out on its own clock.
  constexpr auto kSlice = std::chrono::microseconds(kTimeSliceUs);
  if (clock_.IsFake()) {
    const auto graceEnd = std::chrono::steady_clock::now() + kFakeClockGrace;
    while (!back() && std::chrono::steady_clock::now() < graceEnd) {
      std::this_thread::sleep_for(kSlice);
    }
  }
  while (!back()) {
    const std::uint64_t sliceEndUs = clock_.NowUs() + kTimeSliceUs;
    if (clock_.IsFake()) std::this_thread::sleep_for(kSlice);
    if (!SleepOutSlice(sliceEndUs)) break;
    const std::uint64_t nowUs = clock_.NowUs();
    if (SilentBeyondBound(nowUs) || PastWaitDeadline(nowUs)) break;
  }
  return given();
}

void FileService::DropCall(FileCall& call) {
  if (call.state_) call.state_->dropped.store(true);
  call.state_.reset();
}

std::size_t FileService::FinishWrites(std::uint64_t boundMs) {
  if (!ordered_.worker || ordered_.pid != getpid()) return 0;
  Worker& worker = *ordered_.worker;
  const std::uint64_t endUs = clock_.NowUs() + boundMs * 1000;
  std::unique_lock lock(worker.mutex);
  for (std::uint64_t sliceEndUs = clock_.NowUs() + kTimeSliceUs;
       !worker.Idle() && clock_.NowUs() < endUs; sliceEndUs += kTimeSliceUs) {
    const std::uint64_t nowUs = clock_.NowUs();
    const auto realUs = std::chrono::microseconds(sliceEndUs > nowUs ? sliceEndUs - nowUs : 0);
    if (worker.finished.wait_for(lock, realUs, [&] { return worker.Idle(); })) break;
    lock.unlock();
    const bool slept = SleepOutSlice(sliceEndUs);
    lock.lock();
    if (!slept || SilentBeyondBound(clock_.NowUs())) break;
  }
  return static_cast<std::size_t>(std::count_if(worker.jobs.begin(), worker.jobs.end(),
                                                [](const Job& job) { return job.recordFd >= 0; })) +
         (worker.runningJob != 0 && worker.runningWrite ? 1 : 0);
}

std::string HostPath(std::string_view dosPath) {
  const DosLocation location = MapDrive(dosPath);
  return location.driveMapped ? FindComponents(location) : std::string();
}

std::string UnmappedDriveText(std::string_view dosPath) {
  const std::optional<char> drive = DriveLetter(dosPath);
  if (!drive || MapDrive(dosPath).driveMapped) return {};
  const std::string letter(1, *drive);
  return std::string(dosPath) + " names drive " + letter +
         ":, and no setting maps that drive: VOSTREL_DRIVE_" + letter + "=/host/dir maps it";
}

int DosErrorFromErrno(int hostErrno) {
  switch (hostErrno) {
    case 0:
      return kDosOk;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EBADF:
      return kInvalidHandle;
    case EIO:
    case ESTALE:
    case ENOTCONN:
      return kGeneralFailure;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    default:
      return kAccessDenied;  // EACCES, EPERM, EROFS, EISDIR and the rest
  }
}

bool IsFileGoneError(int dosError) {
  return dosError == kInvalidHandle || dosError == kGeneralFailure;
}

namespace {

// The work of an open of a record file: its DOS error, and the file when it opened.
int OpenRecordAt(const DosLocation& location, RecordFile& file) {
  const std::string host = FindComponents(location);
  const int rc = OpenRecordHost(host, file.fd);
  if (rc == kDosOk) PrepareFreshAccess(file, host);
  return rc;
}

}  // namespace

int FileService::OpenRecordFile(RecordFile& file, std::string_view dosPath,
                                std::uint16_t recordSize) {
  CloseRecordFile(file);
  file.recordSize = recordSize;
  const DosLocation location = MapDrive(dosPath);
  if (!location.driveMapped) return kPathNotFound;
  struct Opened {
    int rc = kDosOk;
    RecordFile file;
  };
  const auto opened = std::make_shared<Opened>();
  const bool inTime =
      RunBounded({.work = [location, opened] { opened->rc = OpenRecordAt(location, opened->file); },
                  .undo = [opened] { CloseDescriptors(opened->file); }});
  if (!inTime) return kDriveNotReady;
  opened->file.recordSize = recordSize;
  file = opened->file;
  return opened->rc;
}

FileCall FileService::StartOpenRecordFile(std::string_view dosPath, std::uint16_t recordSize,
                                          bool onShare) {
  auto state = std::make_shared<FileCallState>();
  const DosLocation location = MapDrive(dosPath);
  if (!location.driveMapped) {
    state->result.rc = kPathNotFound;
    return Finished(std::move(state));
  }
  state->opened.recordSize = recordSize;
  FileCallState& opening = *state;
  Job job{
      .work = [location, &opening] { opening.result.rc = OpenRecordAt(location, opening.opened); }};
  return StartCall(ordered_, onShare, std::move(job), std::move(state));
}

std::optional<int> FileService::FinishOpen(FileCall& call, RecordFile& file) {
  if (!call.state_ || !call.state_->done.load(std::memory_order_acquire)) return std::nullopt;
  const int rc = call.state_->result.rc;
  if (rc == kDosOk) {
    CloseRecordFile(file);
    file = std::exchange(call.state_->opened, RecordFile{});
  }
  call.state_.reset();
  return rc;
}

int FileService::CreateRecordFileWith(RecordFile& file, std::string_view dosPath,
                                      std::uint16_t recordSize, const void* records,
                                      std::uint32_t count) {
  CloseRecordFile(file);
  const DosLocation location = MapDrive(dosPath);
  if (!location.driveMapped) return kPathNotFound;
  struct Created {
    int rc = kDosOk;
    RecordFile file;
  };
  const auto created = std::make_shared<Created>();
  const std::string bytes(static_cast<const char*>(records),
                          static_cast<std::size_t>(recordSize) * count);
  const auto work = [location, bytes, created] {
    const std::string host = FindComponents(location);
    // The records go into a file of a name of our own first, which then gets the file's name
    // in one step that fails when the name is taken: two processes creating the file at once
    // never truncate each other's writes, and nobody sees a file without its records.
    const std::string draft = host + ".new-" + std::to_string(getpid());
    int fd = -1;
    do {
      fd = open(draft.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      created->rc = OpenError(host, errno);
      return;
    }
    int rc = WriteAll(fd, bytes);
    // On a share the records must be on the server before the name makes them visible.
    if (rc == kDosOk && !IsLocalDisk(fd) && fdatasync(fd) != 0 && errno != EINVAL) {
      rc = DosErrorFromErrno(errno);
    }
    bool linked = false;
    if (rc == kDosOk) {
      linked = link(draft.c_str(), host.c_str()) == 0;
      if (!linked && errno == EEXIST) rc = kFileExists;
    }
    unlink(draft.c_str());
    if (rc == kDosOk && !linked) {
      // A file system without hard links (FAT, many network shares): the name is taken with an
      // exclusive create instead, which still never truncates a file another process made.
      close(fd);
      do {
        fd = open(host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      } while (fd < 0 && errno == EINTR);
      if (fd < 0) {
        created->rc = errno == EEXIST ? kFileExists : OpenError(host, errno);
        return;
      }
      rc = WriteAll(fd, bytes);
    }
    if (rc != kDosOk) {
      close(fd);
      created->rc = rc;
      return;
    }
    created->file.fd = fd;
    PrepareFreshAccess(created->file, host);
  };
  const bool inTime = RunBounded({.work = work,
                                  .undo = [created] { CloseDescriptors(created->file); },
                                  .whenLate = WhenLate::kFinish});
  if (!inTime) return kDriveNotReady;
  if (created->rc == kDosOk) {
    file = created->file;
    file.recordSize = recordSize;
  }
  return created->rc;
}

namespace {

// The work of a read of size bytes at offset: the result and the bytes read into result.
std::function<void()> ReadWork(const RecordFile& file, off_t offset, std::size_t size,
                               FileCallResult& result) {
  return [file, offset, size, &result] {
    result.bytes.resize(size);
    const ssize_t n = ReadFresh(file, result.bytes.data(), size, offset);
    if (n < 0) {
      result.rc = DosErrorFromErrno(errno);
      result.bytes.clear();
      return;
    }
    result.bytes.resize(static_cast<std::size_t>(n));
    result.rc = static_cast<std::size_t>(n) == size ? kDosOk : kDiskReadError;
  };
}

std::function<void()> WriteWork(const RecordFile& file, off_t offset, std::string bytes, int& rc) {
  return [file, offset, bytes = std::move(bytes), &rc] {
    const ssize_t n = WriteFresh(file, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      rc = DosErrorFromErrno(errno);
    } else if (static_cast<std::size_t>(n) != bytes.size()) {
      rc = kDiskWriteError;
    } else {
      rc = kDosOk;
    }
  };
}

off_t RecordOffset(const RecordFile& file, std::uint32_t recordNo) {
  return static_cast<off_t>(recordNo) * file.recordSize;
}

}  // namespace

int FileService::ReadRecord(RecordFile& file, std::uint32_t recordNo, void* record) {
  if (!file.IsOpen()) return kFileNotOpen;
  const auto read = std::make_shared<FileCallResult>();
  Job job{.work = ReadWork(file, RecordOffset(file, recordNo), file.recordSize, *read)};
  // The job holds the result alive for as long as it may run.
  job.work = [work = job.work, read] { work(); };
  if (!RunForRecordFile(file, std::move(job))) return kDriveNotReady;
  std::memcpy(record, read->bytes.data(), read->bytes.size());
  return read->rc;
}

int FileService::WriteRecord(RecordFile& file, std::uint32_t recordNo, const void* record) {
  if (!file.IsOpen()) return kFileNotOpen;
  const auto rc = std::make_shared<int>(kDosOk);
  Job job{.work = WriteWork(file, RecordOffset(file, recordNo),
                            std::string(static_cast<const char*>(record), file.recordSize), *rc),
          .whenLate = WhenLate::kFinish,
          .recordFd = file.fd,
          .recordNo = recordNo};
  job.work = [work = job.work, rc] { work(); };
  return RunForRecordFile(file, std::move(job)) ? *rc : kDriveNotReady;
}

FileCall FileService::StartReadRecords(const RecordFile& file, std::uint32_t firstRecord,
                                       std::uint32_t count, ReadLane lane) {
  auto state = std::make_shared<FileCallState>();
  if (!file.IsOpen()) {
    state->result.rc = kFileNotOpen;
    return Finished(std::move(state));
  }
  Job job{.work = ReadWork(file, RecordOffset(file, firstRecord),
                           static_cast<std::size_t>(count) * file.recordSize, state->result)};
  job.usedFd = file.fd;
  return StartCall(ReadLaneFor(lane), file.onShare, std::move(job), std::move(state));
}

FileCall FileService::QueueWriteRecord(const RecordFile& file, std::uint32_t recordNo,
                                       const void* record) {
  auto state = std::make_shared<FileCallState>();
  if (!file.IsOpen()) {
    state->result.rc = kFileNotOpen;
    return Finished(std::move(state));
  }
  Job job{.work = WriteWork(file, RecordOffset(file, recordNo),
                            std::string(static_cast<const char*>(record), file.recordSize),
                            state->result.rc),
          .recordFd = file.fd,
          .recordNo = recordNo};
  return StartCall(ordered_, file.onShare, std::move(job), std::move(state));
}

int FileService::CloseRecordFile(RecordFile& file) {
  if (!file.IsOpen()) return kFileNotOpen;
  const RecordFile closing = file;
  file.fd = -1;
  file.directFd = -1;
  file.onShare = false;
  const auto rc = std::make_shared<int>(kDosOk);
  // The calls of the file still on the lanes beside this one finish first: its descriptor must
  // not be closed, or taken by another file, under them.
  std::vector<std::shared_ptr<Worker>> beside;
  for (const Lane* lane : {&reads_, &upkeep_}) {
    if (lane->worker && lane->pid == getpid()) beside.push_back(lane->worker);
  }
  const auto work = [closing, rc, beside] {
    for (const std::shared_ptr<Worker>& worker : beside) {
      std::unique_lock lock(worker->mutex);
      worker->finished.wait(lock, [&] { return worker->usedFds.count(closing.fd) == 0; });
    }
    if (closing.directFd >= 0) close(closing.directFd);
    if (close(closing.fd) != 0) *rc = DosErrorFromErrno(errno);
  };
  const bool inTime = RunForRecordFile(closing, {.work = work, .whenLate = WhenLate::kFinish});
  return inTime ? *rc : kDriveNotReady;
}

namespace {

// Reads the whole file open on fd into contents; its DOS error. A read that comes back short once
// the file's size is read is the end: on a share the read that would find the end costs a round
// trip of its own. (A file that grew since its size was taken came whole in that short read.)
int ReadWhole(int fd, const struct stat& opened, std::string& contents) {
  const std::size_t size =
      S_ISREG(opened.st_mode) && opened.st_size > 0 ? static_cast<std::size_t>(opened.st_size) : 0;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    ShareAnswered(n >= 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return DosErrorFromErrno(errno);
    if (n == 0) return kDosOk;
    contents.append(chunk, static_cast<std::size_t>(n));
    if (static_cast<std::size_t>(n) < sizeof chunk && size > 0 && contents.size() >= size) {
      return kDosOk;
    }
  }
}

}  // namespace

int FileService::ResetText(std::string_view dosPath, int& fd, std::string& contents,
                           TextName nameRule) {
  struct Opened {
    int rc = kDosOk;
    int fd = -1;
    std::string contents;
  };
  const auto opened = std::make_shared<Opened>();
  std::function<void()> work;
  // Opens host, read whole; false when there is no file of that name.
  const auto openAndRead = [opened](const std::string& host) {
    int opening = -1;
    struct stat st {};
    opened->rc = OpenHost(host, O_RDONLY, opening, &st);
    if (opened->rc != kDosOk) return opened->rc != kFileNotFound && opened->rc != kPathNotFound;
    opened->rc = ReadWhole(opening, st, opened->contents);
    if (opened->rc != kDosOk) {
      close(opening);
      return true;
    }
    opened->fd = opening;
    return true;
  };
  if (nameRule == TextName::kAsWritten) {
    const NamedLocation at = SplitName(dosPath);
    if (at.inDirectory && !at.directory.driveMapped) return kPathNotFound;
    // The open itself is the one look at the whole path as written.
    work = [at, openAndRead] {
      const std::string written = WrittenPath(at);
      if (openAndRead(written)) return;
      const std::string matched = MatchedPath(at);
      if (matched != written) openAndRead(matched);
    };
  } else {
    const DosLocation location = MapDrive(dosPath);
    if (!location.driveMapped) return kPathNotFound;
    work = [location, openAndRead] { openAndRead(FindComponents(location)); };
  }
  const bool inTime = RunBounded({.work = work, .undo = [opened] {
                                    if (opened->fd >= 0) close(opened->fd);
                                  }});
  if (!inTime) return kDriveNotReady;
  if (opened->rc != kDosOk) return opened->rc;
  fd = opened->fd;
  contents = std::move(opened->contents);
  return kDosOk;
}

int FileService::RewriteText(std::string_view dosPath, int& fd) {
  const DosLocation location = MapDrive(dosPath);
  if (!location.driveMapped) return kPathNotFound;
  struct Opened {
    int rc = kDosOk;
    int fd = -1;
  };
  const auto opened = std::make_shared<Opened>();
  const bool inTime = RunBounded({.work =
                                      [location, opened] {
                                        opened->rc =
                                            OpenHost(FindComponents(location),
                                                     O_WRONLY | O_CREAT | O_TRUNC, opened->fd);
                                      },
                                  .undo =
                                      [opened] {
                                        if (opened->fd >= 0) close(opened->fd);
                                      }});
  if (!inTime) return kDriveNotReady;
  if (opened->rc != kDosOk) return opened->rc;
  fd = opened->fd;
  return kDosOk;
}

int FileService::CloseText(int fd) {
  const auto rc = std::make_shared<int>(kDosOk);
  const bool inTime = RunBounded({.work =
                                      [fd, rc] {
                                        if (close(fd) != 0) *rc = DosErrorFromErrno(errno);
                                      },
                                  .whenLate = WhenLate::kFinish});
  return inTime ? *rc : kDriveNotReady;
}

int FileService::WriteText(int fd, std::string_view text) {
  const auto rc = std::make_shared<int>(kDosOk);
  const bool inTime =
      RunBounded({.work = [fd, data = std::string(text), rc] { *rc = WriteAll(fd, data); },
                  .whenLate = WhenLate::kFinish});
  return inTime ? *rc : kDriveNotReady;
}

int FileService::FindFirst(std::string_view dosPattern, std::uint8_t attributes, SearchRec& rec) {
  rec = SearchRec{};
  std::string pattern(dosPattern);
  std::replace(pattern.begin(), pattern.end(), '\\', '/');
  // The directory part ends at the last separator, or after the drive of "C:*.*".
  std::size_t cut = pattern.find_last_of('/');
  if (cut == std::string::npos && pattern.size() >= 2 && pattern[1] == ':') cut = 1;
  const std::string dirPart = cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
  const std::string namePattern = cut == std::string::npos ? pattern : pattern.substr(cut + 1);

  std::optional<DosLocation> dir;  // none: the current directory
  if (!dirPart.empty()) {
    dir = MapDrive(dirPart);
    if (!dir->driveMapped) return kPathNotFound;
  }
  struct Search {
    int rc = kDosOk;
    SearchRec rec;
  };
  const auto search = std::make_shared<Search>();
  search->rec.searchAttributes = attributes;
  const auto work = [dir, namePattern, search] {
    const std::string hostDir = dir ? FindComponents(*dir) : std::string(".");
    DIR* d = opendir(hostDir.c_str());
    if (d == nullptr) {
      search->rc = kPathNotFound;
      return;
    }
    const DosPattern matcher(namePattern);
    while (const dirent* entry = readdir(d)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (matcher.Matches(name)) search->rec.pending.emplace_back(name);
    }
    closedir(d);
    search->rec.hostDir = hostDir;
    search->rc = NextMatch(search->rec);
  };
  if (!RunBounded({.work = work})) return kDriveNotReady;
  if (search->rc != kPathNotFound) rec = std::move(search->rec);
  return search->rc;
}

int FileService::FindNext(SearchRec& rec) {
  if (rec.pending.empty()) return kNoMoreFiles;
  struct Search {
    int rc = kDosOk;
    SearchRec rec;
  };
  const auto search = std::make_shared<Search>();
  search->rec = rec;
  if (!RunBounded({.work = [search] { search->rc = NextMatch(search->rec); }})) {
    return kDriveNotReady;
  }
  rec = std::move(search->rec);
  return search->rc;
}

// The checks on an open record file run on the worker like every other call. RecordFileGone,
// when it is not back in time, answers that the file is not gone: a share that is only slow has
// not lost it, and a re-open would stall as well.

namespace {

// True while host is the open file fd, which has not been deleted.
bool NamesOpenFile(const std::string& host, int fd) {
  struct stat path {};
  struct stat open {};
  return stat(host.c_str(), &path) == 0 && fstat(fd, &open) == 0 && path.st_dev == open.st_dev &&
         path.st_ino == open.st_ino && open.st_nlink > 0;
}

// Brings the file to length with zeros at its end, when it is shorter; growing with ftruncate
// never writes over bytes that are there.
int ExtendTo(int fd, off_t length) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return DosErrorFromErrno(errno);
  if (st.st_size >= length) return kDosOk;
  int result;
  do {
    result = ftruncate(fd, length);
  } while (result != 0 && errno == EINTR);
  return result == 0 ? kDosOk : DosErrorFromErrno(errno);
}

}  // namespace

FileCall FileService::StartRecordFileCheck(const RecordFile& file, std::string_view dosPath,
                                           std::uint32_t minRecords, std::uint32_t recordNo) {
  auto state = std::make_shared<FileCallState>();
  const DosLocation location = MapDrive(dosPath);
  if (!file.IsOpen() || !location.driveMapped) {
    state->result.rc = kFileNotFound;
    return Finished(std::move(state));
  }
  FileCallResult& result = state->result;
  Job job{.work = [location, file, minRecords, recordNo, &result] {
    const std::string host = FindComponents(location);
    if (!NamesOpenFile(host, file.fd)) {
      result.rc = kFileNotFound;
      return;
    }
    result.rc = ExtendTo(file.fd, static_cast<off_t>(minRecords) * file.recordSize);
    if (result.rc != kDosOk || !file.onShare) return;
    // The record as the file the path names holds it, through a descriptor of its own. The path
    // named a regular file a moment ago; whatever it names now, a read that fails is no record.
    int named;
    do {
      named = open(host.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    } while (named < 0 && errno == EINTR);
    ShareAnswered(named >= 0);
    if (named < 0) {
      result.rc = kFileNotFound;
      return;
    }
    result.bytes.resize(file.recordSize);
    const ssize_t n =
        RetriedPread(named, result.bytes.data(), result.bytes.size(), RecordOffset(file, recordNo));
    close(named);
    result.bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  }};
  job.usedFd = file.fd;
  return StartCall(upkeep_, file.onShare, std::move(job), std::move(state));
}

bool FileService::RecordFileGone(const RecordFile& file) {
  if (!file.IsOpen()) return true;
  const auto gone = std::make_shared<bool>(false);
  const bool inTime =
      RunForRecordFile(file, {.work = [fd = file.fd, gone] {
                         const auto goneErrno = [](int e) {
                           return e == EBADF || e == ESTALE || e == ENOTCONN || e == EIO;
                         };
                         struct stat st {};
                         if (fstat(fd, &st) != 0) {
                           *gone = goneErrno(errno);
                           return;
                         }
                         // A status may come from a cache while the data cannot be read: one byte
                         // is read as well.
                         char byte = 0;
                         const ssize_t n = RetriedPread(fd, &byte, 1, 0);
                         *gone = n < 0 && goneErrno(errno);
                       }});
  return inTime && *gone;
}

int FileService::ExtendRecordFile(RecordFile& file, std::uint32_t count) {
  if (!file.IsOpen()) return kFileNotOpen;
  const off_t length = static_cast<off_t>(count) * file.recordSize;
  const auto rc = std::make_shared<int>(kDosOk);
  const bool inTime =
      RunForRecordFile(file, {.work = [fd = file.fd, length, rc] { *rc = ExtendTo(fd, length); },
                              .whenLate = WhenLate::kFinish});
  return inTime ? *rc : kDriveNotReady;
}

namespace {

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> buffer{};
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  group entry{};
  group* found = nullptr;
  std::array<char, 4096> buffer{};
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->gr_name;
  return "gid " + std::to_string(gid);
}

// True when the host refuses this process the access (R_OK, W_OK, X_OK) to the path.
bool Refused(const std::string& path, int mode) {
  return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) != 0 && errno == EACCES;
}

bool OnReadOnlyFileSystem(const std::string& path) {
  struct statvfs fs {};
  return statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

// What an access asks of a file or directory, and the owner's bit of its mode for it (the
// group's is three places lower).
struct Asked {
  const char* verb;
  mode_t ownerBit;
};
constexpr Asked kReading{"read it", S_IRUSR};
constexpr Asked kWriting{"write it", S_IWUSR};
constexpr Asked kCreating{"create files in it", S_IWUSR};
constexpr Asked kEntering{"enter it", S_IXUSR};

// Whom the mode lets do what was asked, and who this process is, after what it is said of (the
// file itself when empty); empty when the mode lets everyone, so that the host refuses for a
// reason the mode does not show (an ACL, an attribute).
std::string ModeRefusal(const std::string& subject, const struct stat& st, const Asked& asked) {
  const mode_t owner = asked.ownerBit;
  const mode_t group = owner >> 3;
  const mode_t others = owner >> 6;
  if ((st.st_mode & others) != 0) return {};
  const bool byOwner = (st.st_mode & owner) != 0;
  const bool byGroup = (st.st_mode & group) != 0;
  const char* who = byOwner && byGroup ? "only its owner and its group"
                    : byOwner          ? "only its owner"
                    : byGroup          ? "only its group"
                                       : "no one";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return subject + (subject.empty() ? "" : ": ") + who + " may " + asked.verb + " (mode " + mode +
         ", owner " + UserName(st.st_uid) + ", group " + GroupName(st.st_gid) +
         "); the door runs as user " + UserName(geteuid()) + ", group " + GroupName(getegid());
}

// The first directory on the way to host that this process may not enter.
std::string RefusedOnTheWay(const std::string& host) {
  for (std::size_t cut = host.find('/', 1); cut != std::string::npos;
       cut = host.find('/', cut + 1)) {
    const std::string directory = host.substr(0, cut);
    struct stat st {};
    if (Refused(directory, X_OK) && stat(directory.c_str(), &st) == 0)
      return ModeRefusal("the directory " + directory, st, kEntering);
  }
  return {};
}

// Why the host refused the access to host, as it shows now; empty when it shows no reason.
// What is said of the file itself follows the file's name in the text it goes into.
std::string DeniedAccessCause(const std::string& host, FileAccess access) {
  const bool writing = access == FileAccess::kReadWrite;
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) {
    if (errno == EACCES) return RefusedOnTheWay(host);
    if (errno != ENOENT || !writing) return {};
    // A missing file is created in its directory.
    const std::size_t slash = host.find_last_of('/');
    const std::string directory =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : host.substr(0, slash));
    if (stat(directory.c_str(), &st) != 0) return {};
    const std::string subject = "the directory " + directory;
    if (OnReadOnlyFileSystem(directory)) return subject + " is on a read-only file system";
    return Refused(directory, W_OK | X_OK) ? ModeRefusal(subject, st, kCreating) : "";
  }
  if (S_ISDIR(st.st_mode)) return "it is a directory";
  if (!S_ISREG(st.st_mode)) return "it is not an ordinary file";
  if (Refused(host, R_OK)) return ModeRefusal("", st, kReading);
  if (!writing) return {};
  if (OnReadOnlyFileSystem(host)) return "it is on a read-only file system";
  return Refused(host, W_OK) ? ModeRefusal("", st, kWriting) : "";
}

}  // namespace

std::string FileService::ErrorText(std::string_view dosPath, int dosError, FileAccess access) {
  const std::string text = DosErrorText(dosError);
  const DosLocation location = MapDrive(dosPath);
  if (!location.driveMapped) return text + "; " + UnmappedDriveText(dosPath);
  if (dosError != kAccessDenied) return text;
  const auto cause = std::make_shared<std::string>();
  const bool inTime = RunBounded({.work = [location, access, cause] {
    *cause = DeniedAccessCause(FindComponents(location), access);
  }});
  return inTime && !cause->empty() ? text + "; " + *cause : text;
}

bool FileService::FileExistsByName(std::string_view dosPath) {
  const NamedLocation at = SplitName(dosPath);
  if (at.inDirectory && !at.directory.driveMapped) return false;
  const auto exists = std::make_shared<bool>(false);
  const bool inTime =
      RunBounded({.work = [at, exists] { *exists = OrdinaryFileByName(at).has_value(); }});
  return inTime && *exists;
}

FileCall FileService::StartWriteTextFile(std::string_view dosDirectory,
                                         const std::vector<std::string>& names, std::string text) {
  auto state = std::make_shared<FileCallState>();
  const DosLocation directory = MapDrive(dosDirectory);
  if (names.empty() || !directory.driveMapped) {
    state->result.rc = kPathNotFound;
    return Finished(std::move(state));
  }
  FileCallResult& result = state->result;
  Job job{.work = [directory, names, text = std::move(text), &result] {
    // Each name by itself first, one look at the whole path as written; then the directory is
    // matched without regard to case once, and a creation takes a name there that differs only
    // in case, as RewriteText does.
    const std::string written = JoinComponents(directory, /*matching=*/false);
    std::optional<std::string> host;
    for (const std::string& name : names) {
      if (IsOrdinaryFile(Join(written, name))) {
        host = Join(written, name);
        break;
      }
    }
    if (!host) {
      const std::string matched = FindComponents(directory);
      for (const std::string& name : names) {
        if (matched != written && IsOrdinaryFile(Join(matched, name))) {
          host = Join(matched, name);
          break;
        }
      }
      if (!host) host = Join(matched, FindNoCase(matched, names.front()).value_or(names.front()));
    }
    int fd = -1;
    result.rc = OpenHost(*host, O_WRONLY | O_CREAT | O_TRUNC, fd);
    if (result.rc != kDosOk) return;
    // One write: a reader of the file never finds a line without its end.
    result.rc = WriteAll(fd, text);
    if (close(fd) != 0 && result.rc == kDosOk) result.rc = DosErrorFromErrno(errno);
  }};
  // Where the file lies is not known before it is found: the call always goes to the worker.
  return StartCall(ordered_, /*onShare=*/true, std::move(job), std::move(state));
}

namespace {

bool NotFound(int rc) { return rc == kFileNotFound || rc == kPathNotFound; }

// Reads the text file at host whole and closes it; its DOS error.
int ReadTextWhole(const std::string& host, std::string& contents) {
  int fd = -1;
  struct stat st {};
  int rc = OpenHost(host, O_RDONLY, fd, &st);
  if (rc != kDosOk) return rc;
  rc = ReadWhole(fd, st, contents);
  close(fd);
  if (rc != kDosOk) contents.clear();
  return rc;
}

// One file of StartReadTextFiles into result: by its names, then by a search for the first. A
// read whose caller dropped it ends before its next step.
void ReadNamedTextFile(const DosLocation& directory, const std::vector<std::string>& names,
                       const std::atomic<bool>& dropped, FileCallResult& result) {
  result.rc = kFileNotFound;
  const std::string written = JoinComponents(directory, /*matching=*/false);
  std::optional<std::string> matched;  // the directory matched without regard to case, once
  const auto matchedDirectory = [&]() -> const std::string& {
    if (!matched) matched = FindComponents(directory);
    return *matched;
  };
  for (const std::string& name : names) {
    if (dropped) return;
    // The open is the one look at the whole path as written; only a name not found so is looked
    // for in the directory matched.
    int rc = ReadTextWhole(Join(written, name), result.bytes);
    if (NotFound(rc) && matchedDirectory() != written) {
      rc = ReadTextWhole(Join(matchedDirectory(), name), result.bytes);
    }
    if (rc == kDosOk) {
      result.rc = kDosOk;
      return;
    }
  }
  if (dropped) return;
  // Another spelling, as a directory search finds it: an ordinary file only.
  const std::string& in = matchedDirectory();
  const std::optional<std::string> other = FindNoCase(in, names.front());
  if (!other) return;
  const std::string host = Join(in, *other);
  struct stat st {};
  const bool found = stat(host.c_str(), &st) == 0;
  ShareAnswered(found);
  if (found && S_ISREG(st.st_mode)) result.rc = ReadTextWhole(host, result.bytes);
}

}  // namespace

std::vector<FileCall> FileService::StartReadTextFiles(
    std::string_view dosDirectory, const std::vector<std::vector<std::string>>& files) {
  const DosLocation directory = MapDrive(dosDirectory);
  std::vector<FileCall> calls;
  std::vector<std::pair<std::vector<std::string>, FileCallState*>> reads;
  Job job;
  for (const std::vector<std::string>& names : files) {
    auto state = std::make_shared<FileCallState>();
    if (names.empty() || !directory.driveMapped) {
      state->result.rc = names.empty() ? kFileNotFound : kPathNotFound;
      calls.push_back(Finished(std::move(state)));
      continue;
    }
    reads.emplace_back(names, state.get());
    calls.emplace_back().state_ = state;
    job.calls.push_back(std::move(state));  // which keep the states for the work
  }
  if (reads.empty()) return calls;
  job.work = [directory, reads] {
    // Each read's steps are answers of this lane, and a share gone in one of them is the job's.
    std::atomic<std::uint64_t>* const answers = tAnswers;
    std::atomic<bool> shareFailed{false};
    const auto read = [&](std::size_t i) {
      tAnswers = answers;
      tShareFailed = false;
      FileCallState& state = *reads[i].second;
      ReadNamedTextFile(directory, reads[i].first, state.dropped, state.result);
      if (tShareFailed) shareFailed = true;
      state.done.store(true, std::memory_order_release);
    };
    std::vector<std::thread> beside;
    for (std::size_t i = 1; i < reads.size(); ++i) beside.emplace_back(read, i);
    read(0);
    for (std::thread& thread : beside) thread.join();
    tShareFailed = shareFailed;
  };
  job.whenLate = WhenLate::kDrop;  // not run when every file was dropped before it began
  QueueUnwaited(ordered_, std::move(job));
  return calls;
}

PathKind FileService::KindOfPath(std::string_view dosPath) {
  const DosLocation location = MapDrive(dosPath);
  if (!location.driveMapped) return PathKind::kNothing;
  const auto kind = std::make_shared<PathKind>(PathKind::kNothing);
  const bool inTime = RunBounded({.work = [location, kind] {
    struct stat st {};
    if (stat(FindComponents(location).c_str(), &st) != 0) return;
    *kind = S_ISDIR(st.st_mode) ? PathKind::kDirectory : PathKind::kFile;
  }});
  return inTime ? *kind : PathKind::kUnknown;
}

}  // namespace pc
