// The chat configuration as Linux editors write it: LF or CR alone end its lines as CR LF
// does, and a chat directory written without its final separator gets one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/chat_config.h"
#include "chat_fixture.h"

namespace chat_test {
namespace {

class ChatConfigLineEndsTest : public ChatFixture {
 protected:
  // The fifteen lines with the given line end and chat directory.
  void WriteLines(std::string_view lineEnd, const std::string& chatDir) {
    const std::vector<std::string> lines = {"Ada", "Sysop",  "Test BBS", "38400",   "1",
                                            "3",   BbsDir(), "2",        DropDir(), chatDir,
                                            "1",   "7",      "N",        "0",       "Y"};
    std::string text;
    for (const std::string& line : lines) text += line + std::string(lineEnd);
    dir.Write("node.cfg", text);
  }
};

TEST_F(ChatConfigLineEndsTest, EveryLineEndReadsTheSame) {
  for (const char* lineEnd : {"\r\n", "\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(lineEnd)));
    Renew();
    WriteLines(lineEnd, ChatDir());
    EXPECT_FALSE(node().ReadChatConfig(ConfigPath()));
    EXPECT_EQ(node().ChatConfiguration().sysopFirstName.str(), "Ada");
    EXPECT_EQ(node().ChatConfiguration().sysopLastName.str(), "Sysop");
    EXPECT_EQ(node().ChatConfiguration().bbsName.str(), "Test BBS");
    EXPECT_EQ(node().ChatConfiguration().nodeCount, 3);
    EXPECT_EQ(node().ChatConfiguration().bbsDir, BbsDir());
    EXPECT_EQ(node().ChatConfiguration().ownNode, 2);
    EXPECT_EQ(node().ChatConfiguration().dropFileDir, DropDir());
    EXPECT_EQ(node().ChatConfiguration().chatDir, ChatDir());
    EXPECT_EQ(node().ChatConfiguration().language, 1);
    EXPECT_EQ(node().ChatConfiguration().pollTurns, 1400);
    EXPECT_EQ(node().ChatConfiguration().useAlias.str(), "N");
    EXPECT_TRUE(node().ChatConfiguration().sysopInChat);
  }
}

TEST_F(ChatConfigLineEndsTest, ChatDirectoryGetsItsFinalSeparator) {
  struct Case {
    std::string written, read;
  };
  const std::vector<Case> cases = {
      {"/srv/bbs/chat", "/srv/bbs/chat/"},
      {"/srv/bbs/chat/", "/srv/bbs/chat/"},
      {"C:\\BBS\\CHAT", "C:\\BBS\\CHAT\\"},
      {"C:\\BBS\\CHAT\\", "C:\\BBS\\CHAT\\"},
      {"chat", "chat\\"},
      {"", ""},  // the current directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    Renew();
    WriteLines("\n", c.written);
    EXPECT_FALSE(node().ReadChatConfig(ConfigPath()));
    EXPECT_EQ(node().ChatConfiguration().chatDir, c.read);
  }
}

}  // namespace
}  // namespace chat_test
