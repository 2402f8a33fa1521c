// A caller's bytes through the UART driver into a running chat node: the line editor, the
// commands and their dialogues, the channels, paging. The first byte gives the window count,
// the own node and the language; the rest is what the caller sends. The node's turns go on
// until everything sent has been taken, then the caller hangs up and the run ends through the
// exit chain.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chat/chat_loop.h"
#include "comm/port.h"
#include "fuzz_pc.h"
#include "pc/interrupts.h"

namespace {

void NoHandler() {}

constexpr int kTurnsAfterInput = 50;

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
  files.callerSpeed = "38400";
  files.Write();

  fuzz::FuzzPc pc;
  for (std::uint8_t vector : {0x0B, 0x0C}) pc::SetVector(vector, NoHandler);
  pc::MemoryLine& line = pc.vm.AttachMemoryLine(1);
  line.Type(input.Rest());
  // A dialogue that waits for a key once everything is taken: the caller hangs up.
  pc.vm.OnIdle([&line] {
    if (line.input.empty() && !pc::CurrentMachine().inInterrupt && !comm::CharWaiting()) {
      line.carrier = false;
    }
  });
  fuzz::RunGuarded(pc.vm, [&] {
    fuzz::StartNode(files);
    int after = 0;
    while (after < kTurnsAfterInput && !chat::editor.leaveRequested) {
      chat::ChatTurn();
      if (line.input.empty() && !comm::CharWaiting()) ++after;
    }
    pc::Halt(0);
  });
  return 0;
}
