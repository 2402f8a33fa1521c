#pragma once
// The chat configuration (one value per line of the configuration file), the program's main
// flow, the chat's exit procedure and the leave step.

#include <cstdint>
#include <string_view>

#include "pc/dos/program.h"
#include "pc/text.h"

namespace chat {

struct ChatConfig {
  pc::Text<255> sysopFirstName;
  pc::Text<255> sysopFirstNameUpper;
  pc::Text<255> sysopLastName;
  pc::Text<80> bbsName;
  std::int16_t nodeCount = 0;
  pc::Text<80> bbsDir;
  std::int16_t ownNode = 0;
  pc::Text<255> dropFileDir;
  pc::Text<80> chatDir;
  std::int16_t language = 0;
  std::int16_t pollTurns = 0;
  pc::Text<255> useAlias;
  pc::Text<255> sysopInChatText;  // upper-cased line 15
  bool sysopInChat = false;       // its first character is Y
};

struct ChatProgram {
  ChatConfig config;
  pc::Text<60> programTitle;
  pc::Text<30> chatName;
  pc::ExitProcedure savedExitProc = nullptr;
};

extern ChatProgram chatProgram;
// Short names for the fields every chat module reads.
inline ChatConfig& chatConfig = chatProgram.config;

inline constexpr std::int16_t kGerman = 1;
inline constexpr std::int16_t kEnglish = 2;

// Reads the configuration file named by command-line argument 1. Stops the program when the
// speed is above 10; a speed below 1 runs as speed 1. A missing file leaves every field empty
// or 0, and after an integer line holding text every later line reads as empty or 0.
void ReadChatConfig(std::string_view path);
// Announces the leave, waits for the others to see it, frees the own record (and the sysop's
// during sysop chat) and closes CHAT.DAT. Write errors are ignored.
void LeaveChat();
// Installed from the join to the closing lines: every other stop leaves the chat, shuts the
// door down, shows "Error : " and the exit code, and ends with exit code 0.
void ChatExitProc();
// The main flow, from reading the configuration to the closing lines.
void ChatMain();

}  // namespace chat
