// The record file calls of FileService: open, create, read, write and close, and on a share the
// reads and writes that go past this machine's cache.

#include "pc/dos/record_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pc/dos/dos_location.h"
#include "pc/dos/file_jobs.h"
#include "pc/dos/file_service.h"
#include "pc/dos/host_files.h"
#include "pc/dos/share_answers.h"

namespace pc {

namespace {

// Offsets, lengths and buffers of reads through an O_DIRECT descriptor are multiples of this,
// which every file system that takes such reads accepts.
constexpr std::size_t kDirectAlign = 4096;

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
  if (!call.state_ || !call.state_->Back()) return std::nullopt;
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
  // The calls of the file still on the lanes beside this one finish first.
  const auto work = [closing, rc, callsBeside = AwaitCallsBeside(closing.fd)] {
    callsBeside();
    if (closing.directFd >= 0) close(closing.directFd);
    if (close(closing.fd) != 0) *rc = DosErrorFromErrno(errno);
  };
  const bool inTime = RunForRecordFile(closing, {.work = work, .whenLate = WhenLate::kFinish});
  return inTime ? *rc : kDriveNotReady;
}

}  // namespace pc
