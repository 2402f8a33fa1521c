/*
 * Turns run events into stamped UTF-8 lines and writes them to a log file or standard error. The
 * other logging calls go through Event, which formats with Line and writes with WriteAll. Fault
 * and Stopped also keep their first text, which RunEnd reads, so RunEnd belongs after them.
 */
#include "pc/event_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "pc/cp437.h"

namespace pc {

namespace {

void WriteAll(int fd, std::string_view text) {
  // A short write goes on with the remaining bytes; an error other than EINTR drops them without
  // telling the caller.
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void EventLog::SetSubject(int node, std::string_view callerCp437) {
  node_ = node;
  caller_ = std::string(callerCp437);
}

std::string EventLog::Line(long long unixSeconds, std::string_view textCp437) const {
  const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  const std::string caller =
      caller_.empty() ? std::string("caller not known yet") : Cp437ToUtf8(caller_);
  // A log line stays one line whatever the text holds.
  std::string text = Cp437ToUtf8(textCp437);
  for (char& c : text) {
    // Without the cast, a signed char would make UTF-8 bytes from 0x80 up negative and blank them
    // too.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return std::string(stamp) + " node " + std::to_string(node_) + ", " + caller + ": " + text;
}

void EventLog::Event(std::string_view textCp437) const {
  if (!enabled) return;
  // The newline is added after Line, which would turn it into a space.
  const std::string line = Line(static_cast<long long>(std::time(nullptr)), textCp437) + "\n";
  const char* path = std::getenv("VOSTREL_LOG");
  if (path != nullptr && *path != '\0') {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      // One write per line: lines of several nodes sharing the file never interleave.
      WriteAll(fd, line);
      close(fd);
      return;
    }
  }
  // Also reached when the file cannot be opened; with no callback set, standard error counts as
  // free.
  if (!standardErrorTaken || !standardErrorTaken()) WriteAll(STDERR_FILENO, line);
}

void EventLog::Fault(std::string_view textCp437) {
  // Kept even while the log is disabled, since only Event checks that.
  if (firstFault_.empty()) firstFault_ = std::string(textCp437);
  Event(textCp437);
}

void EventLog::Stopped(std::string_view textCp437) {
  if (firstStop_.empty()) firstStop_ = std::string(textCp437);
  Event(textCp437);
}

void EventLog::RunStart(std::string_view lineCp437) {
  started_ = true;
  Event("start: " + std::string(lineCp437));
}

void EventLog::RunEnd(int exitCode) const {
  // A fault the run went on after (a FOSSIL warning, say) is not why it ended.
  std::string reason = firstStop_.empty() ? firstFault_ : firstStop_;
  // With no stop or fault kept, 255 is tested before started_; a started run ending with 0 gives
  // "the caller left the chat".
  if (reason.empty()) {
    if (exitCode == 255) {
      reason = "stopped by Ctrl-Break or a signal";
    } else if (started_) {
      reason = "the caller left the chat";
    } else {
      reason = "ended before the door started";
    }
  }
  Event("end: " + reason + " (exit code " + std::to_string(exitCode) + ")");
}

}  // namespace pc
