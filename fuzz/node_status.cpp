// The BBS's node status files (mwork/whoson.N) as who's online lists them and as paging reads
// them. The input gives the window count, the own node and the language, then a few files:
// a name byte (a node number as extension, or a few raw extension bytes), a length byte and
// the file's bytes; the last byte chooses the node to page.

#include <cstddef>
#include <cstdint>
#include <string>

#include "chat/chat_node.h"
#include "fuzz_pc.h"

namespace {

// A file name in mwork that the status file search finds.
std::string StatusFileName(fuzz::Input& input) {
  const std::uint8_t kind = input.Byte();
  if (kind < 0xC0) return "whoson." + std::to_string(kind % 12);
  std::string extension;
  for (int i = kind % 4; i > 0; --i) {
    const char c = static_cast<char>(input.Byte());
    // Only bytes a host file name can hold.
    extension += (c == '/' || c == '\0') ? '_' : c;
  }
  return "whoson." + extension;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t shape = input.Byte();
  const int nodeCount = 2 + shape % 3;
  const int ownNode = 1 + (shape >> 2) % nodeCount;

  fuzz::ClearScratch();
  fuzz::NodeFiles files;
  files.nodeCount = std::to_string(nodeCount);
  files.ownNode = std::to_string(ownNode);
  files.language = std::to_string(shape >> 6);  // 0 to 3
  files.Write();
  for (int n = input.Byte() % 6; n > 0 && !input.Empty(); --n) {
    const std::string name = StatusFileName(input);
    fuzz::Scratch().Write("bbs/mwork/" + name, input.Take(input.Byte()));
  }
  const char pagedNode = static_cast<char>('0' + input.Byte() % 10);

  fuzz::FuzzPc pc;
  pc.RunNode([&]() -> chat::MaybeStop {
    if (auto stop = fuzz::StartNode(pc.node)) return stop;
    pc.node.ListWhosOnline();
    pc.vm.machine.keyboard.PushKey(pagedNode);
    if (auto stop = pc.node.PageNode()) return stop;
    return pc.node.ChatTurn();
  });
  return 0;
}
