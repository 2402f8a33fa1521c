#pragma once
// A virtual PC for in-process tests: a fake clock that moves only when told, a keyboard the
// test fills, in-memory lines, no host terminal. It is the current machine while it lives.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/host/memory_line.h"
#include "pc/machine.h"

namespace support {

class VirtualPc {
 public:
  VirtualPc();
  ~VirtualPc();
  VirtualPc(const VirtualPc&) = delete;
  VirtualPc& operator=(const VirtualPc&) = delete;

  // A memory line behind COM port n (1 to 4).
  pc::MemoryLine& AttachMemoryLine(int port);

  // Stops a run that would wait for ever: after this many idle calls (time slices, interrupt
  // waits, key waits) without the test's own hook ending the run, every wait gives up, the
  // flow returns, and the test sees kIdleLimitCode as the exit code.
  static constexpr int kIdleLimitCode = 254;
  void SetIdleLimit(std::uint64_t calls) { idleLimit_ = idleSpan_ = calls; }
  // A hook run at every idle call, before the limit is checked.
  void OnIdle(std::function<void()> hook) { hook_ = std::move(hook); }
  std::uint64_t IdleCalls() const { return idleCalls_; }

  // Runs a program flow as a run (pc::RunProgram): an escaping exception is a run-time error;
  // returns the exit code.
  int Run(const std::function<void()>& flow);

  pc::Machine machine;

 private:
  pc::Machine* previous_ = nullptr;  // the machine that was current before, if any
  std::function<void()> hook_;
  std::uint64_t idleCalls_ = 0;
  std::uint64_t idleLimit_ = 200000;
  std::uint64_t idleSpan_ = 200000;
  bool idleLimitReached_ = false;
};

// A temporary directory removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // Writes a file (bytes as given) below the directory, creating subdirectories.
  std::filesystem::path Write(std::string_view relative, std::string_view bytes) const;
  std::string Read(std::string_view relative) const;

 private:
  std::filesystem::path path_;
};

}  // namespace support
