// The configuration file as the chat and the door read it, and the node started from what
// they read: the counts, the node number, the language, the speed and the switches of any
// file must start the chat or stop it through the exit chain. The directories the file names
// are replaced by the scratch directory's, so that a run never touches other files.

#include <cstddef>
#include <cstdint>

#include "chat/chat_node.h"
#include "chat/chat_node_test_access.h"
#include "fuzz_pc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ClearScratch();
  fuzz::NodeFiles files;
  files.Write();
  // The fuzzed file replaces the node's configuration.
  fuzz::Scratch().Write("node.cfg", std::string(reinterpret_cast<const char*>(data), size));

  {
    fuzz::FuzzPc pc;
    fuzz::RunGuarded(pc.vm, [&] { (void)pc.session.ReadDoorConfig(files.ConfigPath()); });
  }
  fuzz::FuzzPc pc;
  // The node starts as Start does, with the directories kept in the scratch directory.
  pc.RunNode([&]() -> chat::MaybeStop {
    chat::ChatNode& node = pc.node;
    if (auto stop = node.ReadChatConfig(files.ConfigPath())) return stop;
    chat::ChatConfig& config = chat::ChatNodeTestAccess::Config(node);
    config.bbsDir = files.BbsDir();
    config.dropFileDir = files.DropDir();
    config.chatDir = files.ChatDir();
    if (auto stop = pc.session.DoorStart(files.ConfigPath(), config.dropFileDir)) return stop;
    chat::ChatNodeTestAccess::MarkChatBegun(node);
    if (auto stop = node.JoinChat()) return stop;
    if (auto stop = node.StartChatLoop()) return stop;
    return fuzz::ExchangeTurn(node);
  });
  return 0;
}
