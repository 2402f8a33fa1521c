// The rules between folders, read from the sources themselves: device models know no concrete
// line kind and reach no machine, host code includes no device model, only the classic units
// ask for the current machine, the chat sees the door through door::ChatDoor alone; the meeting
// place uses the PC only, nothing below the chat includes it, and the chat names its file
// implementation in one place.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kSrc = fs::path(VOSTREL_SOURCE_DIR) / "src";
const fs::path kPc = kSrc / "pc";
const fs::path kChat = kSrc / "chat";

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Each source under a folder (relative to base, src/pc unless told) that mentions one of the
// words, with the word.
std::vector<std::string> FilesMentioning(const fs::path& folder,
                                         const std::vector<std::string>& words,
                                         const fs::path& base = kPc) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    const std::string text = Read(entry.path());
    for (const std::string& word : words) {
      if (text.find(word) != std::string::npos) {
        found.push_back(fs::relative(entry.path(), base).string() + ": " + word);
      }
    }
  }
  return found;
}

TEST(IncludeRuleTest, TheSourcesAreThere) {
  ASSERT_TRUE(fs::is_regular_file(kPc / "machine.h")) << kPc;
  ASSERT_FALSE(FilesMentioning(kPc / "classic", {"CurrentMachine()"}).empty());
  ASSERT_FALSE(FilesMentioning(kChat, {"door/chat_door.h"}, kChat).empty()) << kChat;
  ASSERT_FALSE(FilesMentioning(kChat, {"#include \"meet/"}, kSrc).empty());
}

TEST(IncludeRuleTest, TheMeetingPlaceUsesThePcOnly) {
  EXPECT_EQ(FilesMentioning(kSrc / "meet",
                            {"#include \"chat/", "#include \"door/", "#include \"terminal/",
                             "#include \"comm/"},
                            kSrc),
            std::vector<std::string>{});
}

TEST(IncludeRuleTest, NothingBelowTheChatIncludesTheMeetingPlace) {
  for (const char* layer : {"pc", "comm", "door", "terminal"}) {
    EXPECT_EQ(FilesMentioning(kSrc / layer, {"#include \"meet/"}, kSrc), std::vector<std::string>{});
  }
}

// The rest of the chat knows the meeting place by its interface alone.
TEST(IncludeRuleTest, TheChatNamesTheSharedFileInOnePlace) {
  EXPECT_EQ(FilesMentioning(kChat, {"meet/file/", "meet::file"}, kSrc),
            (std::vector<std::string>{"chat/meeting_place_choice.cpp: meet/file/",
                                      "chat/meeting_place_choice.cpp: meet::file"}));
}

TEST(IncludeRuleTest, DevicesKnowNoLineKindAndNoMachine) {
  const std::vector<std::string> forbidden = {
      "telnet_line.h",  "socket_line.h",         "pty_line.h",    "serial_device_line.h",
      "utf8_line.h",    "descriptor_line.h",     "filter_line.h", "pc/machine.h",
      "CurrentMachine", "#include \"pc/classic/"};
  EXPECT_EQ(FilesMentioning(kPc / "devices", forbidden), std::vector<std::string>{});
}

TEST(IncludeRuleTest, HostCodeIncludesNoDeviceModel) {
  EXPECT_EQ(FilesMentioning(kPc / "host", {"pc/devices/", "pc/machine.h", "CurrentMachine"}),
            std::vector<std::string>{});
}

// The classic units are the calls on the current machine; everything else is handed what it
// needs.
TEST(IncludeRuleTest, OnlyTheClassicUnitsAskForTheCurrentMachine) {
  std::vector<std::string> callers;
  for (const auto& entry : fs::recursive_directory_iterator(kPc)) {
    if (!entry.is_regular_file()) continue;
    const std::string relative = fs::relative(entry.path(), kPc).string();
    if (relative.rfind("classic/", 0) == 0) continue;
    if (Read(entry.path()).find("CurrentMachine()") != std::string::npos) {
      callers.push_back(relative);
    }
  }
  // machine.h declares it and machine.cpp defines it.
  std::sort(callers.begin(), callers.end());
  EXPECT_EQ(callers, (std::vector<std::string>{"machine.cpp", "machine.h"}));
}

// The chat works through the door's narrow side; the session itself is built by the program's
// main and by tests.
TEST(IncludeRuleTest, TheChatSeesTheDoorThroughChatDoorAlone) {
  EXPECT_EQ(FilesMentioning(kChat, {"door_session.h", "door_state.h", "DoorSession", "doorState"},
                            kChat),
            std::vector<std::string>{});
}

}  // namespace
