// One configuration file serves every node: three nodes started from it with --node and
// --dropfile, each with a drop file of another kind (DOOR32.SYS and DOOR.SYS named as files,
// TRIBBS.SYS found in its directory), chat with each other; each shows the BBS's node number
// where its drop file gives one. A bad option is refused before anything starts.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bbs_fixture.h"
#include "support/child_process.h"
#include "support/tmux_session.h"

namespace {

using support::ShellQuote;
using support::TmuxSession;

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A drop file of count lines, "0" where not given.
std::string DropFile(int count, const std::vector<std::pair<int, std::string>>& given) {
  std::vector<std::string> lines(static_cast<std::size_t>(count), "0");
  for (const auto& [number, text] : given) lines[static_cast<std::size_t>(number - 1)] = text;
  return Lines(lines);
}

class OneConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    std::filesystem::create_directories(bbs.dir.path() / "bbs" / "mwork");
    std::filesystem::create_directories(bbs.dir.path() / "chat");
    const std::string root = bbs.dir.str();
    // Lines 8 and 9 name a window and a directory that no node uses: the options replace them.
    bbs.dir.Write("all.cfg",
                  Lines({"Ada", "Sysop", "Test BBS", "38400", "1", "3", root + "/bbs", "2",
                         root + "/nowhere", root + "/chat/", "2", "1", "N", "0", "N"}));
    // Local calls, so that each pane is its node's console and keyboard.
    bbs.dir.Write(
        "temp/n7/door32.sys",
        DropFile(11, {{1, "0"}, {6, "Alice Archer"}, {7, "alice"}, {9, "60"}, {11, "7"}}));
    bbs.dir.Write("temp/n8/DOOR.SYS",
                  DropFile(36, {{1, "COM0:"}, {4, "8"}, {10, "Bob Baker"}, {19, "60"}}));
    bbs.dir.Write("temp/n9/TRIBBS.SYS", DropFile(19, {{2, "Carl Cook"}, {7, "60"}}));
  }
  std::string Command(const std::vector<std::string>& arguments) const {
    std::string command = ShellQuote(VOSTREL_BINARY);
    for (const std::string& a : arguments) command += " " + ShellQuote(a);
    return command;
  }
  std::string Path(const std::string& relative) const { return bbs.dir.str() + "/" + relative; }
  std::map<std::string, std::string> Environment() const {
    return {{"VOSTREL_SPEAKER", "none"}, {"VOSTREL_LOG", Path("vostrel.log")}};
  }
  static void End(TmuxSession& node) {
    node.Type("/END");
    node.Key("Enter");
    EXPECT_TRUE(node.WaitForExit());
    EXPECT_EQ(node.ExitStatus(), 0);
  }
  support::BbsFixture bbs;
};

TEST_F(OneConfigTest, ThreeNodesFromOneConfigurationChat) {
  const std::string config = Path("all.cfg");
  TmuxSession node1("onecfg1",
                    Command({config, "--node", "1", "--dropfile", Path("temp/n7/door32.sys")}),
                    Environment());
  ASSERT_TRUE(node1.WaitForText("ALICE ARCHER══ Channel 1")) << node1.ScreenText();
  TmuxSession node2("onecfg2",
                    Command({"--dropfile=" + Path("temp/n8/DOOR.SYS"), "--node=2", config}),
                    Environment());
  ASSERT_TRUE(node2.WaitForText("BOB BAKER══ Channel 1")) << node2.ScreenText();
  TmuxSession node3("onecfg3", Command({"--node", "3", config, "--dropfile", Path("temp/n9")}),
                    Environment());
  ASSERT_TRUE(node3.WaitForText("CARL COOK══ Channel 1")) << node3.ScreenText();

  // Each node is in its own window: all three names show on every screen.
  for (TmuxSession* node : {&node1, &node2, &node3}) {
    for (const char* name : {"ALICE ARCHER══", "BOB BAKER══", "CARL COOK══"})
      EXPECT_TRUE(node->WaitForText(name)) << name << "\n" << node->ScreenText();
  }
  // The status line names the BBS's node from DOOR32.SYS and DOOR.SYS, else the door's 1.
  const auto statusShows = [](const TmuxSession& node, const std::string& text) {
    return node.WaitFor([&](const std::vector<std::string>& rows) {
      return rows.size() == 25 && rows[24].find(text) != std::string::npos;
    });
  };
  EXPECT_TRUE(statusShows(node1, "Vostrel V2.0 - Node 7")) << node1.ScreenText();
  EXPECT_TRUE(statusShows(node2, "Vostrel V2.0 - Node 8")) << node2.ScreenText();
  EXPECT_TRUE(statusShows(node3, "Vostrel V2.0 - Node 1")) << node3.ScreenText();

  // A typed line on one node shows on the others.
  node1.Type("from one");
  EXPECT_TRUE(node2.WaitForText("║from one ")) << node2.ScreenText();
  EXPECT_TRUE(node3.WaitForText("║from one ")) << node3.ScreenText();
  node3.Type("from three");
  EXPECT_TRUE(node1.WaitForText("║from three ")) << node1.ScreenText();
  EXPECT_TRUE(node2.WaitForText("║from three ")) << node2.ScreenText();
  node1.Key("Enter");
  node3.Key("Enter");

  End(node1);
  End(node2);
  End(node3);
  const std::string log = bbs.dir.Read("vostrel.log");
  for (const char* start : {"node 7, ALICE ARCHER: start: local call (DOOR32.SYS)",
                            "node 8, BOB BAKER: start: local call (DOOR.SYS)",
                            "node 3, CARL COOK: start: local call (TRIBBS.SYS)"})
    EXPECT_NE(log.find(start), std::string::npos) << start << "\n" << log;
}

TEST_F(OneConfigTest, ABadOptionIsRefusedInOneLine) {
  struct Case {
    std::vector<std::string> arguments;
    int exitStatus;
    std::string line;  // on standard error, or on the local console for a refused start
  };
  const std::string config = Path("all.cfg");
  const std::vector<Case> cases = {
      {{config, "--node", "x"}, 2, "--node: expected a window number from 1 to 4, not 'x'\n"},
      {{config, "--dropfile"},
       2,
       "--dropfile: missing its path (the drop file or its directory)\n"},
      {{"--node", "4", config}, 0, "--node 4: out of 1 to 3 (line 6 of the configuration)"},
      {{config, "--node", "1", "--dropfile", Path("all.cfg")},
       0,
       "--dropfile: " + config + " is not a drop file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> argv = {VOSTREL_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    support::ChildProcess child(
        {.argv = argv,
         .environment = {{"VOSTREL_CONSOLE", "none"}, {"VOSTREL_SPEAKER", "none"}},
         .output = support::Sink::kKept,
         .errors = support::Sink::kKept});
    const support::ChildEnd end = child.Finish();
    EXPECT_EQ(end.exitStatus, c.exitStatus);
    if (c.exitStatus == 2) {
      EXPECT_EQ(end.errors, c.line) << "one line, nothing started";
    } else {
      EXPECT_NE(end.errors.find(c.line), std::string::npos) << "the log line\n" << end.errors;
    }
  }
}

}  // namespace
