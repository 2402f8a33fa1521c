// Two vostrel processes on one chat directory: the second finds the first in CHAT.DAT, and the
// first leaves it free again. Node 1's local console is a pseudo-terminal that the test types
// into; node 2 runs without a console and is stopped like Ctrl-Break.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "chat/records.h"
#include "chat_records.h"
#include "support/bbs_fixture.h"
#include "support/child_process.h"

namespace {

using support::BbsFixture;
using support::ChildEnd;
using support::ChildProcess;
using support::ChildSetup;
using support::Sink;

// A generous bound on every wait, so that a broken program fails the test instead of hanging.
constexpr auto kWaitBound = std::chrono::seconds(30);

// A node started by the test with the given settings, its standard streams on /dev/null.
ChildSetup NodeProcess(const std::string& config,
                       const std::map<std::string, std::string>& settings) {
  return {.argv = {VOSTREL_BINARY, config}, .environment = settings};
}

// The local console of node 1: a pseudo-terminal of 80 × 25 whose output the test drains.
class Console {
 public:
  Console() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const char* name = ptsname(master_);
    if (name == nullptr) return;
    path_ = name;
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ioctl(master_, TIOCSWINSZ, &size);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
  }
  ~Console() {
    if (master_ >= 0) close(master_);
  }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  const std::string& path() const { return path_; }
  void Drain() {
    char buffer[4096];
    while (read(master_, buffer, sizeof buffer) > 0) {
    }
  }
  void Type(const std::string& keys) {
    for (char key : keys) {
      // One key at a time, as a person types.
      ASSERT_EQ(write(master_, &key, 1), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      Drain();
    }
  }

 private:
  int master_ = -1;
  std::string path_;
};

// Waits until the condition holds, draining the console meanwhile; false when the bound passed.
bool WaitFor(const std::function<bool()>& condition, Console& console) {
  const auto end = std::chrono::steady_clock::now() + kWaitBound;
  while (std::chrono::steady_clock::now() < end) {
    console.Drain();
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(TwoNodesTest, TheSecondNodeFindsTheFirstAndTheFirstLeavesItsRecordFree) {
  BbsFixture bbs;
  Console console;
  if (console.path().empty()) GTEST_SKIP() << "no pseudo-terminal available";
  const std::string config1 = bbs.AddNode({.node = 1, .callerName = "ALICE ARCHER"});
  const std::string config2 = bbs.AddNode({.node = 2, .callerName = "BOB BAKER"});
  const std::string chatDat = bbs.ChatDat();

  ChildProcess node1(
      NodeProcess(config1, {{"VOSTREL_CONSOLE", console.path()}, {"VOSTREL_SPEAKER", "none"}}));
  ASSERT_TRUE(WaitFor([&] { return e2e::ReadChatRecord(chatDat, 1).active == 1; }, console))
      << "node 1 never joined";

  ChildProcess node2(
      NodeProcess(config2, {{"VOSTREL_CONSOLE", "none"}, {"VOSTREL_SPEAKER", "none"}}));
  ASSERT_TRUE(WaitFor([&] { return e2e::ReadChatRecord(chatDat, 2).active == 1; }, console))
      << "node 2 never joined";
  const chat::NodeRecord first = e2e::ReadChatRecord(chatDat, 1);
  EXPECT_EQ(first.name.str(), "ALICE ARCHER");
  EXPECT_EQ(first.slot1.str(), "ALICE ARCHER enters chat");
  EXPECT_EQ(first.liveSlot, 1);
  EXPECT_EQ(e2e::ReadChatRecord(chatDat, 2).slot1.str(), "BOB BAKER enters chat");

  console.Type("/END\r");
  ASSERT_TRUE(WaitFor([&] { return !node1.Running(); }, console)) << "node 1 did not leave";
  EXPECT_EQ(node1.ExitStatus(), 0);
  const chat::NodeRecord left = e2e::ReadChatRecord(chatDat, 1);
  EXPECT_EQ(left.active, 0);
  EXPECT_EQ(left.name.str(), std::string(30, ' '));
  EXPECT_EQ(left.slot1.str(), std::string(78, ' '));
  EXPECT_EQ(left.slot2.str(), std::string(78, ' '));
  EXPECT_EQ(left.channel, 1);
  EXPECT_EQ(left.liveSlot, 1);
  EXPECT_EQ(e2e::ReadChatRecord(chatDat, 2).active, 1);

  // Stopped like Ctrl-Break, node 2 leaves through its exit procedure and still ends with 0.
  node2.Signal(SIGTERM);
  ASSERT_TRUE(WaitFor([&] { return !node2.Running(); }, console)) << "node 2 did not stop";
  EXPECT_EQ(node2.ExitStatus(), 0);
  EXPECT_EQ(e2e::ReadChatRecord(chatDat, 2).active, 0);
}

// A malformed setting stops the program before anything else, with one line on stderr.
TEST(ProgramStartTest, AMalformedSettingStopsBeforeAnythingStarts) {
  BbsFixture bbs;
  const std::string config = bbs.AddNode({.node = 1});
  const ChildEnd end =
      ChildProcess({.argv = {VOSTREL_BINARY, config},
                    .environment = {{"VOSTREL_CONSOLE", "none"}, {"VOSTREL_FOSSIL", "7"}},
                    .errors = Sink::kKept})
          .Finish();
  EXPECT_EQ(end.exitStatus, 2);
  EXPECT_EQ(end.errors, "VOSTREL_FOSSIL: expected 0 or 1, not '7'\n");
  EXPECT_FALSE(std::filesystem::exists(bbs.ChatDat()));
}

}  // namespace
