#include "pc/host/host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>

namespace pc {
namespace {

constexpr std::size_t kHostNameChars = 24;

// The first bytes of a file (up to N), or nothing when it cannot be read.
template <std::size_t N = 128>
std::string ReadSmallFile(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[N];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  close(fd);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::string ReadLink(const char* path) {
  char buffer[128];
  const ssize_t n = readlink(path, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

std::uint64_t Fnv1a(const std::string& text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// /proc/PID/stat holds far less than this: the command name is cut to 15 bytes.
constexpr std::size_t kStatBytes = 1024;

bool ValidPid(std::uint32_t pid) {
  // Zero and values that do not fit a pid_t would name process groups, not a process.
  return pid != 0 && pid <= static_cast<std::uint32_t>(INT32_MAX);
}

std::string StatText(std::uint32_t pid) {
  return ReadSmallFile<kStatBytes>(("/proc/" + std::to_string(pid) + "/stat").c_str());
}

// This process's stat, when /proc is this pid namespace's: as mounted it may be another's (a
// namespace entered without a /proc of its own), and then its entries name other processes and
// its own entry does not give this process's id.
std::optional<ProcessStat> OwnStat() {
  const std::optional<ProcessStat> own =
      ParseProcessStat(ReadSmallFile<kStatBytes>("/proc/self/stat"));
  if (!own || own->pid != HostProcessId()) return std::nullopt;
  return own;
}

}  // namespace

std::optional<ProcessStat> ParseProcessStat(std::string_view text) {
  // "PID (COMMAND) STATE PPID ...": the command may hold blanks and parentheses of its own,
  // so the fields after it begin after the last ')'.
  const std::size_t open = text.find(" (");
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  ProcessStat stat;
  const std::string_view pidText = text.substr(0, open);
  auto [pidEnd, pidError] =
      std::from_chars(pidText.data(), pidText.data() + pidText.size(), stat.pid);
  if (pidError != std::errc{} || pidEnd != pidText.data() + pidText.size()) return std::nullopt;
  // Field 3 (the state) is the first after the command, field 22 (the start time) the 20th.
  constexpr int kStartTimeField = 20;
  std::string_view rest = text.substr(close + 1);
  for (int field = 1; field <= kStartTimeField; ++field) {
    const std::size_t begin = rest.find_first_not_of(' ');
    if (begin == std::string_view::npos) return std::nullopt;
    rest = rest.substr(begin);
    const std::size_t end = std::min(rest.find(' '), rest.size());
    const std::string_view value = rest.substr(0, end);
    if (field == 1) {
      if (value.size() != 1) return std::nullopt;
      stat.state = value[0];
    }
    if (field == kStartTimeField) {
      auto [last, error] =
          std::from_chars(value.data(), value.data() + value.size(), stat.startTicks);
      if (error != std::errc{} || last != value.data() + value.size()) return std::nullopt;
    }
    rest = rest.substr(end);
  }
  return stat;
}

std::uint32_t HostProcessId() { return static_cast<std::uint32_t>(getpid()); }

std::string HostMachineName() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::string name(host);
  if (name.size() > kHostNameChars) name.resize(kHostNameChars);
  // Containers may share a host name while their process ids are apart; a machine restarted
  // keeps its name but not its processes. Where these are not known, the host name alone.
  const std::string space =
      ReadSmallFile("/proc/sys/kernel/random/boot_id") + ReadLink("/proc/self/ns/pid");
  char digest[17];
  std::snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(Fnv1a(space)));
  return name + ":" + digest;
}

std::uint64_t HostProcessStartTicks() {
  const std::optional<ProcessStat> own = OwnStat();
  return own ? own->startTicks : 0;
}

bool HostProcessRunning(std::uint32_t pid, std::uint64_t startTicks) {
  if (!ValidPid(pid)) return false;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // The process table knows the id; what /proc tells of it decides only where it can be read
  // and belongs to this namespace. A process that cannot be judged counts as running.
  if (!OwnStat()) return true;
  const std::optional<ProcessStat> stat = ParseProcessStat(StatText(pid));
  if (!stat || stat->pid != pid) return true;
  if (stat->state == 'Z' || stat->state == 'X') return false;
  return startTicks == 0 || stat->startTicks == startTicks;
}

}  // namespace pc
