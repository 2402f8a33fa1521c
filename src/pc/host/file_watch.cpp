#include "pc/host/file_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace pc {

namespace {

// A write or a cut (IN_MODIFY); a name taken away (the link count, IN_ATTRIB: deleted, or
// another file renamed over it); the file renamed (IN_MOVE_SELF) or gone (IN_DELETE_SELF).
constexpr std::uint32_t kWatchedEvents = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

}  // namespace

FileWatch::~FileWatch() {
  if (inotify_ >= 0) close(inotify_);
}

bool FileWatch::Watch(int fd) {
  Stop();
  if (fd < 0) return false;
  if (inotify_ < 0) inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_ < 0) return false;
  // The descriptor's link in /proc names the open file itself, also once its name is gone.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  watch_ = inotify_add_watch(inotify_, path.c_str(), kWatchedEvents);
  return watch_ >= 0;
}

void FileWatch::Stop() {
  if (watch_ >= 0) inotify_rm_watch(inotify_, watch_);
  watch_ = -1;
}

void FileWatch::TakeEvents() {
  if (inotify_ < 0) return;
  alignas(inotify_event) char buffer[4096];
  // A read that leaves room for another event took everything there was; one that came later
  // keeps the descriptor readable for the next look.
  constexpr std::size_t kLongestEvent = sizeof(inotify_event) + NAME_MAX + 1;
  for (std::size_t got = sizeof buffer; got > sizeof buffer - kLongestEvent;) {
    const ssize_t n = read(inotify_, buffer, sizeof buffer);
    if (n <= 0) return;  // nothing more (EAGAIN), or an interrupted read the next look redoes
    got = static_cast<std::size_t>(n);
    for (std::size_t at = 0; at + sizeof(inotify_event) <= got;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      at += sizeof event + event.len;
      // A watch ended before (the file watched before this one) says nothing of this file.
      if ((event.mask & IN_IGNORED) != 0 && event.wd != watch_) continue;
      if ((event.mask & IN_IGNORED) != 0) watch_ = -1;
      // Events lost to a full queue (IN_Q_OVERFLOW) may have been changes.
      changeSeen_ = true;
    }
  }
}

}  // namespace pc
