#pragma once
// DOS files on the host. DOS paths (backslashes or slashes, a drive letter mapped by
// VOSTREL_DRIVE_X) are mapped onto host paths, each name found without regard to case. Files
// are opened read/write, deny none: no host locks. Errors come back as DOS error numbers.
//
// Every call (opens, reads, writes, closes, directory searches) runs on one worker thread of
// this service, in the order the calls were made. A call that has not finished within
// kFileCallBoundMs gives kDriveNotReady and goes on in the background, so that a stalled network
// share never freezes the caller: writes, creates and closes are still carried out in their
// order (a later write of the same record replaces a queued one), while reads, opens and
// searches that nobody waits for any more are dropped, or undone when they had begun. While a
// call is stuck beyond the bound, new calls do not wait at all.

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
  kInvalidHandle = 6,    // the host no longer knows the open file (EBADF)
  kDriveNotReady = 21,   // the call did not finish within the bound; it goes on in the background
  kGeneralFailure = 31,  // the share failed the call (EIO, ESTALE, ENOTCONN)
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

// True for the errors of a read or write whose open file is gone on the host (6 and 31: a
// share that was reconnected or lost its file handle): the file has to be opened again.
bool IsFileGoneError(int dosError);

inline constexpr int kFileCallBoundMs = 100;

// A file of fixed-size records. On a local disk the page cache is the same for every process,
// and reads and writes go through fd. On a network share (any file system not known to be a
// local disk) reads go past this machine's page cache, so that they see what another machine
// wrote: through directFd where the file system takes it, otherwise after dropping the file's
// cached pages. Writes there go through directFd as well, or are pushed out at once after a
// plain write.
struct RecordFile {
  int fd = -1;        // plain read/write; one pwrite of a whole record works on it at any time
  int directFd = -1;  // on a share: the same file opened with O_DIRECT, or -1
  std::uint16_t recordSize = 0;
  bool onShare = false;
  bool IsOpen() const { return fd >= 0; }
};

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

// A text file read or written line by line. A line ends at CR, LF or CR LF, Ctrl-Z ends the
// file.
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

// Directory search with DOS wildcards (* and ?) in the last component, without regard to case;
// the match never backtracks (its time is the name's length times the pattern's length in
// 64-character words, whatever the pattern). Ordinary files are always
// found; directories and hidden files (host names starting with a dot) only when their
// attribute is asked for.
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
