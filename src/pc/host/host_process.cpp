#include "pc/host/host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace pc {
namespace {

constexpr std::size_t kHostNameChars = 24;

// The first bytes of a file, or nothing when it cannot be read.
std::string ReadSmallFile(const char* path) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[128];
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

}  // namespace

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

bool HostProcessRunning(std::uint32_t pid) {
  // Zero and values that do not fit a pid_t would name process groups, not a process.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return false;
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace pc
