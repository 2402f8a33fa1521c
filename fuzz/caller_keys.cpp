// Keys from the caller's line through the UART driver into the door's key reading, which
// turns ANSI cursor sequences into control keys; with a few keys of the local keyboard
// (extended keys too) in front. The first byte gives the number of local keys, each a
// character and a scan code; the rest is what the caller sends. The run ends when the carrier
// goes, once everything sent has been taken. The keys 0, 1 and 14 never come out.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "door/door_session.h"
#include "fuzz_pc.h"
#include "pc/classic/ports.h"
#include "pc/classic/system.h"
#include "support/running_door.h"

namespace {

void NoHandler(void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  fuzz::FuzzPc pc;
  for (const std::uint8_t vector : {std::uint8_t{0x0B}, std::uint8_t{0x0C}})
    pc::SetVector(vector, {NoHandler});
  pc::MemoryLine& line = pc.vm.AttachMemoryLine(1);
  door::DoorSession& session = pc.session;
  for (int n = input.Byte() % 8; n > 0; --n) {
    const char character = static_cast<char>(input.Byte());
    pc.vm.machine.keyboard.PushKey(character, input.Byte());
  }
  line.Type(input.Rest());
  // The caller hangs up once the door has taken everything.
  pc.vm.OnIdle([&line, &session] {
    if (line.input.empty() && !pc::CurrentMachine().inInterrupt && session.Port() != nullptr &&
        !session.Port()->CharWaiting()) {
      line.carrier = false;
    }
  });

  fuzz::RunGuarded(pc.vm, [&session] {
    // The program's own start-up for a remote caller on COM1.
    fuzz::ClearScratch();
    if (support::StartRunningDoor(session, fuzz::Scratch().path(), /*localMode=*/false, 999)) {
      return;
    }
    // The lost carrier ends the key wait with a stop.
    while (const std::optional<char> key = session.GetKey()) {
      if (*key == 0 || *key == 1 || *key == 14) {
        std::fprintf(stderr, "GetKey returned %d\n", *key);
        std::abort();
      }
    }
  });
  return 0;
}
