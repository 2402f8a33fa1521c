// Whole nodes in real terminals: the local console mirrored on an 80 × 25 tmux pane, and two
// nodes on one CHAT.DAT typing to each other.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bbs_fixture.h"
#include "support/tmux_session.h"

namespace {

using support::BbsFixture;
using support::NodeSetup;
using support::TmuxSession;

// Counts code points, so that columns of box-drawing text can be checked.
std::size_t Columns(const std::string& utf8) {
  std::size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class SplitScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  }
  std::string Command(const std::string& config) {
    return support::ShellQuote(VOSTREL_BINARY) + " " + support::ShellQuote(config);
  }
  std::map<std::string, std::string> Environment() { return {{"VOSTREL_SPEAKER", "none"}}; }
  BbsFixture bbs;
};

TEST_F(SplitScreenTest, MirrorShowsTheConsolesRowsWithoutScrolling) {
  const std::string config = bbs.AddNode({.node = 1, .callerName = "ALICE ARCHER"});
  TmuxSession node("mirror", Command(config), Environment());
  ASSERT_TRUE(node.WaitForText("Time left : ")) << node.ScreenText();
  ASSERT_TRUE(node.WaitForText("ALICE ARCHER══ Channel 1")) << node.ScreenText();

  const std::vector<std::string> rows = node.Screen();
  ASSERT_EQ(rows.size(), 25u) << node.ScreenText();
  EXPECT_EQ(rows[0].rfind("╔═ALICE ARCHER══ Channel 1 ═", 0), 0u) << rows[0];
  EXPECT_EQ(Columns(rows[0]), 80u) << rows[0];
  EXPECT_EQ(rows[9], "╠" + Repeat("═", 78) + "╣");
  EXPECT_EQ(rows[18].rfind("╚══ \"/Help\" - for Online Help ═", 0), 0u) << rows[18];
  EXPECT_EQ(Columns(rows[18]), 80u) << rows[18];
  EXPECT_EQ(rows[19], std::string(14, ' ') + "Vostrel V2.0");
  EXPECT_EQ(rows[1], "║/HELP  -  for Online Help" + std::string(53, ' ') + "║");
  // The status line: the caller's name at column 1, the time from column 61.
  EXPECT_EQ(rows[24].rfind("ALICE ARCHER", 0), 0u) << rows[24];
  EXPECT_EQ(rows[24].find("Vostrel V2.0 - Node 1"), 29u) << rows[24];
  EXPECT_EQ(rows[24].find("Time left : "), 60u) << rows[24];

  node.Type("/END");
  node.Key("Enter");
  EXPECT_TRUE(node.WaitForExit());
  EXPECT_EQ(node.ExitStatus(), 0);
}

TEST_F(SplitScreenTest, TypingOnOneNodeAppearsLetterByLetterOnTheOther) {
  // The leaving node waits twice as long as the other's exchange interval, so that the other
  // surely sees its leave announcement.
  const std::string config1 = bbs.AddNode({.node = 1, .callerName = "ALICE ARCHER", .speed = 2});
  const std::string config2 = bbs.AddNode({.node = 2, .callerName = "BOB BAKER", .speed = 1});
  TmuxSession node1("node1", Command(config1), Environment());
  ASSERT_TRUE(node1.WaitForText("ALICE ARCHER══ Channel 1")) << node1.ScreenText();
  TmuxSession node2("node2", Command(config2), Environment());
  ASSERT_TRUE(node2.WaitForText("ALICE ARCHER══ Channel 1")) << node2.ScreenText();
  ASSERT_TRUE(node2.WaitForText("║ALICE ARCHER enters chat")) << node2.ScreenText();
  ASSERT_TRUE(node1.WaitForText("BOB BAKER══ Channel 1")) << node1.ScreenText();

  // Window 1's first row on node 2 is screen row 2.
  const std::string word = "hello";
  for (std::size_t i = 1; i <= word.size(); ++i) {
    node1.Type(word.substr(i - 1, 1));
    const std::string expected = "║" + word.substr(0, i) + " ";
    EXPECT_TRUE(node2.WaitFor([&](const std::vector<std::string>& rows) {
      return rows.size() > 1 && rows[1].rfind(expected, 0) == 0;
    })) << "after " << i << " letters:\n"
        << node2.ScreenText();
  }
  // Enter completes the line; the next letter starts the next row of window 1.
  node1.Key("Enter");
  node1.Type("w");
  EXPECT_TRUE(node2.WaitFor([](const std::vector<std::string>& rows) {
    return rows.size() > 2 && rows[1].rfind("║hello ", 0) == 0 && rows[2].rfind("║w ", 0) == 0;
  })) << node2.ScreenText();

  node1.Key("BSpace");
  node1.Type("/END");
  node1.Key("Enter");
  EXPECT_TRUE(node1.WaitForExit());
  EXPECT_EQ(node1.ExitStatus(), 0);
  // Node 2 sees the leave announcement, then the erased header.
  EXPECT_TRUE(node2.WaitForText("ALICE ARCHER has left chat.")) << node2.ScreenText();
  EXPECT_TRUE(node2.WaitFor([](const std::vector<std::string>& rows) {
    return !rows.empty() && rows[0] == "╔" + Repeat("═", 78) + "╗";
  })) << node2.ScreenText();
  node2.Type("/END");
  node2.Key("Enter");
  EXPECT_TRUE(node2.WaitForExit());
}

}  // namespace
