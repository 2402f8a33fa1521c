#include "pc/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "pc/cp437.h"
#include "pc/machine.h"

namespace pc {

namespace {

struct EventLogState {
  int node = 1;
  std::string caller;      // code page 437
  bool started = false;    // the start line was written
  std::string firstFault;  // code page 437; empty: none yet
};
EventLogState eventLog;

bool SameFile(int a, int b) {
  struct stat sa {};
  struct stat sb {};
  if (a < 0 || b < 0 || fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Standard error is the caller's line or the sysop's mirrored terminal: a log line there would
// land in the middle of someone's screen.
bool StandardErrorTaken(const Machine& machine) {
  if (SameFile(STDERR_FILENO, machine.consoleFd)) return true;
  for (const auto& line : machine.lines) {
    if (line && SameFile(STDERR_FILENO, line->WaitFd())) return true;
  }
  if (machine.lineOnStandardStreams &&
      (SameFile(STDERR_FILENO, STDIN_FILENO) || SameFile(STDERR_FILENO, STDOUT_FILENO))) {
    return true;
  }
  return false;
}

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Emit(std::string_view textCp437) {
  const Machine& machine = CurrentMachine();
  if (!machine.eventLog) return;
  const std::string line = LogLine(static_cast<long long>(std::time(nullptr)), textCp437) + "\n";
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
  if (!StandardErrorTaken(machine)) WriteAll(STDERR_FILENO, line);
}

}  // namespace

void SetLogSubject(int node, std::string_view callerCp437) {
  eventLog.node = node;
  eventLog.caller = std::string(callerCp437);
}

std::string LogLine(long long unixSeconds, std::string_view textCp437) {
  const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&seconds, &local);
  char stamp[32] = {};
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
  const std::string caller =
      eventLog.caller.empty() ? std::string("caller not known yet") : Cp437ToUtf8(eventLog.caller);
  // A log line stays one line whatever the text holds.
  std::string text = Cp437ToUtf8(textCp437);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return std::string(stamp) + " node " + std::to_string(eventLog.node) + ", " + caller + ": " +
         text;
}

void LogEvent(std::string_view textCp437) { Emit(textCp437); }

void LogFault(std::string_view textCp437) {
  if (eventLog.firstFault.empty()) eventLog.firstFault = std::string(textCp437);
  Emit(textCp437);
}

void LogRunStart(std::string_view lineCp437) {
  eventLog.started = true;
  Emit("start: " + std::string(lineCp437));
}

void LogRunEnd(int exitCode) {
  std::string reason = eventLog.firstFault;
  if (reason.empty()) {
    if (exitCode == 255) {
      reason = "stopped by Ctrl-Break or a signal";
    } else if (eventLog.started) {
      reason = "the caller left the chat";
    } else {
      reason = "ended before the door started";
    }
  }
  Emit("end: " + reason + " (exit code " + std::to_string(exitCode) + ")");
}

void ResetEventLog() { eventLog = {}; }

}  // namespace pc
