// The machine built from the VOSTREL_* settings and the command line's --line. The input holds
// the values of VOSTREL_FOSSIL, VOSTREL_SPEAKER, VOSTREL_COM1 to VOSTREL_COM4, --line and
// VOSTREL_IDLE_MINUTES, one per line (a missing line leaves the setting unset, a missing or
// empty --line gives none). Only lines that open nothing outside the process are built: lines that
// would take a descriptor, a socket, a device or standard input and output are left to the parser's
// own target; the sysop's console is always none. A build that fails says so in one line naming the
// setting or the option.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pc/host/host_line.h"
#include "pc/machine.h"

namespace {

constexpr const char* kNames[] = {"VOSTREL_FOSSIL", "VOSTREL_SPEAKER", "VOSTREL_COM1",
                                  "VOSTREL_COM2",   "VOSTREL_COM3",    "VOSTREL_COM4"};
constexpr int kLineOption = 6;
constexpr int kIdleMinutes = 7;
constexpr int kValues = 8;
// The longest idle time-out the setting may give.
constexpr std::uint16_t kMostIdleMinutes = 1440;

[[noreturn]] void Fail(const char* what, const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", what, error.c_str());
  std::abort();
}

// True for a line setting that the build may open here: a malformed one, or a pty.
bool OpensNothingOutside(std::string_view setting) {
  pc::HostLineSetting parsed;
  std::string error;
  return !pc::ParseHostLineSetting(setting, parsed, error) || parsed.kind == pc::HostLineKind::Pty;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::string values[kValues];
  bool present[kValues] = {};
  for (int i = 0; i < kValues && !rest.empty(); ++i) {
    const std::size_t end = rest.find('\n');
    values[i] = std::string(rest.substr(0, end));
    present[i] = values[i].find('\0') == std::string::npos;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  for (int i = 2; i <= kLineOption; ++i) {
    if (present[i] && !values[i].empty() && !OpensNothingOutside(values[i])) return 0;
  }
  for (int i = 0; i < 6; ++i) {
    if (present[i]) {
      setenv(kNames[i], values[i].c_str(), 1);
    } else {
      unsetenv(kNames[i]);
    }
  }
  if (present[kIdleMinutes]) {
    setenv("VOSTREL_IDLE_MINUTES", values[kIdleMinutes].c_str(), 1);
  } else {
    unsetenv("VOSTREL_IDLE_MINUTES");
  }
  setenv("VOSTREL_CONSOLE", "none", 1);

  std::string error;
  const std::string callerLine = present[kLineOption] ? values[kLineOption] : std::string();
  std::unique_ptr<pc::Machine> machine = pc::BuildMachineFromEnvironment(error, callerLine);
  if (machine == nullptr) {
    if (!error.starts_with("VOSTREL_") && !error.starts_with("--line: ")) {
      Fail("a failed build that names no setting", error);
    }
    if (error.find('\n') != std::string::npos) Fail("an error of more than a line", error);
  } else if (!error.empty()) {
    Fail("a built machine with an error", error);
  } else if (!callerLine.empty() && machine->Line(1) == nullptr) {
    Fail("a built machine without the command line's line", callerLine);
  } else if (machine->idleMinutes > kMostIdleMinutes ||
             (machine->idleMinutes != 0 && !present[kIdleMinutes])) {
    Fail("a built machine with idle minutes the setting does not give",
         std::to_string(machine->idleMinutes));
  }
  return 0;
}
