#pragma once
// A file that never answers, standing for one on a share that has stopped: a FIFO, whose open
// for reading or writing blocks the file service's worker until the other end comes. The
// destructor lets a blocked open go on and removes the FIFO, so the worker is free again for the
// next test.

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>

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

  // A reader is in the file's open (or has it open): a call has begun on it. Asking lets such a
  // reader in, which then finds the end of the file.
  bool ReaderCame() const {
    const int writer = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) return false;
    close(writer);
    return true;
  }

  // The share answers a reader: one blocked in its open (or coming within the bound) is let in
  // and reads bytes, then the end of the file. False when no reader came.
  bool GiveRead(std::string_view bytes, std::chrono::milliseconds bound) const {
    const auto end = std::chrono::steady_clock::now() + bound;
    for (;;) {
      // Without a reader there, a writer that does not wait is refused.
      const int writer = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) {
        const bool whole = write(writer, bytes.data(), bytes.size()) ==
                           static_cast<ssize_t>(bytes.size());
        close(writer);
        return whole;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // The share answers a writer: one blocked in its open (or coming within the bound) is let in,
  // and what it writes until it closes is given back.
  std::string TakeWrite(std::chrono::milliseconds bound) const {
    const int reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reader < 0) return {};
    std::string written;
    const auto end = std::chrono::steady_clock::now() + bound;
    bool writerCame = false;
    while (std::chrono::steady_clock::now() < end) {
      // Before a writer has come, the FIFO reads as empty rather than at its end.
      pollfd fd{reader, POLLIN, 0};
      if (poll(&fd, 1, 10) <= 0) continue;
      char chunk[512];
      const ssize_t n = read(reader, chunk, sizeof chunk);
      if (n > 0) {
        written.append(chunk, static_cast<std::size_t>(n));
        writerCame = true;
      } else if (n == 0 && (writerCame || (fd.revents & POLLHUP) != 0)) {
        break;  // the writer closed
      }
    }
    close(reader);
    return written;
  }

 private:
  std::string path_;
  bool made_ = false;
};

}  // namespace support
