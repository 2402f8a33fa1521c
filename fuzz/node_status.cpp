// The BBS's node status files (mwork/whoson.N) as who's online lists them and as paging reads
// them, beside the callers in the chat. The input gives the window count, the own node and the
// language, then a few files: a name byte (a node number as extension, or a few raw extension
// bytes), a length byte and the file's bytes; then the byte that chooses the node to page. What
// follows, when anything does, is the own node's --bbs-node (two bytes, 0: none) and a few
// callers in the chat, each its window, channel, the BBS number its beat tells (two bytes each)
// and its name (a length byte and the bytes).

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "meet/file/chat_file.h"
#include "chat/chat_node.h"
#include "meet/file/liveness.h"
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

std::uint16_t TakeWord(fuzz::Input& input) {
  const std::uint16_t low = input.Byte();
  return static_cast<std::uint16_t>(low | input.Byte() << 8);
}

// Callers in the other windows as their instances leave them: records in CHAT.DAT, beats of a
// node on another machine in CHATLIVE.DAT. Without callers the node makes both files itself.
void WriteCallers(fuzz::Input& input, const fuzz::NodeFiles& files, int nodeCount, int ownNode) {
  int callers = input.Byte() % 4;
  if (callers == 0 || input.Empty()) return;
  std::string chatDat(meet::file::kRecordSize * meet::kRecordCount, '\0');
  std::string liveDat(meet::file::kLivenessRecordSize * 7, '\0');
  for (; callers > 0 && !input.Empty(); --callers) {
    const int window = 1 + input.Byte() % nodeCount;
    chat::NodeRecord record;
    record.active = 1;
    record.channel = TakeWord(input);
    meet::file::LivenessRecord beat;
    beat.magic = meet::file::kLivenessMagic;
    beat.machine = "elsewhere:1";
    beat.bbsNode = TakeWord(input);
    record.name = input.Take(input.Byte() % 40);
    beat.name = record.name;
    if (window == ownNode) continue;
    chatDat.replace(static_cast<std::size_t>(window) * sizeof record, sizeof record,
                    reinterpret_cast<const char*>(&record), sizeof record);
    liveDat.replace(static_cast<std::size_t>(window) * sizeof beat, sizeof beat,
                    reinterpret_cast<const char*>(&beat), sizeof beat);
  }
  std::ofstream(files.ChatDir() + "CHAT.DAT", std::ios::binary)
      .write(chatDat.data(), static_cast<std::streamsize>(chatDat.size()));
  std::ofstream(files.ChatDir() + "CHATLIVE.DAT", std::ios::binary)
      .write(liveDat.data(), static_cast<std::streamsize>(liveDat.size()));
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
  const std::uint16_t bbsNode = TakeWord(input);
  WriteCallers(input, files, nodeCount, ownNode);

  fuzz::FuzzPc pc;
  if (bbsNode != 0) {
    pc::SetCommandLine({"vostrel", files.ConfigPath(), "--bbs-node", std::to_string(bbsNode)});
  }
  pc.RunNode([&]() -> chat::MaybeStop {
    if (auto stop = fuzz::StartNode(pc.node)) return stop;
    // A beat's time: the others' beats are read.
    pc.vm.machine.clock.AdvanceMs(meet::file::kBeatIntervalMs);
    if (auto stop = fuzz::ExchangeTurn(pc.node)) return stop;
    pc.node.ListWhosOnline();
    pc.vm.machine.keyboard.PushKey(pagedNode);
    if (auto stop = pc.node.PageNode()) return stop;
    return pc.node.ChatTurn();
  });
  return 0;
}
