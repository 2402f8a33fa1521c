#pragma once
// Calls of the file service that their caller does not wait for: a FileCall to look at later,
// or to wait for (FileService::Result, AwaitResult, DropCall).

#include <memory>
#include <string>

#include "pc/dos/dos_error.h"

namespace pc {

// A call that runs while its caller goes on (see FileService::StartReadRecords).
struct FileCallState;
class FileCall {
 public:
  bool Started() const { return state_ != nullptr; }

 private:
  friend class FileService;
  std::shared_ptr<FileCallState> state_;
};

// Where a read that nobody waits for runs: kShown for what the caller shows as soon as it is
// back (the others' lines), kUpkeep for the reads that keep a file in order (a record read back,
// the beats), which run beside the checks of open files and never hold up the shown ones.
enum class ReadLane { kShown, kUpkeep };

// What a finished call gave: its DOS result, and for a read the bytes read.
struct FileCallResult {
  int rc = kDosOk;
  std::string bytes;
};

}  // namespace pc
