#pragma once
// Record files: files of fixed-size records, opened read/write, deny none (no host locks).
// FileService runs their calls.

#include <cstdint>

namespace pc {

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

}  // namespace pc
