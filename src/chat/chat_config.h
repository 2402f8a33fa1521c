#pragma once
// The chat configuration: one value per line of the configuration file.

#include <cstdint>
#include <string>

#include "pc/dos/files.h"
#include "pc/text.h"

namespace chat {

struct ChatConfig {
  pc::Text<255> sysopFirstName;
  pc::Text<255> sysopFirstNameUpper;
  pc::Text<255> sysopLastName;
  pc::Text<80> bbsName;
  std::int16_t nodeCount = 0;
  // The directories are host paths, up to the longest the host takes (see kMaxDirectoryLength).
  std::string bbsDir;
  std::int16_t ownNode = 0;  // the window; with autoWindow 0 until the join has taken one
  bool autoWindow = false;   // line 8 or --node is auto: the join takes the lowest free window
  std::string dropFileDir;
  std::string chatDir;
  std::int16_t language = 0;
  std::int16_t pollTurns = 0;
  pc::Text<255> useAlias;
  pc::Text<255> sysopInChatText;  // upper-cased line 15
  bool sysopInChat = false;       // its first character is Y
};

// The longest directory a configuration line may name: the host's longest path, less room for
// the names the chat and the door append to it.
inline constexpr std::size_t kMaxDirectoryLength = pc::kMaxHostPathLength - 32;

inline constexpr std::int16_t kGerman = 1;
inline constexpr std::int16_t kEnglish = 2;

}  // namespace chat
