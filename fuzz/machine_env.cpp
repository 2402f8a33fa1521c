// The machine built from the VOSTREL_* settings and the command line's --line. The input holds
// the values of VOSTREL_FOSSIL, VOSTREL_SPEAKER, VOSTREL_COM1 to VOSTREL_COM4 and --line, one
// per line (a missing line leaves the setting unset, a missing or empty last one gives no
// --line). Only lines that open nothing outside the process are built: lines that would take a
// descriptor, a socket, a device or standard input and output are left to the parser's own
// target; the sysop's console is always none. A build that fails says so in one line naming
// the setting or the option.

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
  constexpr int kLineOption = 6;
  std::string values[7];
  bool present[7] = {};
  for (int i = 0; i < 7 && !rest.empty(); ++i) {
    const std::size_t end = rest.find('\n');
    values[i] = std::string(rest.substr(0, end));
    present[i] = values[i].find('\0') == std::string::npos;
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  for (int i = 2; i < 7; ++i) {
    if (present[i] && !values[i].empty() && !OpensNothingOutside(values[i])) return 0;
  }
  for (int i = 0; i < 6; ++i) {
    if (present[i]) {
      setenv(kNames[i], values[i].c_str(), 1);
    } else {
      unsetenv(kNames[i]);
    }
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
  }
  return 0;
}
