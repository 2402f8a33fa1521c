// The checks of FileService on an open record file that other processes, or a network share,
// may delete, replace, cut or lose while it is open.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "pc/dos/dos_error.h"
#include "pc/dos/dos_location.h"
#include "pc/dos/file_jobs.h"
#include "pc/dos/file_service.h"
#include "pc/dos/host_files.h"
#include "pc/dos/share_answers.h"

namespace pc {

// The checks on an open record file run on a lane's worker like every other call. RecordFileGone
// counts the file gone when a look at its descriptor fails with an error of a lost file
// (IsFileGoneError); when it is not back in time, it answers that the file is not gone: a share
// that is only slow has not lost it, and a re-open would stall as well.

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
  const bool inTime = RunForRecordFile(file, {.work = [fd = file.fd, gone] {
                                         struct stat st {};
                                         if (fstat(fd, &st) != 0) {
                                           *gone = IsFileGoneError(DosErrorFromErrno(errno));
                                           return;
                                         }
                                         // A status may come from a cache while the data cannot be
                                         // read: one byte is read as well.
                                         char byte = 0;
                                         const ssize_t n = RetriedPread(fd, &byte, 1, 0);
                                         *gone = n < 0 && IsFileGoneError(DosErrorFromErrno(errno));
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

}  // namespace pc
