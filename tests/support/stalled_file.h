#pragma once
// A file that never answers, standing for one on a share that has stopped: a FIFO, whose open
// for reading blocks the file service's worker until a writer comes. The destructor lets the
// blocked open go on and removes the FIFO, so the worker is free again for the next test.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace support {

class StalledFile {
 public:
  explicit StalledFile(std::string path) : path_(std::move(path)) {
    made_ = mkfifo(path_.c_str(), 0600) == 0;
  }
  ~StalledFile() {
    // A reader blocked in its open lets a non-blocking writer in; without one this fails.
    const int writer = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
    unlink(path_.c_str());
  }
  StalledFile(const StalledFile&) = delete;
  StalledFile& operator=(const StalledFile&) = delete;

  bool Made() const { return made_; }

 private:
  std::string path_;
  bool made_ = false;
};

}  // namespace support
