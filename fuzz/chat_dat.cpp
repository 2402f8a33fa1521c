// CHAT.DAT as other nodes (or a damaged disk) leave it: the input gives the window count, the
// own node, the language and whether the sysop takes part, then states of the whole file one
// after the other (six records each, the last one possibly short); each state is followed by
// one exchange, so that sequences of records drive the two-slot protocol and the headers.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "chat/chat_node.h"
#include "meet/file/chat_file.h"
#include "fuzz_pc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t shape = input.Byte();
  const int nodeCount = 2 + shape % 3;
  const int ownNode = 1 + (shape >> 2) % nodeCount;
  const std::uint8_t options = input.Byte();

  fuzz::ClearScratch();
  fuzz::NodeFiles files;
  files.nodeCount = std::to_string(nodeCount);
  files.ownNode = std::to_string(ownNode);
  files.language = std::to_string(1 + options % 3);
  files.sysopInChat = (options & 4) != 0 ? "Y" : "N";
  files.Write();

  fuzz::FuzzPc pc;
  pc.RunNode([&]() -> chat::MaybeStop {
    if (auto stop = fuzz::StartNode(pc.node)) return stop;
    const std::string chatDat = files.ChatDir() + "CHAT.DAT";
    constexpr std::size_t kFrame = meet::file::kRecordSize * meet::kRecordCount;
    // At least one state, the empty file for an input that ends here.
    do {
      const std::string frame = input.Take(kFrame);
      // Written in place: the node keeps CHAT.DAT open.
      std::ofstream(chatDat, std::ios::binary | std::ios::trunc)
          .write(frame.data(), static_cast<std::streamsize>(frame.size()));
      if (auto stop = fuzz::ExchangeTurn(pc.node)) return stop;
    } while (!input.Empty());
    return std::nullopt;
  });
  return 0;
}
