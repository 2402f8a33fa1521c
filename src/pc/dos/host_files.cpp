/*
 * Opens, writes and reads host files, repeating calls that a signal interrupts; opens and writes
 * end in a DOS error number, while the positioned read leaves its count or errno to the caller.
 */
#include "pc/dos/host_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "pc/dos/dos_error.h"
#include "pc/dos/share_answers.h"

namespace pc {

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st {};
  const bool found = stat(path.c_str(), &st) == 0;
  ShareAnswered(found);
  return found && S_ISDIR(st.st_mode);
}

}  // namespace

int OpenError(const std::string& host, int hostErrno) {
  // ENOENT does not tell which part is missing, so the parent is looked up: for "/a/b" that is
  // "/a", and the answer is 3 when it is no directory.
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

int OpenHost(const std::string& host, int flags, int& fd, struct stat* opened) {
  do {
    fd = open(host.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  ShareAnswered(fd >= 0);
  if (fd < 0) return OpenError(host, errno);
  struct stat st {};
  // A read-only open of a directory succeeds on the host, so it is refused only here.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    fd = -1;
    return kAccessDenied;
  }
  if (opened != nullptr) *opened = st;
  return kDosOk;
}

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    ShareAnswered(n >= 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return DosErrorFromErrno(errno);
    // Without this exit, a write that takes nothing would repeat forever.
    if (n == 0) return kDiskWriteError;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return kDosOk;
}

ssize_t RetriedPread(int fd, void* out, std::size_t size, off_t offset) {
  ssize_t n;
  do {
    n = pread(fd, out, size, offset);
  } while (n < 0 && errno == EINTR);
  ShareAnswered(n >= 0);
  return n;
}

// The descriptor numbers in file stay set, so a second call would close them again.
void CloseDescriptors(const RecordFile& file) {
  if (file.directFd >= 0) close(file.directFd);
  if (file.fd >= 0) close(file.fd);
}

}  // namespace pc
