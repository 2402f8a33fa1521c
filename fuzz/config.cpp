// The configuration file as the chat and the door read it, and the node started from what
// they read: the counts, the node number, the language, the speed and the switches of any
// file must start the chat or stop it through the exit chain. The directories the file names
// are replaced by the scratch directory's, so that a run never touches other files.

#include <cstddef>
#include <cstdint>

#include "chat/chat_config.h"
#include "door/door_config.h"
#include "fuzz_pc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::ClearScratch();
  fuzz::NodeFiles files;
  files.Write();
  // The fuzzed file replaces the node's configuration.
  fuzz::Scratch().Write("node.cfg", std::string(reinterpret_cast<const char*>(data), size));

  {
    fuzz::FuzzPc pc;
    fuzz::RunGuarded(pc.vm, [&files] { door::ReadDoorConfig(files.ConfigPath()); });
  }
  fuzz::FuzzPc pc;
  fuzz::RunGuarded(pc.vm, [&files] {
    chat::chatProgram.programTitle = "Vostrel V2.0";
    chat::ReadChatConfig(files.ConfigPath());
    chat::chatConfig.bbsDir = files.BbsDir();
    chat::chatConfig.dropFileDir = files.DropDir();
    chat::chatConfig.chatDir = files.ChatDir();
    door::DoorStart(files.ConfigPath(), chat::chatConfig.dropFileDir);
    chat::chatProgram.savedExitProc = pc::exitProc;
    pc::exitProc = chat::ChatExitProc;
    chat::JoinChat();
    chat::StartChatLoop();
    fuzz::ExchangeTurn();
    pc::Halt(0);
  });
  return 0;
}
