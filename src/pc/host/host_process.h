#pragma once
// The host's processes, for programs that share files with other instances of themselves: this
// process's id, a name for the machine it runs on, and whether a process of that machine
// still runs.

#include <cstdint>
#include <string>

namespace pc {

std::uint32_t HostProcessId();
// A name that tells this machine, and its process-id space, from others that share a
// directory with it: the host name and a digest of the boot and the pid namespace.
std::string HostMachineName();
// True while the process runs on this machine (or exists, but belongs to another user).
bool HostProcessRunning(std::uint32_t pid);

}  // namespace pc
