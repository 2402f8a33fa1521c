// One node on a network share (sshfs over the loopback interface) whose client keeps directory
// listings and file attributes for a minute: the node status and page files are found by
// name where the listing is old, and a CHAT.DAT replaced on the server is noticed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "chat/records.h"
#include "chat/chat_fixture.h"
#include "chat/chat_node.h"
#include "pc/classic/dos.h"
#include "pc/cp437.h"
#include "support/sshfs_share.h"

namespace chat_test {
namespace {

namespace fs = std::filesystem;

class ShareTest : public ChatFixture {
 protected:
  ShareTest() : prepared_(Prepare()), share(Served(""), Mounted("")) {}
  void SetUp() override {
    if (!share.Available()) GTEST_SKIP() << share.Reason();
  }
  // The node's files on the share are closed before the share is taken down.
  void TearDown() override { node().CloseChatFile(); }
  // The server's side of a path on the share, and the node's side.
  std::string Served(const std::string& relative) const { return dir.str() + "/srv/" + relative; }
  std::string Mounted(const std::string& relative) const { return dir.str() + "/mnt/" + relative; }
  bool Prepare() const {
    fs::create_directories(Served("bbs/mwork"));
    fs::create_directories(Served("chat"));
    return true;
  }
  void StartOnShare() {
    ChatSetup setup;
    setup.nodeCount = "3";
    setup.bbsDir = Mounted("bbs");
    setup.chatDir = Mounted("chat/");
    Start(setup);
  }
  // Whether the share's listing of a directory shows a name.
  bool Listed(const std::string& relative, const std::string& name) const {
    for (const auto& entry : fs::directory_iterator(Mounted(relative))) {
      if (entry.path().filename() == name) return true;
    }
    return false;
  }
  void WriteServed(const std::string& relative, const std::string& bytes) const {
    std::ofstream(Served(relative), std::ios::binary) << bytes;
  }
  std::string ReadServed(const std::string& relative) const {
    std::ifstream f(Served(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  void WriteServedRecord(int index, const chat::NodeRecord& record) const {
    std::fstream f(Served("chat/CHAT.DAT"), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(index * sizeof record));
    f.write(reinterpret_cast<const char*>(&record), sizeof record);
  }
  chat::NodeRecord ReadServedRecord(int index) const {
    chat::NodeRecord record;
    const std::string bytes = ReadServed("chat/CHAT.DAT");
    if (bytes.size() >= (index + 1) * sizeof record) {
      std::memcpy(&record, bytes.data() + index * sizeof record, sizeof record);
    }
    return record;
  }
  // Exchanges, with time passing on both clocks, until done() holds or 10 s of real time have
  // passed: on a share the node's reads and checks come back while it goes on.
  bool ExchangeUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      (void)ExchangeTurn();
      if (done()) return true;
      virtualPc.machine.clock.AdvanceUs(100000);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  int Bells() const {
    int bells = 0;
    for (const pc::Tone& tone : virtualPc.machine.speaker.Log()) bells += tone.hz != 0;
    return bells;
  }
  // The listing's lines, above the typing line.
  std::string OwnLines() const {
    std::string text;
    for (int line = 1; line <= 2; ++line)
      text += pc::Cp437ToUtf8(node().Window(1).lines[line]) + "\n";
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
  }

  bool prepared_;
  support::SshfsShare share;
};

TEST_F(ShareTest, StatusAndPageFilesAreFoundByNameWhereTheListingIsOld) {
  StartOnShare();
  node().ListWhosOnline();  // the share keeps this listing of mwork: no status files
  WriteServed("bbs/mwork/whoson.2", StatusFile("MARY MOE", 0));
  WriteServed("bbs/mwork/whoson.3", StatusFile("BOB BAKER", 4));
  WriteServed("bbs/mwork/PAGE.002", "AN EARLIER PAGE would like to chat with you.\r\n");
  if (Listed("bbs/mwork", "whoson.2")) GTEST_SKIP() << "the share lists new files at once";

  node().ListWhosOnline();
  EXPECT_EQ(OwnLines(),
            "Node 2 : MARY MOE ═ Available for für Chat. \n"
            "Node 3 : BOB BAKER ═ Is in a door. \n");

  virtualPc.machine.keyboard.PushText("2");
  ASSERT_EQ(virtualPc.Run([&] {
    EXPECT_FALSE(node().PageNode());
    // The page file follows the answer.
    EXPECT_EQ(pc::FinishWrites(pc::kExitWriteBoundMs), 0u);
  }),
            0);
  EXPECT_EQ(ReadServed("bbs/mwork/PAGE.002"), "ALICE ARCHER would like to chat with you.\r\n");
  EXPECT_FALSE(fs::exists(Served("bbs/mwork/page.002")));
}

TEST_F(ShareTest, ChatDatReplacedOnTheServerIsNoticedAndLeftForTheNewFile) {
  StartOnShare();
  std::string fresh;
  for (int i = 0; i < 6; ++i) {
    chat::NodeRecord record =
        i == 2 ? MakeRecord(1, "BOB BAKER", 1, "over here", "", 1) : chat::NodeRecord{};
    fresh += Bytes(record);
  }
  WriteServed("chat/CHAT.new", fresh);
  fs::rename(Served("chat/CHAT.new"), Served("chat/CHAT.DAT"));
  // The node checks the path every few seconds on a share and acts when the check is back.
  EXPECT_TRUE(ExchangeUntil([&] {
    return ReadServedRecord(1).name.str() == "ALICE ARCHER" && WindowRow(2, 1) == "over here";
  }));
  EXPECT_EQ(ReadServed("chat/CHAT.DAT").size(), 6u * sizeof(chat::NodeRecord));
  EXPECT_EQ(ReadServedRecord(1).name.str(), "ALICE ARCHER");
  EXPECT_EQ(WindowRow(2, 1), "over here");
}

// The share goes away under a running node (its client dies: every call fails) and comes back:
// meanwhile the node rings the bell at its exchanges and goes on; once the share is back it
// re-opens CHAT.DAT and is in it again.
TEST_F(ShareTest, ANodeRejoinsOnceALostShareIsBack) {
  StartOnShare();
  Type("hi");
  share.Lose();
  virtualPc.machine.speaker.ClearLog();
  EXPECT_TRUE(ExchangeUntil([&] { return Bells() > 0; }));

  // The server lost the node's record meanwhile; another node wrote its own.
  WriteServedRecord(1, chat::NodeRecord{});
  WriteServedRecord(2, MakeRecord(1, "BOB BAKER", 1, "back again", "", 1));
  ASSERT_TRUE(share.MountAgain());
  EXPECT_TRUE(ExchangeUntil([&] {
    return ReadServedRecord(1).name.str() == "ALICE ARCHER" && WindowRow(2, 1) == "back again";
  }));
  const chat::NodeRecord own = ReadServedRecord(1);
  EXPECT_EQ(own.name.str(), "ALICE ARCHER");
  EXPECT_EQ(own.slot1.str(), "hi");
  EXPECT_EQ(WindowRow(2, 1), "back again");
}

}  // namespace
}  // namespace chat_test
