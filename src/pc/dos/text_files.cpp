// The text file calls of FileService: a file read whole or written whole, found by its names
// or without regard to case.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pc/dos/dos_error.h"
#include "pc/dos/dos_location.h"
#include "pc/dos/file_jobs.h"
#include "pc/dos/file_service.h"
#include "pc/dos/host_files.h"
#include "pc/dos/name_search.h"
#include "pc/dos/share_answers.h"

namespace pc {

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

int FileService::CloseText(int fd) {
  const auto rc = std::make_shared<int>(kDosOk);
  const bool inTime = RunBounded({.work =
                                      [fd, rc] {
                                        if (close(fd) != 0) *rc = DosErrorFromErrno(errno);
                                      },
                                  .whenLate = WhenLate::kFinish});
  return inTime ? *rc : kDriveNotReady;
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
    // in case.
    const std::string written = WrittenComponents(directory);
    std::optional<std::string> host;
    for (const std::string& name : names) {
      if (IsOrdinaryFile(JoinPath(written, name))) {
        host = JoinPath(written, name);
        break;
      }
    }
    if (!host) {
      const std::string matched = FindComponents(directory);
      for (const std::string& name : names) {
        if (matched != written && IsOrdinaryFile(JoinPath(matched, name))) {
          host = JoinPath(matched, name);
          break;
        }
      }
      if (!host)
        host = JoinPath(matched, FindNameNoCase(matched, names.front()).value_or(names.front()));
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

// One file of StartReadTextFiles into its call's result: by its names, then by a search for the
// first. A read whose caller dropped it ends before its next step.
void ReadNamedTextFile(const DosLocation& directory, const std::vector<std::string>& names,
                       FileCallState& call) {
  FileCallResult& result = call.result;
  result.rc = kFileNotFound;
  const std::string written = WrittenComponents(directory);
  std::optional<std::string> matched;  // the directory matched without regard to case, once
  const auto matchedDirectory = [&]() -> const std::string& {
    if (!matched) matched = FindComponents(directory);
    return *matched;
  };
  for (const std::string& name : names) {
    if (call.Dropped()) return;
    // The open is the one look at the whole path as written; only a name not found so is looked
    // for in the directory matched.
    int rc = ReadTextWhole(JoinPath(written, name), result.bytes);
    if (NotFound(rc) && matchedDirectory() != written) {
      rc = ReadTextWhole(JoinPath(matchedDirectory(), name), result.bytes);
    }
    if (rc == kDosOk) {
      result.rc = kDosOk;
      return;
    }
  }
  if (call.Dropped()) return;
  // Another spelling, as a directory search finds it: an ordinary file only.
  const std::string& in = matchedDirectory();
  const std::optional<std::string> other = FindNameNoCase(in, names.front());
  if (!other) return;
  const std::string host = JoinPath(in, *other);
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
    std::atomic<std::uint64_t>* const answers = AnswersCounter();
    std::atomic<bool> shareFailed{false};
    const auto read = [&](std::size_t i) {
      CountAnswersIn(answers);
      SetShareFailed(false);
      FileCallState& state = *reads[i].second;
      ReadNamedTextFile(directory, reads[i].first, state);
      if (ShareFailed()) shareFailed = true;
      state.MarkBack();
    };
    std::vector<std::thread> beside;
    for (std::size_t i = 1; i < reads.size(); ++i) beside.emplace_back(read, i);
    read(0);
    for (std::thread& thread : beside) thread.join();
    SetShareFailed(shareFailed);
  };
  job.whenLate = WhenLate::kDrop;  // not run when every file was dropped before it began
  QueueUnwaited(ordered_, std::move(job));
  return calls;
}

}  // namespace pc
