#pragma once
// The host calls that the file service's work is made of, each step counted as an answer of the
// share (share_answers.h), errors as DOS error numbers.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/dos/record_files.h"

namespace pc {

// The DOS error for a failed open or create of host: a missing file is 2, a missing directory
// on the way to it 3.
int OpenError(const std::string& host, int hostErrno);

// Opens host (never a directory: that is access denied); the status of the file opened comes
// with it (on a share from the attributes the open's lookup brought, no round trip of its own).
int OpenHost(const std::string& host, int flags, int& fd, struct stat* opened = nullptr);

// Writes all of data; kDiskWriteError when the disk takes less.
int WriteAll(int fd, std::string_view data);

// pread, tried again when a signal cuts it short.
ssize_t RetriedPread(int fd, void* out, std::size_t size, off_t offset);

// Closes the descriptors of a record file that are open.
void CloseDescriptors(const RecordFile& file);

inline off_t RecordOffset(const RecordFile& file, std::uint32_t recordNo) {
  return static_cast<off_t>(recordNo) * file.recordSize;
}

}  // namespace pc
