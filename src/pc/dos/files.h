#pragma once
// DOS files on the host. DOS paths (backslashes or slashes, a drive letter mapped by
// VOSTREL_DRIVE_X) are mapped onto host paths, each name found without regard to case. Files
// are opened read/write, deny none: no host locks. Errors come back as DOS error numbers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

enum DosError : int {
  kDosOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,
  kFileExists = 80,
  kDiskReadError = 100,   // a read past the end of the file
  kDiskWriteError = 101,  // a write that did not go out whole (disk full)
  kFileNotOpen = 103,
  kFileNotOpenForInput = 104,
  kFileNotOpenForOutput = 105,
  kInvalidNumericFormat = 106,
};

// The host path for a DOS path: drive letters through VOSTREL_DRIVE_X, each existing
// component matched without regard to case, missing ones kept as written.
std::string HostPath(std::string_view dosPath);

// The DOS error number for a host errno.
int DosErrorFromErrno(int hostErrno);

struct RecordFile {
  int fd = -1;
  std::uint16_t recordSize = 0;
  bool IsOpen() const { return fd >= 0; }
};

// Opens an existing file read/write, deny none.
int OpenRecordFile(RecordFile& file, std::string_view dosPath, std::uint16_t recordSize);
// Creates the file holding count records at once, unless it exists (then kFileExists and
// nothing is written); the file stays open read/write.
int CreateRecordFileWith(RecordFile& file, std::string_view dosPath, std::uint16_t recordSize,
                         const void* records, std::uint32_t count);
// One pread of recordSize bytes at recordNo × recordSize; a short read is kDiskReadError and
// leaves the bytes it read in the record.
int ReadRecord(RecordFile& file, std::uint32_t recordNo, void* record);
// One pwrite of recordSize bytes.
int WriteRecord(RecordFile& file, std::uint32_t recordNo, const void* record);
int CloseRecordFile(RecordFile& file);

// A text file read or written line by line. A line ends at CR, an LF right after it is
// skipped, Ctrl-Z ends the file; a line feed alone is an ordinary character.
class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();

  int Reset(std::string_view dosPath);    // open for reading
  int Rewrite(std::string_view dosPath);  // create (or replace) for writing
  int Close();
  bool IsOpen() const { return fd_ >= 0; }

  // True when no character is left (end of file or a Ctrl-Z).
  bool Eof();
  // Reads the rest of the line and steps past its end; a missing line reads as empty.
  std::string ReadLine();
  // Reads up to maxChars characters, stopping before a CR or the end of the file.
  std::string ReadString(std::size_t maxChars);
  // Reads one character; at the end of the file it gives Ctrl-Z (26).
  char ReadChar();

  int Write(std::string_view text);
  int WriteLine(std::string_view text);  // text followed by CR LF

 private:
  int Peek();  // next byte, or -1 at the end
  int fd_ = -1;
  bool writing_ = false;
  std::string buffer_;
  std::size_t position_ = 0;
};

// Directory search with DOS wildcards (* and ?) in the last component, without regard to case.
// Ordinary files are always found; directories and hidden files (host names starting with a
// dot) only when their attribute is asked for.
enum FileAttribute : std::uint8_t {
  kReadOnly = 0x01,
  kHidden = 0x02,
  kSysFile = 0x04,
  kVolumeId = 0x08,
  kDirectory = 0x10,
  kArchive = 0x20,
  kAnyFile = 0x3F,
};

struct SearchRec {
  std::string name;  // the name as it is on disk
  std::uint8_t attributes = 0;
  std::uint32_t size = 0;
  // Search state.
  std::vector<std::string> pending;
  std::string hostDir;
  std::uint8_t searchAttributes = 0;  // the filter FindFirst was given
};

// 0 and the first match, or 18 (no more files) / 3 (path not found).
int FindFirst(std::string_view dosPattern, std::uint8_t attributes, SearchRec& rec);
int FindNext(SearchRec& rec);

inline constexpr int kNoMoreFiles = 18;

// Checks on an open record file that other processes, or a network share, may delete, replace
// or lose while it is open.

// True while dosPath still names the open file: the path exists and is the same file (device
// and inode) as the descriptor, and that file has not been deleted.
bool RecordFileStillNamed(const RecordFile& file, std::string_view dosPath);
// True when the open file can no longer be reached: the file is not open, its descriptor is
// invalid, or the file system reports the file stale, disconnected or failing.
bool RecordFileGone(const RecordFile& file);
// Brings a shorter file to count records with zero bytes at its end; the bytes that are there
// stay as they are. A file of that length or longer is left alone.
int ExtendRecordFile(RecordFile& file, std::uint32_t count);
// True for an ordinary file (not a directory) at the path, its last component looked up by
// that name alone: no directory listing is read for it, so a listing that a network share
// keeps cached can neither hide the file nor show one that is gone.
bool FileExistsByName(std::string_view dosPath);

}  // namespace pc
