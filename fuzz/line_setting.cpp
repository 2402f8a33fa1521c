// The VOSTREL_COMn setting parser. A setting it refuses has one printable line of error; one
// it takes names a line kind with what that kind needs.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pc/host/host_line.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view setting(reinterpret_cast<const char*>(data), size);
  pc::HostLineSetting parsed;
  std::string error;
  if (!pc::ParseHostLineSetting(setting, parsed, error)) {
    if (error.empty()) Fail("a refused setting without an error");
    for (const char c : error) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) Fail("an error of more than a line");
    }
    return 0;
  }
  switch (parsed.kind) {
    case pc::HostLineKind::Descriptor:
      if (parsed.fd < 0) Fail("a descriptor line without a descriptor");
      break;
    case pc::HostLineKind::TcpListen:
    case pc::HostLineKind::TcpConnect:
      if (parsed.host.empty() || parsed.port == 0) Fail("a socket line without host or port");
      break;
    case pc::HostLineKind::SerialDevice:
      if (!parsed.path.starts_with("/dev/")) Fail("a device line outside /dev/");
      break;
    case pc::HostLineKind::Stdio:
    case pc::HostLineKind::Pty:
      break;
  }
  return 0;
}
