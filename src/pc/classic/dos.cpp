/*
 * Forwards the classic DOS calls to the current machine and reads text files out of memory. The
 * free functions keep no state: each looks up CurrentMachine() when it is called and passes its
 * arguments on, file calls to the machine's FileService, the others to its clock, console, ports
 * or file watch. TextFile holds the logic: opening one fills buffer_ and sets position_, and the
 * reading methods then work on that buffer through Peek without another file call. Closing drops
 * the buffer and hands the descriptor back to the FileService.
 */
#include "pc/classic/dos.h"

#include <string_view>
#include <utility>

#include "pc/machine.h"

namespace pc {

namespace {

constexpr char kCtrlZ = 26;
// Editors on Linux may start a UTF-8 file with a byte-order mark; it is no part of line 1.
constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Looked up anew on each call, so a change of the current machine takes effect with the next call.
FileService& Files() { return CurrentMachine().files; }

}  // namespace

TimeOfDay GetTime() { return CurrentMachine().clock.TimeOfDayNow(); }

std::uint64_t ClockMs() { return CurrentMachine().clock.NowMs(); }

void Int10(Registers& r) { CurrentMachine().console.Int10(r); }
void Int11(Registers& r) { CurrentMachine().console.Int11(r); }
void Int14(Registers& r) { CurrentMachine().Int14(r); }

AttachResult AttachHandedOverLine(int port, HandedOverLine kind, int handle, std::string& error) {
  return CurrentMachine().AttachHandedOverLine(port, kind, handle, error);
}

void MoveCallerLine(int port) { CurrentMachine().MoveCallerLine(port); }

std::string PortLineName(int port) { return CurrentMachine().PortLineName(port); }
bool PortAwaitsCaller(int port) { return CurrentMachine().PortAwaitsCaller(port); }
std::string PortDeviceName(int port) { return CurrentMachine().PortDeviceName(port); }

void LockPortSpeed(int port, std::uint32_t bps) { CurrentMachine().LockPortSpeed(port, bps); }

std::uint32_t PortSpeedBps(int port) { return CurrentMachine().PortSpeedBps(port); }

int OpenRecordFile(RecordFile& file, std::string_view dosPath, std::uint16_t recordSize) {
  return Files().OpenRecordFile(file, dosPath, recordSize);
}

int CreateRecordFileWith(RecordFile& file, std::string_view dosPath, std::uint16_t recordSize,
                         const void* records, std::uint32_t count) {
  return Files().CreateRecordFileWith(file, dosPath, recordSize, records, count);
}

int ReadRecord(RecordFile& file, std::uint32_t recordNo, void* record) {
  return Files().ReadRecord(file, recordNo, record);
}

int WriteRecord(RecordFile& file, std::uint32_t recordNo, const void* record) {
  return Files().WriteRecord(file, recordNo, record);
}

int CloseRecordFile(RecordFile& file) { return Files().CloseRecordFile(file); }

bool RecordFileGone(const RecordFile& file) { return Files().RecordFileGone(file); }

int ExtendRecordFile(RecordFile& file, std::uint32_t count) {
  return Files().ExtendRecordFile(file, count);
}

bool WatchRecordFile(const RecordFile& file) { return CurrentMachine().WatchFile(file); }
bool RecordFileWatched() { return CurrentMachine().FileWatched(); }
bool RecordFileChanged() { return CurrentMachine().FileChangeSeen(); }
void TakeRecordFileChange() { CurrentMachine().TakeFileChange(); }

FileCall StartOpenRecordFile(std::string_view dosPath, std::uint16_t recordSize, bool onShare) {
  return Files().StartOpenRecordFile(dosPath, recordSize, onShare);
}

std::optional<int> FinishOpen(FileCall& call, RecordFile& file) {
  return Files().FinishOpen(call, file);
}

FileCall StartReadRecords(const RecordFile& file, std::uint32_t firstRecord, std::uint32_t count,
                          ReadLane lane) {
  return Files().StartReadRecords(file, firstRecord, count, lane);
}

FileCall QueueWriteRecord(const RecordFile& file, std::uint32_t recordNo, const void* record) {
  return Files().QueueWriteRecord(file, recordNo, record);
}

FileCall StartRecordFileCheck(const RecordFile& file, std::string_view dosPath,
                              std::uint32_t minRecords, std::uint32_t recordNo) {
  return Files().StartRecordFileCheck(file, dosPath, minRecords, recordNo);
}

std::optional<FileCallResult> CallResult(const FileCall& call) { return Files().Result(call); }

std::optional<FileCallResult> AwaitCallResult(const FileCall& call) {
  return Files().AwaitResult(call);
}

void DropCall(FileCall& call) { Files().DropCall(call); }

std::uint64_t ShareSilentMs() { return Files().SilentMs(); }

std::uint64_t ShareSilentBoundMs() { return Files().SilentBoundMs(); }

std::size_t FinishWrites(std::uint64_t boundMs) { return Files().FinishWrites(boundMs); }

FileCall StartWriteTextFile(std::string_view dosDirectory, const std::vector<std::string>& names,
                            std::string text) {
  return Files().StartWriteTextFile(dosDirectory, names, std::move(text));
}

std::vector<FileCall> StartReadTextFiles(std::string_view dosDirectory,
                                         const std::vector<std::vector<std::string>>& files) {
  return Files().StartReadTextFiles(dosDirectory, files);
}

// CapWaits returns what RestoreWaits needs to undo this cap. Objects that overlap must therefore
// end in reverse order, as nested scopes do, and the same machine must be current at both ends.
ShortFileWaits::ShortFileWaits(std::uint64_t ms) : before_(Files().CapWaits(ms)) {}

ShortFileWaits::~ShortFileWaits() { Files().RestoreWaits(before_); }

int FindFirst(std::string_view dosPattern, std::uint8_t attributes, SearchRec& rec) {
  return Files().FindFirst(dosPattern, attributes, rec);
}

int FindNext(SearchRec& rec) { return Files().FindNext(rec); }

bool FileExistsByName(std::string_view dosPath) { return Files().FileExistsByName(dosPath); }

PathKind KindOfPath(std::string_view dosPath) { return Files().KindOfPath(dosPath); }

std::string FileErrorText(std::string_view dosPath, int dosError, FileAccess access) {
  return Files().ErrorText(dosPath, dosError, access);
}

// The result of Close is lost here; a caller that needs the DOS error calls Close itself first.
TextFile::~TextFile() { Close(); }

int TextFile::Reset(std::string_view dosPath) {
  return Open(dosPath, FileService::TextName::kAnyCase);
}

int TextFile::ResetByName(std::string_view dosPath) {
  return Open(dosPath, FileService::TextName::kAsWritten);
}

int TextFile::Open(std::string_view dosPath, FileService::TextName nameRule) {
  // Whatever was held goes before the new file is tried, so a failed open leaves the object closed
  // and empty: IsOpen is false and Eof is true.
  Close();
  int fd = -1;
  std::string contents;
  const int rc = Files().ResetText(dosPath, fd, contents, nameRule);
  if (rc != kDosOk) return rc;
  fd_ = fd;
  TakeContents(std::move(contents));
  return kDosOk;
}

// No descriptor is involved: fd_ stays -1, so IsOpen is false while the text can still be read.
// Eof tells whether anything is left.
void TextFile::ResetFromContents(std::string contents) {
  Close();
  TakeContents(std::move(contents));
}

void TextFile::TakeContents(std::string contents) {
  buffer_ = std::move(contents);
  // Only a mark at the very start is skipped: the three bytes EF BB BF make reading begin at
  // position 3, any other text at 0.
  position_ = buffer_.starts_with(kUtf8ByteOrderMark) ? kUtf8ByteOrderMark.size() : 0;
}

int TextFile::Close() {
  // The buffer is cleared before the descriptor is looked at, because text from ResetFromContents
  // has none: Close then returns kFileNotOpen but has still dropped the text.
  buffer_.clear();
  position_ = 0;
  if (fd_ < 0) return kFileNotOpen;
  const int fd = fd_;
  // Cleared before the call, so even when CloseText reports an error, a second Close or the
  // destructor does not close the same descriptor again.
  fd_ = -1;
  return Files().CloseText(fd);
}

int TextFile::Peek() {
  if (position_ >= buffer_.size()) return -1;
  const char c = buffer_[position_];
  // The position stays on the Ctrl-Z, so every later read meets the end again, even with bytes
  // behind it.
  if (c == kCtrlZ) return -1;  // Ctrl-Z ends the file
  // Without the cast a byte of 80h or above could come out negative where char is signed, and FFh
  // would look like the end, -1.
  return static_cast<unsigned char>(c);
}

bool TextFile::Eof() { return Peek() < 0; }

std::string TextFile::ReadLine() {
  // CR, LF and CR LF each end a line: files written on Linux end their lines with LF alone.
  std::string line;
  int c;
  // Peek gives -1 at the end of the file, so a last line without a line end is still returned
  // whole.
  while ((c = Peek()) >= 0 && c != '\r' && c != '\n') {
    line += static_cast<char>(c);
    ++position_;
  }
  if (c == '\r') {
    ++position_;
    // An LF right after the CR belongs to the same line end. "A", CR, LF, "B" reads as "A" and
    // then "B"; without this step an empty line would come between them.
    if (Peek() == '\n') ++position_;
  } else if (c == '\n') {
    ++position_;
  }
  return line;
}

std::string TextFile::ReadString(std::size_t maxChars) {
  std::string text;
  int c;
  // The size is tested first, so a maxChars of 0 takes nothing. The CR stays in the buffer for
  // ReadLine: from "12345" and CR, ReadString(3) gives "123" and the next ReadLine gives "45".
  while (text.size() < maxChars && (c = Peek()) >= 0 && c != '\r') {
    text += static_cast<char>(c);
    ++position_;
  }
  return text;
}

char TextFile::ReadChar() {
  const int c = Peek();
  // Nothing is stepped over here, so repeated calls at the end keep giving Ctrl-Z.
  if (c < 0) return kCtrlZ;
  ++position_;
  return static_cast<char>(c);
}

}  // namespace pc
