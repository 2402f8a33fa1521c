// Typing into a running chat node: the line editor, the commands and their dialogues, the
// channels, paging, sysop chat. The first byte gives the window count, the own node, the
// language, whether the sysop takes part, and who types: a caller on COM1 through the UART
// driver (every byte also crosses the modelled line, which is slow), or the local keyboard of a
// local call (one key at a time, as fast as the node takes them). The rest is what is typed.
// The node's turns go on until everything typed has been taken, then the caller hangs up (or,
// locally, a dialogue still waiting is ended by the idle limit) and the run ends through the
// exit chain.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chat/chat_node.h"
#include "comm/serial_port.h"
#include "fuzz_pc.h"
#include "pc/classic/crt.h"
#include "pc/classic/ports.h"
#include "pc/devices/keyboard.h"

namespace {

void NoHandler(void*) {}

constexpr int kTurnsAfterInput = 50;

// A byte of the caller's that the port holds and the program has not taken yet.
bool CallerCharWaiting(fuzz::FuzzPc& pc) {
  comm::SerialPort* port = pc.session.Port();
  return port != nullptr && port->CharWaiting();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t shape = input.Byte();
  const int nodeCount = 2 + shape % 3;
  fuzz::ClearScratch();
  fuzz::NodeFiles files;
  files.nodeCount = std::to_string(nodeCount);
  files.ownNode = std::to_string(1 + (shape >> 2) % nodeCount);
  files.language = std::to_string(1 + (shape >> 4) % 2);
  files.sysopInChat = (shape & 0x40) != 0 ? "Y" : "N";
  const bool remote = (shape & 0x80) != 0;
  files.callerSpeed = remote ? "38400" : "0";
  files.Write();

  fuzz::FuzzPc pc;
  for (const std::uint8_t vector : {std::uint8_t{0x0B}, std::uint8_t{0x0C}})
    pc::SetVector(vector, {NoHandler});
  pc::MemoryLine& line = pc.vm.AttachMemoryLine(1);
  const std::string typed = input.Rest();
  std::size_t next = 0;  // the next local key
  pc::Keyboard& keyboard = pc.vm.machine.keyboard;
  if (remote) {
    line.Type(typed);
    // A dialogue that waits for a key once everything is taken: the caller hangs up.
    pc.vm.OnIdle([&line, &pc] {
      if (line.input.empty() && !pc::CurrentMachine().inInterrupt && !CallerCharWaiting(pc)) {
        line.carrier = false;
      }
    });
  } else {
    // A dialogue waiting for its key gets the next one.
    pc.vm.OnIdle([&] {
      if (next < typed.size() && !pc::KeyPressed()) keyboard.PushKey(typed[next++]);
    });
  }
  const auto allTaken = [&] {
    return remote ? line.input.empty() && !CallerCharWaiting(pc)
                  : next >= typed.size() && !pc::KeyPressed();
  };
  pc.RunNode([&]() -> chat::MaybeStop {
    if (auto stop = fuzz::StartNode(pc.node)) return stop;
    for (int after = 0; after < kTurnsAfterInput;) {
      if (!remote && next < typed.size() && !pc::KeyPressed()) keyboard.PushKey(typed[next++]);
      if (auto stop = pc.node.ChatTurn()) return stop;
      if (allTaken()) ++after;
    }
    return std::nullopt;
  });
  return 0;
}
