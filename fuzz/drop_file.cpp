// Drop files through the door's own "find and read the drop file" step. The first input byte
// chooses the name the rest is written under, so that every drop-file reader the door has
// is reached; a missing file ends the start with a stop.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "door/door_session.h"
#include "fuzz_pc.h"
#include "pc/classic/system.h"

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
  door::DoorSession session;
  fuzz::RunGuarded(pc.vm, [&dropDir, &session] {
    // What the door's configuration reader leaves for the drop file.
    door::DoorState& s = session.doorState;
    s.dropFileType = door::kDropFileTribbs;
    s.maxTimeMinutes = 999;
    s.sysopFirstName = "Ada";
    s.sysopLastName = "Sysop";
    [[maybe_unused]] const std::optional<door::Stop> stop =
        session.ReadDropFile(s.dropFileType, dropDir);
  });
  return 0;
}
