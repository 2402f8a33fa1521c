/*
 * Gives a test a machine with a fake clock, and directories that remove themselves. The machine's
 * idle hook counts idle calls, runs the test's hook and cuts waits short past the limit, which Run
 * then turns into its exit code. Each VirtualPc puts back the machine that was current before it,
 * so nested ones must end in reverse order.
 */
#include "support/virtual_pc.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "pc/dos/program.h"
#include "pc/host/memory_line.h"
#include "pc/classic/system.h"

namespace support {

VirtualPc::VirtualPc() : machine(/*fakeClock=*/true) {
  previous_ = pc::SetCurrentMachine(&machine);
  machine.idleHook = [this] {
    ++idleCalls_;
    if (hook_) hook_();
    if (idleCalls_ > idleLimit_) {
      // Every wait gives up, on the way out too; the way out gets another span of its own.
      idleLimitReached_ = true;
      // With a limit of 1000 the first cut comes at call 1001 and the next at call 2002.
      idleLimit_ = idleCalls_ + idleSpan_;
      pc::CutWaitsShort();
      if (machine.stops.held) machine.stops.givenUp = true;
    }
  };
}

VirtualPc::~VirtualPc() { pc::SetCurrentMachine(previous_); }

pc::MemoryLine& VirtualPc::AttachMemoryLine(int port) {
  auto line = std::make_unique<pc::MemoryLine>();
  pc::MemoryLine& ref = *line;
  machine.AttachLine(port, std::move(line));
  return ref;
}

int VirtualPc::Run(const std::function<void()>& flow) {
  // Only the flag is cleared here; the idle count carries on from one run to the next.
  idleLimitReached_ = false;
  return pc::RunProgram([&] {
    flow();
    return idleLimitReached_ ? kIdleLimitCode : 0;
  });
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "vostrel-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken rights away from the directory, which would stop its removal.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::Write(std::string_view relative, std::string_view bytes) const {
  const auto p = path_ / std::string(relative);
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

std::string TempDir::Read(std::string_view relative) const {
  std::ifstream in(path_ / std::string(relative), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace support
