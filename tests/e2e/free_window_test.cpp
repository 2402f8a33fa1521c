// A BBS with more nodes than the chat has windows, all started from one configuration with
// auto in line 8 (or --node auto): each caller takes the lowest free window whatever the BBS's
// node number, a caller who finds every window taken reads that the chat is full and is back at
// the BBS with exit code 0, and two nodes that start at the same instant end in two windows.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat/records.h"
#include "e2e/chat_records.h"
#include "support/bbs_fixture.h"
#include "support/child_process.h"
#include "support/line_io.h"
#include "support/local_node.h"
#include "support/telnet_caller.h"
#include "support/tmux_session.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A DOOR32.SYS of a local call on BBS node n.
std::string Door32(const std::string& name, int node) {
  return Lines({"0", "0", "0", "Test BBS", "1", name, name, "10", "45", "1", std::to_string(node)});
}

// Lets the nodes that wait on the FIFO start at one instant: a line each, in one write, once
// they have had time to open it.
void Release(const std::string& fifo, int count) {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int fd = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string text;
  for (int i = 0; i < count; ++i) text += "go\n";
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Held open a moment, so that a node that opens the FIFO late still finds its line.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  close(fd);
}

class FreeWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bbs.dir.path() / "bbs" / "mwork");
    std::filesystem::create_directories(bbs.dir.path() / "chat");
    const std::string root = bbs.dir.str();
    // Two windows; line 9 names a directory no node uses: --dropfile names each node's file.
    bbs.dir.Write("all.cfg",
                  Lines({"Ada", "Sysop", "Test BBS", "38400", "1", "2", root + "/bbs", "auto",
                         root + "/nowhere", root + "/chat/", "2", "1", "N", "0", "N"}));
  }
  std::string Path(const std::string& relative) const { return bbs.dir.str() + "/" + relative; }
  std::string Log() const { return bbs.dir.Read("vostrel.log"); }

  // A node on BBS node n without a console, a local call that stays until it is stopped. With a
  // start FIFO, the node starts once it has read a line from it (Release).
  std::unique_ptr<support::ChildProcess> StartLocalNode(int n, const std::string& name,
                                                        std::vector<std::string> options = {},
                                                        const std::string& startFifo = {}) {
    const std::string dropFile = "temp/n" + std::to_string(n) + "/door32.sys";
    bbs.dir.Write(dropFile, Door32(name, n));
    return support::StartLocalNode(VOSTREL_BINARY, Path("all.cfg"), Path(dropFile),
                                   Path("vostrel.log"), options, startFifo);
  }

  // The window whose CHAT.DAT record carries the name; 0 while none does.
  int WindowOf(const std::string& name) const { return e2e::WindowNamed(bbs.ChatDat(), name, 2); }
  bool WaitUntil(const std::function<bool()>& condition) const {
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (!condition()) {
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  support::BbsFixture bbs;
};

// Twelve BBS nodes, two windows: nodes 7 and 12 chat; node 3, a telnet caller, reads that the
// chat is full and the door ends with exit code 0; once node 7 has left, node 3 gets window 1 on
// its next try.
TEST_F(FreeWindowTest, ACallerFindsTheChatFullAndGetsTheWindowLeftFree) {
  const std::unique_ptr<support::ChildProcess> node7 = StartLocalNode(7, "SAM SEVEN");
  ASSERT_TRUE(WaitUntil([&] { return WindowOf("SAM SEVEN") != 0; }));
  const std::unique_ptr<support::ChildProcess> node12 = StartLocalNode(12, "TIA TWELVE");
  ASSERT_TRUE(WaitUntil([&] { return WindowOf("TIA TWELVE") != 0; }));
  EXPECT_EQ(WindowOf("SAM SEVEN"), 1);
  EXPECT_EQ(WindowOf("TIA TWELVE"), 2);

  bbs.dir.Write("temp/n3/TRIBBS.SYS",
                Lines({"1", "Tom Three", "x", "x", "x", "x", "60", "x", "x", "x", "x", "1", "38400",
                       "0", "x", "x", "x", "x", "tom"}));
  const auto callNode3 = [&](const std::function<void(support::TelnetCaller&)>& caller) {
    const int port = support::FreeTcpPort();
    support::ChildProcess door(
        {.argv = {VOSTREL_BINARY, Path("all.cfg"), "--dropfile", Path("temp/n3"), "--bbs-node", "3",
                  "--line", "tcp-listen:127.0.0.1:" + std::to_string(port) + ",telnet"},
         .environment = {{"VOSTREL_CONSOLE", "none"},
                         {"VOSTREL_SPEAKER", "none"},
                         {"VOSTREL_LOG", Path("vostrel.log")}}});
    EXPECT_TRUE(door.Started());
    support::TelnetCaller telnet(support::ConnectWithRetry(port));
    EXPECT_TRUE(telnet.Connected());
    caller(telnet);
    EXPECT_TRUE(telnet.WaitFor([&] { return !door.Running(); })) << telnet.ScreenText();
    return door.ExitStatus();
  };

  const std::string full = "The chat is full: all 2 windows are taken. Please try again later.";
  EXPECT_EQ(callNode3([&](support::TelnetCaller& caller) {
              EXPECT_TRUE(caller.WaitForText(full)) << caller.ScreenText();
            }),
            0);
  EXPECT_NE(Log().find("node 3, TOM THREE: end: The chat is full: all 2 windows are taken; BBS "
                       "node 3 turned away (exit code 0)"),
            std::string::npos)
      << Log();
  EXPECT_EQ(WindowOf("SAM SEVEN"), 1);
  EXPECT_EQ(WindowOf("TIA TWELVE"), 2);

  node7->Stop(std::chrono::seconds(20));
  EXPECT_EQ(node7->ExitStatus(), 0);
  EXPECT_EQ(WindowOf("SAM SEVEN"), 0);
  EXPECT_EQ(callNode3([&](support::TelnetCaller& caller) {
              EXPECT_TRUE(caller.WaitForText("TOM THREE")) << caller.ScreenText();
              EXPECT_TRUE(WaitUntil([&] { return WindowOf("TOM THREE") == 1; }));
              caller.Type("/END\r\n");
            }),
            0);
  EXPECT_NE(Log().find("node 3, TOM THREE: Window 1 of 2, the lowest free one"), std::string::npos)
      << Log();
  EXPECT_EQ(WindowOf("TIA TWELVE"), 2);
  node12->Stop(std::chrono::seconds(20));
}

// Two nodes started at the same instant (both wait for a line of one FIFO), a few times over: two
// windows every time, and neither refused.
TEST_F(FreeWindowTest, TwoNodesStartingAtOnceTakeTwoWindows) {
  // Line 8 names window 1: --node auto stands in for it.
  std::string config = bbs.dir.Read("all.cfg");
  config.replace(config.find("\r\nauto\r\n"), 8, "\r\n1\r\n");
  bbs.dir.Write("all.cfg", config);
  constexpr int kTrials = 3;
  for (int trial = 1; trial <= kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const std::string fifo = Path("start" + std::to_string(trial));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::unique_ptr<support::ChildProcess> first =
        StartLocalNode(5, "FAY FIRST", {"--node", "auto"}, fifo);
    const std::unique_ptr<support::ChildProcess> second =
        StartLocalNode(6, "SID SECOND", {"--node", "auto"}, fifo);
    Release(fifo, 2);
    EXPECT_TRUE(WaitUntil([&] {
      return WindowOf("FAY FIRST") != 0 && WindowOf("SID SECOND") != 0;
    })) << Log();
    EXPECT_NE(WindowOf("FAY FIRST"), WindowOf("SID SECOND"));
    // Both stay: the one that gave way took the other window rather than being refused.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_TRUE(first->Running());
    EXPECT_TRUE(second->Running());
    first->Stop(std::chrono::seconds(20));
    second->Stop(std::chrono::seconds(20));
  }
  const std::string log = Log();
  EXPECT_EQ(log.find("already in the chat"), std::string::npos) << log;
  EXPECT_EQ(log.find("The chat is full"), std::string::npos) << log;
}

}  // namespace
