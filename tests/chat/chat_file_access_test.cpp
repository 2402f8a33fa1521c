// A chat file this node may not write, said with what keeps it out: the mode and the owner of the
// file or of its directory, or the drive setting a DOS path lacks. At the join the start stops
// with it; while the chat runs the own window says the file cannot be written and the log keeps
// the cause.

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "chat_fixture.h"
#include "support/file_permissions.h"

namespace chat_test {
namespace {

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class ChatFileAccessTest : public ChatFixture {
 protected:
  // The local screen's rows one after the other, so that a line that wraps reads whole.
  std::string Screen() const {
    std::string text;
    for (int row = 1; row <= 25; ++row) text += Row(row);
    return text;
  }
  // Six blank records, as a node makes the file.
  void WriteChatDat(mode_t mode, uid_t owner) const {
    dir.Write("chat/CHAT.DAT", std::string(6 * sizeof(chat::NodeRecord), '\0'));
    ASSERT_EQ(chmod(ChatDat().c_str(), mode), 0);
    if (owner != geteuid()) {
      ASSERT_EQ(chown(ChatDat().c_str(), owner, owner), 0);
    }
  }
  const std::string runsAs_ = "; the door runs as user " + support::UserName(geteuid()) +
                              ", group " + support::GroupName(getegid());
  const std::string mine_ =
      ", owner " + support::UserName(geteuid()) + ", group " + support::GroupName(getegid());
};

TEST_F(ChatFileAccessTest, AJoinThatCannotWriteStopsWithWhatKeepsItOut) {
  const support::FileModesHold modes;
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string chatDir;  // empty: the fixture's
    std::string reason;   // after "Cannot write " and the file's path
    bool needsRoot = false;
  };
  const std::vector<Case> cases = {
      {"a CHAT.DAT no one may write", [&] { WriteChatDat(0444, geteuid()); }, "",
       ": DOS error 5 (access denied); no one may write it (mode 0444" + mine_ + ")" + runsAs_},
      {"another user's CHAT.DAT", [&] { WriteChatDat(0644, 65534); }, "",
       ": DOS error 5 (access denied); only its owner may write it (mode 0644, owner " +
           support::UserName(65534) + ", group " + support::GroupName(65534) + ")" + runsAs_,
       true},
      {"a chat directory no one may create the file in",
       [&] { ASSERT_EQ(chmod(ChatDir().c_str(), 0555), 0); }, "",
       ": DOS error 5 (access denied); the directory " + dir.str() +
           "/chat: no one may create files in it (mode 0555" + mine_ + ")" + runsAs_},
      {"a chat directory on a drive without its setting", [] {}, "D:\\CHAT\\",
       ": DOS error 3 (path not found); D:\\CHAT\\CHAT.DAT names drive D:, and no setting maps "
       "that drive: VOSTREL_DRIVE_D=/host/dir maps it"},
  };
  unsetenv("VOSTREL_DRIVE_D");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && geteuid() != 0) continue;  // chown needs root
    Renew();
    std::filesystem::remove_all(ChatDir());
    std::filesystem::create_directories(ChatDir());
    c.make();
    ChatSetup setup;
    setup.chatDir = c.chatDir;
    WriteConfig(setup);
    EXPECT_EQ(RunMain(), 0);
    const std::string path = (c.chatDir.empty() ? ChatDir() : c.chatDir) + "CHAT.DAT";
    EXPECT_NE(Screen().find("Cannot write " + path + c.reason), std::string::npos) << Screen();
    std::filesystem::permissions(ChatDir(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
  }
}

// CHAT.DAT replaced by a copy no one may write while the node chats (a restore from a backup,
// another user's node making it anew): the node cannot open it again. Its window says the file
// cannot be written, the log says why; once the file may be written, it works again.
TEST_F(ChatFileAccessTest, AChatFileReplacedByOneNoOneMayWriteIsSaidAsNotWritable) {
  const support::FileModesHold modes;
  const std::string logPath = dir.str() + "/vostrel.log";
  setenv("VOSTREL_LOG", logPath.c_str(), 1);
  virtualPc.machine.eventLog.enabled = true;
  ASSERT_FALSE(Start());
  const std::string copy = ChatDir() + "CHAT.new";
  std::filesystem::copy_file(ChatDat(), copy);
  ASSERT_EQ(chmod(copy.c_str(), 0444), 0);
  std::filesystem::rename(copy, ChatDat());
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(ExchangeTurn());

  const std::string shown =
      "the chat file cannot be written: DOS error 5 (access denied), trying again";
  const std::string cause = "no one may write it (mode 0444" + mine_ + ")" + runsAs_;
  const std::string logged =
      "the chat file cannot be written: DOS error 5 (access denied); " + cause + ", trying again";
  EXPECT_EQ(WindowRow(1, 2), shown) << ScreenText();
  EXPECT_EQ(Count(dir.Read("vostrel.log"), logged), 1) << dir.Read("vostrel.log");

  ASSERT_EQ(chmod(ChatDat().c_str(), 0644), 0);
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(ExchangeTurn());
  EXPECT_EQ(Count(ScreenText(), "the chat file works again"), 1) << ScreenText();
  EXPECT_EQ(ReadDatRecord(1).name.str(), "ALICE ARCHER");
  unsetenv("VOSTREL_LOG");
}

}  // namespace
}  // namespace chat_test
