// A caller on a pty line who opens it a while after the door started, with picocom (which
// flushes the line as it opens it): the door waits for the caller and draws the whole split
// screen once the caller is there; the sysop is told which device to open. A stop signal ends
// the wait.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/bbs_fixture.h"
#include "support/child_process.h"
#include "support/tmux_session.h"

namespace {

using support::BbsFixture;
using support::ShellQuote;
using support::TmuxSession;

bool StartsWith(const std::string& row, const std::string& text) { return row.rfind(text, 0) == 0; }

// The device named by the log's line "Waiting for a caller on DEVICE", once it is there.
std::string AwaitedDevice(const BbsFixture& bbs) {
  const std::string marker = "Waiting for a caller on ";
  for (int look = 0; look < 2000; ++look) {
    const std::string log = bbs.dir.Read("vostrel.log");
    const std::size_t at = log.find(marker);
    if (at != std::string::npos) {
      const std::size_t start = at + marker.size();
      return log.substr(start, log.find('\n', start) - start);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {};
}

TEST(PtyCallerTest, TheDoorWaitsForTheCallerAndDrawsTheWholeScreen) {
  if (!support::TmuxAvailable() || access("/usr/bin/picocom", X_OK) != 0) {
    GTEST_SKIP() << "needs tmux and picocom";
  }
  BbsFixture bbs;
  const std::string logPath = bbs.dir.str() + "/vostrel.log";
  const std::string config1 = bbs.AddNode(
      {.node = 1, .callerName = "PIA PICO", .comPort = 1, .callerSpeed = 38400, .speed = 2});
  const std::string config2 = bbs.AddNode({.node = 2, .callerName = "BOB BAKER"});
  TmuxSession node2("local-node", ShellQuote(VOSTREL_BINARY) + " " + ShellQuote(config2),
                    {{"VOSTREL_SPEAKER", "none"}});
  ASSERT_TRUE(node2.WaitForText("BOB BAKER══ Channel 1")) << node2.ScreenText();
  TmuxSession node1(
      "pty-node", ShellQuote(VOSTREL_BINARY) + " " + ShellQuote(config1),
      {{"VOSTREL_SPEAKER", "none"}, {"VOSTREL_COM1", "pty,utf8"}, {"VOSTREL_LOG", logPath}});
  const std::string device = AwaitedDevice(bbs);
  ASSERT_EQ(device.rfind("/dev/pts/", 0), 0u) << bbs.dir.Read("vostrel.log");
  EXPECT_NE(bbs.dir.Read("vostrel.log").find("start: COM1 (pty,utf8 " + device + ") at "),
            std::string::npos)
      << bbs.dir.Read("vostrel.log");
  EXPECT_TRUE(node1.WaitForText("Waiting for a caller on " + device)) << node1.ScreenText();

  // The caller comes late; nothing drawn before is lost to picocom's flush.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  TmuxSession caller("caller", "picocom -q -b 38400 " + ShellQuote(device), {}, 80, 25);
  ASSERT_TRUE(caller.WaitFor([](const std::vector<std::string>& rows) {
    return rows.size() == 25 && StartsWith(rows[0], "╔═PIA PICO══ Channel 1 ═") &&
           StartsWith(rows[9], "╠═BOB BAKER══ Channel 1 ═") &&
           StartsWith(rows[18], "╚══ \"/Help\" - for Online Help ═") &&
           rows[19].find("Vostrel V2.0") != std::string::npos;
  })) << caller.ScreenText();

  caller.Type("/END");
  caller.Key("Enter");
  EXPECT_TRUE(node1.WaitForExit());
  EXPECT_EQ(node1.ExitStatus(), 0);
  EXPECT_NE(bbs.dir.Read("vostrel.log").find("end: the caller left the chat"), std::string::npos)
      << bbs.dir.Read("vostrel.log");
  node2.Type("/END");
  node2.Key("Enter");
  EXPECT_TRUE(node2.WaitForExit());
}

// A stop signal while nobody has opened the line yet ends the wait as a stop signal, not as a
// lost carrier: there was no caller to lose.
TEST(PtyCallerTest, StopSignalWhileWaitingForTheCaller) {
  BbsFixture bbs;
  const std::string logPath = bbs.dir.str() + "/vostrel.log";
  const std::string config = bbs.AddNode(
      {.node = 1, .callerName = "PIA PICO", .comPort = 1, .callerSpeed = 38400, .speed = 2});
  support::ChildProcess node(support::ChildSetup{
      .argv = {VOSTREL_BINARY, config},
      .environment = {
          {"VOSTREL_SPEAKER", "none"}, {"VOSTREL_COM1", "pty"}, {"VOSTREL_LOG", logPath}}});
  ASSERT_TRUE(node.Started());
  ASSERT_FALSE(AwaitedDevice(bbs).empty()) << bbs.dir.Read("vostrel.log");
  node.Signal(SIGTERM);
  ASSERT_TRUE(node.WaitForExit(std::chrono::seconds(30)));
  EXPECT_EQ(node.ExitStatus(), 0);
  const std::string log = bbs.dir.Read("vostrel.log");
  EXPECT_NE(log.find(": end: Stopped by SIGTERM (exit code 0)"), std::string::npos) << log;
  EXPECT_EQ(log.find("Carrier Dropped"), std::string::npos) << log;
}

}  // namespace
