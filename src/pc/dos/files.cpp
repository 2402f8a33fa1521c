#include "pc/dos/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>

namespace pc {

namespace {

constexpr char kCtrlZ = 26;

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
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
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = readdir(d)) {
    const std::string_view candidate = entry->d_name;
    if (EqualNoCase(candidate, name) && (!found || candidate < *found)) {
      found = std::string(candidate);
    }
  }
  closedir(d);
  return found;
}

struct ResolvedPath {
  std::string host;
  bool driveMapped = true;  // false: a drive letter without a VOSTREL_DRIVE_X
};

ResolvedPath Resolve(std::string_view dosPath) {
  ResolvedPath out;
  std::string path(dosPath);
  std::replace(path.begin(), path.end(), '\\', '/');

  std::string base;  // empty: the current directory
  std::string_view rest = path;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    const char drive = static_cast<char>(rest[0] & ~0x20);
    const std::string variable = std::string("VOSTREL_DRIVE_") + drive;
    const char* mapped = std::getenv(variable.c_str());
    if (mapped == nullptr || *mapped == '\0') {
      out.driveMapped = false;
      return out;
    }
    base = mapped;
    if (base.empty()) base = "/";
    rest.remove_prefix(2);
  } else if (!rest.empty() && rest[0] == '/') {
    base = "/";
  }

  bool matching = true;  // once a component is missing, the rest is kept as written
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
          matching = false;
        }
      }
    }
    base = Join(base, name);
  }
  if (base.empty()) base = ".";
  if (trailingSeparator && base.back() != '/') base += '/';
  out.host = base;
  return out;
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

int OpenHost(std::string_view dosPath, int flags, int& fd) {
  const ResolvedPath path = Resolve(dosPath);
  if (!path.driveMapped) return kPathNotFound;
  do {
    fd = open(path.host.c_str(), flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OpenError(path.host, errno);
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    fd = -1;
    return kAccessDenied;
  }
  return kDosOk;
}

// Writes all of data; kDiskWriteError when the disk takes less.
int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return DosErrorFromErrno(errno);
    if (n == 0) return kDiskWriteError;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return kDosOk;
}

// DOS wildcards: * takes any run of characters, ? any one character or none at the end.
bool MatchPart(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    for (std::size_t skip = 0; skip <= name.size(); ++skip) {
      if (MatchPart(pattern.substr(1), name.substr(skip))) return true;
    }
    return false;
  }
  if (name.empty()) return pattern[0] == '?' && MatchPart(pattern.substr(1), name);
  if (pattern[0] != '?' && FoldCase(pattern[0]) != FoldCase(name[0])) return false;
  return MatchPart(pattern.substr(1), name.substr(1));
}

// A name and a pattern are split at their last dot into name part and extension; a pattern
// without a dot matches only names without an extension, as on DOS.
bool MatchDos(std::string_view pattern, std::string_view name) {
  const auto split = [](std::string_view s) {
    const std::size_t dot = s.rfind('.');
    if (dot == std::string_view::npos) return std::pair(s, std::string_view());
    return std::pair(s.substr(0, dot), s.substr(dot + 1));
  };
  const auto [patternBase, patternExtension] = split(pattern);
  const auto [nameBase, nameExtension] = split(name);
  return MatchPart(patternBase, nameBase) && MatchPart(patternExtension, nameExtension);
}

}  // namespace

std::string HostPath(std::string_view dosPath) { return Resolve(dosPath).host; }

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
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    default:
      return kAccessDenied;  // EACCES, EPERM, EROFS, EISDIR and the rest
  }
}

int OpenRecordFile(RecordFile& file, std::string_view dosPath, std::uint16_t recordSize) {
  CloseRecordFile(file);
  file.recordSize = recordSize;
  return OpenHost(dosPath, O_RDWR, file.fd);
}

int CreateRecordFileWith(RecordFile& file, std::string_view dosPath, std::uint16_t recordSize,
                         const void* records, std::uint32_t count) {
  CloseRecordFile(file);
  const ResolvedPath path = Resolve(dosPath);
  if (!path.driveMapped) return kPathNotFound;
  // The records go into a file of a name of our own first, which then gets the file's name in
  // one step that fails when the name is taken: two processes creating the file at once never
  // truncate each other's writes, and nobody sees a file without its records.
  const std::string draft = path.host + ".new-" + std::to_string(getpid());
  int fd = -1;
  do {
    fd = open(draft.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OpenError(path.host, errno);
  const std::string_view bytes(static_cast<const char*>(records),
                               static_cast<std::size_t>(recordSize) * count);
  int rc = WriteAll(fd, bytes);
  bool linked = false;
  if (rc == kDosOk) {
    linked = link(draft.c_str(), path.host.c_str()) == 0;
    if (!linked && errno == EEXIST) rc = kFileExists;
  }
  unlink(draft.c_str());
  if (rc == kDosOk && !linked) {
    // A file system without hard links (FAT, many network shares): the name is taken with an
    // exclusive create instead, which still never truncates a file another process made.
    close(fd);
    do {
      fd = open(path.host.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == EEXIST ? kFileExists : OpenError(path.host, errno);
    rc = WriteAll(fd, bytes);
  }
  if (rc != kDosOk) {
    close(fd);
    return rc;
  }
  file.fd = fd;
  file.recordSize = recordSize;
  return kDosOk;
}

int ReadRecord(RecordFile& file, std::uint32_t recordNo, void* record) {
  if (!file.IsOpen()) return kFileNotOpen;
  const off_t offset = static_cast<off_t>(recordNo) * file.recordSize;
  ssize_t n;
  do {
    n = pread(file.fd, record, file.recordSize, offset);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return DosErrorFromErrno(errno);
  return n == file.recordSize ? kDosOk : kDiskReadError;
}

int WriteRecord(RecordFile& file, std::uint32_t recordNo, const void* record) {
  if (!file.IsOpen()) return kFileNotOpen;
  const off_t offset = static_cast<off_t>(recordNo) * file.recordSize;
  ssize_t n;
  do {
    n = pwrite(file.fd, record, file.recordSize, offset);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return DosErrorFromErrno(errno);
  return n == file.recordSize ? kDosOk : kDiskWriteError;
}

int CloseRecordFile(RecordFile& file) {
  if (!file.IsOpen()) return kFileNotOpen;
  const int result = close(file.fd);
  file.fd = -1;
  return result == 0 ? kDosOk : DosErrorFromErrno(errno);
}

TextFile::~TextFile() { Close(); }

int TextFile::Reset(std::string_view dosPath) {
  Close();
  int fd = -1;
  const int error = OpenHost(dosPath, O_RDONLY, fd);
  if (error != kDosOk) return error;
  std::string contents;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int readError = DosErrorFromErrno(errno);
      close(fd);
      return readError;
    }
    if (n == 0) break;
    contents.append(chunk, static_cast<std::size_t>(n));
  }
  fd_ = fd;
  writing_ = false;
  buffer_ = std::move(contents);
  position_ = 0;
  return kDosOk;
}

int TextFile::Rewrite(std::string_view dosPath) {
  Close();
  int fd = -1;
  const int error = OpenHost(dosPath, O_WRONLY | O_CREAT | O_TRUNC, fd);
  if (error != kDosOk) return error;
  fd_ = fd;
  writing_ = true;
  return kDosOk;
}

int TextFile::Close() {
  if (fd_ < 0) return kFileNotOpen;
  const int result = close(fd_);
  fd_ = -1;
  writing_ = false;
  buffer_.clear();
  position_ = 0;
  return result == 0 ? kDosOk : DosErrorFromErrno(errno);
}

int TextFile::Peek() {
  if (fd_ < 0 || writing_ || position_ >= buffer_.size()) return -1;
  const char c = buffer_[position_];
  if (c == kCtrlZ) return -1;  // Ctrl-Z ends the file
  return static_cast<unsigned char>(c);
}

bool TextFile::Eof() { return Peek() < 0; }

std::string TextFile::ReadLine() {
  std::string line;
  int c;
  while ((c = Peek()) >= 0 && c != '\r') {
    line += static_cast<char>(c);
    ++position_;
  }
  if (c == '\r') {
    ++position_;
    if (Peek() == '\n') ++position_;
  }
  return line;
}

std::string TextFile::ReadString(std::size_t maxChars) {
  std::string text;
  int c;
  while (text.size() < maxChars && (c = Peek()) >= 0 && c != '\r') {
    text += static_cast<char>(c);
    ++position_;
  }
  return text;
}

char TextFile::ReadChar() {
  const int c = Peek();
  if (c < 0) return kCtrlZ;
  ++position_;
  return static_cast<char>(c);
}

int TextFile::Write(std::string_view text) {
  if (fd_ < 0) return kFileNotOpen;
  if (!writing_) return kFileNotOpenForOutput;
  return WriteAll(fd_, text);
}

int TextFile::WriteLine(std::string_view text) {
  const int error = Write(text);
  if (error != kDosOk) return error;
  return Write("\r\n");
}

int FindFirst(std::string_view dosPattern, std::uint8_t attributes, SearchRec& rec) {
  rec = SearchRec{};
  std::string pattern(dosPattern);
  std::replace(pattern.begin(), pattern.end(), '\\', '/');
  // The directory part ends at the last separator, or after the drive of "C:*.*".
  std::size_t cut = pattern.find_last_of('/');
  if (cut == std::string::npos && pattern.size() >= 2 && pattern[1] == ':') cut = 1;
  const std::string dirPart = cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
  const std::string namePattern = cut == std::string::npos ? pattern : pattern.substr(cut + 1);

  std::string hostDir = ".";
  if (!dirPart.empty()) {
    const ResolvedPath dir = Resolve(dirPart);
    if (!dir.driveMapped) return kPathNotFound;
    hostDir = dir.host;
  }
  DIR* d = opendir(hostDir.c_str());
  if (d == nullptr) return kPathNotFound;
  while (const dirent* entry = readdir(d)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (MatchDos(namePattern, name)) rec.pending.emplace_back(name);
  }
  closedir(d);
  rec.hostDir = hostDir;
  rec.searchAttributes = attributes;
  return FindNext(rec);
}

int FindNext(SearchRec& rec) {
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

bool RecordFileStillNamed(const RecordFile& file, std::string_view dosPath) {
  if (!file.IsOpen()) return false;
  const ResolvedPath path = Resolve(dosPath);
  if (!path.driveMapped) return false;
  struct stat named {};
  struct stat open {};
  if (stat(path.host.c_str(), &named) != 0 || fstat(file.fd, &open) != 0) return false;
  return named.st_dev == open.st_dev && named.st_ino == open.st_ino && open.st_nlink > 0;
}

bool RecordFileGone(const RecordFile& file) {
  if (!file.IsOpen()) return true;
  const auto gone = [](int e) { return e == EBADF || e == ESTALE || e == ENOTCONN || e == EIO; };
  struct stat st {};
  if (fstat(file.fd, &st) != 0) return gone(errno);
  // A status may come from a cache while the data cannot be read: one byte is read as well.
  char byte = 0;
  ssize_t n;
  do {
    n = pread(file.fd, &byte, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n < 0 && gone(errno);
}

int ExtendRecordFile(RecordFile& file, std::uint32_t count) {
  if (!file.IsOpen()) return kFileNotOpen;
  const off_t length = static_cast<off_t>(count) * file.recordSize;
  struct stat st {};
  if (fstat(file.fd, &st) != 0) return DosErrorFromErrno(errno);
  if (st.st_size >= length) return kDosOk;
  // Growing with ftruncate never writes over bytes: it only adds zeros behind the end.
  int rc;
  do {
    rc = ftruncate(file.fd, length);
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? kDosOk : DosErrorFromErrno(errno);
}

bool FileExistsByName(std::string_view dosPath) {
  std::string path(dosPath);
  std::replace(path.begin(), path.end(), '\\', '/');
  const std::size_t cut = path.find_last_of('/');
  std::string host = path;
  if (cut != std::string::npos) {
    // The directory may be matched without regard to case; the name is taken as written.
    const ResolvedPath dir = Resolve(path.substr(0, cut + 1));
    if (!dir.driveMapped) return false;
    host = Join(dir.host, path.substr(cut + 1));
  }
  struct stat st {};
  return stat(host.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

}  // namespace pc
