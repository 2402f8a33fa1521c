// Drop files through the door's own "find and read the drop file" step. The first input byte
// chooses the name the rest is written under, so that every drop-file reader the door has
// is reached; a missing file stops the run through the exit chain.

#include "door/drop_file.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "door/door_state.h"
#include "fuzz_pc.h"

namespace {

constexpr std::array<const char*, 4> kNames = {"TRIBBS.SYS", "door32.sys", "DOOR.SYS",
                                               "DORINFO1.DEF"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const char* name = kNames[input.Byte() % kNames.size()];
  fuzz::ClearScratch();
  fuzz::Scratch().Write(std::string("drop/") + name, input.Rest());
  const std::string dropDir = fuzz::Scratch().str() + "/drop";

  fuzz::FuzzPc pc;
  pc::SetCommandLine({"vostrel", fuzz::Scratch().str() + "/node.cfg"});
  fuzz::RunGuarded(pc.vm, [&dropDir] {
    // What the door's configuration reader leaves for the drop file.
    door::DoorState& s = door::doorState;
    s.dropFileType = door::kDropFileTribbs;
    s.maxTimeMinutes = 999;
    s.sysopFirstName = "Ada";
    s.sysopLastName = "Sysop";
    door::ReadDropFile(s.dropFileType, dropDir);
  });
  return 0;
}
