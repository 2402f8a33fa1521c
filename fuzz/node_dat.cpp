// node.dat, whose byte 115 tells the sysop's availability, read when a node joins with the
// sysop in the chat; any size of file, the empty one too.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_pc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ClearScratch();
  fuzz::NodeFiles files;
  files.nodeCount = "3";
  files.sysopInChat = "Y";
  files.Write();
  fuzz::Scratch().Write("bbs/node.dat", std::string(reinterpret_cast<const char*>(data), size));

  fuzz::FuzzPc pc;
  pc.RunNode([&]() -> chat::MaybeStop {
    if (auto stop = fuzz::StartNode(pc.node)) return stop;
    return fuzz::ExchangeTurn(pc.node);
  });
  return 0;
}
