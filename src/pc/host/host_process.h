#pragma once
// The host's processes, for programs that share files with other instances of themselves: this
// process's id, a name for the machine it runs on, and whether a process of that machine
// still runs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

std::uint32_t HostProcessId();
// A name that tells this machine, and its process-id space, from others that share a
// directory with it: the host name and a digest of the boot and the pid namespace.
std::string HostMachineName();
// This process's start, in clock ticks since the boot (field 22 of /proc/PID/stat); 0 where
// it cannot be read.
std::uint64_t HostProcessStartTicks();
// True while the process runs on this machine (or exists, but belongs to another user). A
// zombie has ended; so has a process that started at another time than startTicks, unless
// startTicks is 0 (not known), for its id now names another process.
bool HostProcessRunning(std::uint32_t pid, std::uint64_t startTicks);

// What /proc/PID/stat tells of a process, as far as its owner's liveness needs it.
struct ProcessStat {
  std::uint32_t pid = 0;
  char state = '?';              // field 3: R, S, D, Z (zombie), X (dead), ...
  std::uint64_t startTicks = 0;  // field 22
};
// The text of /proc/PID/stat read; nothing for a text that does not read as one.
std::optional<ProcessStat> ParseProcessStat(std::string_view text);

}  // namespace pc
