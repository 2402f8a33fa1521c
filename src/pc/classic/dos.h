#pragma once
// The classic DOS unit on the current machine: the time of day, the software interrupts the
// door calls (10h video, 11h equipment, 14h serial), the line a BBS hands over, and the DOS
// file calls, which the machine's file service runs (pc/dos/files.h: the types, the paths, the
// error numbers, the time bound).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/devices/clock.h"
#include "pc/dos/files.h"
#include "pc/handed_over_line.h"
#include "pc/registers.h"

namespace pc {

TimeOfDay GetTime();
// Milliseconds on the machine's clock, which never steps: for intervals and due times.
std::uint64_t ClockMs();

// BIOS: Int10 AH=01h cursor shape, 02h/03h cursor position, 0Fh mode, 12h BL=10h EGA
// information, AX=1130h character generator information.
void Int10(Registers& r);
void Int11(Registers& r);  // equipment list: colour 80 × 25 initial video mode
// The FOSSIL driver (when VOSTREL_FOSSIL=1) or the BIOS serial service.
void Int14(Registers& r);

// Puts the handed-over line behind COM port n of the current machine. A port that has a line
// already (from VOSTREL_COMn) keeps it: PortTaken. The descriptor is never closed, so the BBS
// takes the caller back after the run. Failed, with one line in error, when the descriptor is
// not open or not of that kind.
AttachResult AttachHandedOverLine(int port, HandedOverLine kind, int handle, std::string& error);
// Puts the caller's line of the command line (--line) behind COM port n of the current
// machine, the port the drop file names; nothing without such a line.
void MoveCallerLine(int port);
// What stands behind COM port n of the current machine, in words; empty for no line.
std::string PortLineName(int port);
// True while COM port n's line of the current machine waits for its caller to come; its
// device, for the sysop (see Machine::PortAwaitsCaller, PortDeviceName).
bool PortAwaitsCaller(int port);
std::string PortDeviceName(int port);
// Locks COM port n of the current machine at a rate, as a BBS set-up does for a line without a
// rate of its own (see Machine::LockPortSpeed).
void LockPortSpeed(int port, std::uint32_t bps);
// The rate COM port n of the current machine runs at (see Machine::PortSpeedBps).
std::uint32_t PortSpeedBps(int port);

// Record files (see FileService for each call).
int OpenRecordFile(RecordFile& file, std::string_view dosPath, std::uint16_t recordSize);
int CreateRecordFileWith(RecordFile& file, std::string_view dosPath, std::uint16_t recordSize,
                         const void* records, std::uint32_t count);
int ReadRecord(RecordFile& file, std::uint32_t recordNo, void* record);
int WriteRecord(RecordFile& file, std::uint32_t recordNo, const void* record);
int CloseRecordFile(RecordFile& file);
bool RecordFileGone(const RecordFile& file);
int ExtendRecordFile(RecordFile& file, std::uint32_t count);
// The watch on one open record file of the current machine (Machine::WatchFile): on a local
// disk a change another process makes to it (or this one) ends the machine's sleeps whose wake
// asks RecordFileChanged, as soon as it has landed. WatchRecordFile watches the file in place of
// the one watched before; false, with nothing watched, for a file on a share, one not open, or
// one the host cannot watch: a reader of it then looks at it at its own pace.
bool WatchRecordFile(const RecordFile& file);
bool RecordFileWatched();
// A change seen since the last TakeRecordFileChange.
bool RecordFileChanged();
void TakeRecordFileChange();
// Calls the caller does not wait for, their results, and the share's state.
FileCall StartOpenRecordFile(std::string_view dosPath, std::uint16_t recordSize, bool onShare);
std::optional<int> FinishOpen(FileCall& call, RecordFile& file);
FileCall StartReadRecords(const RecordFile& file, std::uint32_t firstRecord, std::uint32_t count,
                          ReadLane lane = ReadLane::kShown);
FileCall QueueWriteRecord(const RecordFile& file, std::uint32_t recordNo, const void* record);
FileCall StartRecordFileCheck(const RecordFile& file, std::string_view dosPath,
                              std::uint32_t minRecords, std::uint32_t recordNo);
std::optional<FileCallResult> CallResult(const FileCall& call);
std::optional<FileCallResult> AwaitCallResult(const FileCall& call);
void DropCall(FileCall& call);
std::uint64_t ShareSilentMs();
std::uint64_t ShareSilentBoundMs();
std::size_t FinishWrites(std::uint64_t boundMs);
FileCall StartWriteTextFile(std::string_view dosDirectory, const std::vector<std::string>& names,
                            std::string text);
std::vector<FileCall> StartReadTextFiles(std::string_view dosDirectory,
                                         const std::vector<std::vector<std::string>>& files);
// While it lives, the file calls of the current machine that are waited for give up ms after
// it was made, all of them together (see FileService::CapWaits).
class ShortFileWaits {
 public:
  explicit ShortFileWaits(std::uint64_t ms);
  ~ShortFileWaits();
  ShortFileWaits(const ShortFileWaits&) = delete;
  ShortFileWaits& operator=(const ShortFileWaits&) = delete;

 private:
  std::uint64_t before_;
};

// Directory search and a lookup by name alone.
int FindFirst(std::string_view dosPattern, std::uint8_t attributes, SearchRec& rec);
int FindNext(SearchRec& rec);
bool FileExistsByName(std::string_view dosPath);
PathKind KindOfPath(std::string_view dosPath);
// A call's DOS error on the path with the cause the host shows (see FileService::ErrorText).
std::string FileErrorText(std::string_view dosPath, int dosError, FileAccess access);

// A text file read line by line. A line ends at CR, LF or CR LF, Ctrl-Z ends the
// file; a UTF-8 byte-order mark at its start is skipped.
class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();

  int Reset(std::string_view dosPath);  // open for reading
  // Open for reading, the last component by that name alone (FileService::TextName::kAsWritten).
  int ResetByName(std::string_view dosPath);
  // Reads the contents of a file read whole by a call of its own (StartReadTextFiles), as Reset
  // reads a file's; nothing stays open.
  void ResetFromContents(std::string contents);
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

 private:
  int Open(std::string_view dosPath, FileService::TextName nameRule);
  void TakeContents(std::string contents);  // the contents read, a byte-order mark skipped
  int Peek();                               // next byte, or -1 at the end
  int fd_ = -1;
  std::string buffer_;
  std::size_t position_ = 0;
};

}  // namespace pc
