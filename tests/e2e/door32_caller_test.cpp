// A Linux BBS hands its telnet caller to the door: the test plays the BBS. It accepts the
// caller's connection, writes door32.sys (lower case, LF line ends, type 2 and the socket's
// descriptor) and starts vostrel with the socket inherited and no VOSTREL_COM1. The caller
// chats with a second, local node; after /END the BBS writes to the same socket again and the
// caller receives it right after the door's closing lines, through the door's own UART driver
// and through the FOSSIL driver (/F).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/bbs_fixture.h"
#include "support/child_process.h"
#include "support/line_io.h"
#include "support/telnet_caller.h"
#include "support/tmux_session.h"

namespace {

using support::BbsFixture;
using support::TmuxSession;

// The door started as a BBS starts it: the caller's descriptor stays open in the child, the
// environment has no VOSTREL_COM1 and no console; with fossil, a FOSSIL driver is loaded and
// the door told to use it.
support::ChildSetup DoorProcess(const std::string& config, const std::string& outputFile,
                                const std::string& logFile, bool fossil) {
  support::ChildSetup setup{.argv = {VOSTREL_BINARY, config},
                            .environment = {{"VOSTREL_CONSOLE", "none"},
                                            {"VOSTREL_SPEAKER", "none"},
                                            {"VOSTREL_LOG", logFile}},
                            .outputFile = outputFile};
  if (fossil) {
    setup.argv.push_back("/F");
    setup.environment["VOSTREL_FOSSIL"] = "1";
  }
  return setup;
}

class Door32CallerTest : public ::testing::TestWithParam<bool> {};

TEST_P(Door32CallerTest, BbsHandsOverTheCallersSocketAndTakesItBack) {
  const bool fossil = GetParam();
  if (!support::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  BbsFixture bbs;
  const std::string config1 = bbs.AddNode({.node = 1, .callerName = "X", .speed = 2});
  const std::string config2 = bbs.AddNode({.node = 2, .callerName = "BOB BAKER"});
  std::filesystem::remove(bbs.dir.path() / "node1" / "TRIBBS.SYS");

  TmuxSession local("local",
                    support::ShellQuote(VOSTREL_BINARY) + " " + support::ShellQuote(config2),
                    {{"VOSTREL_SPEAKER", "none"}});
  ASSERT_TRUE(local.WaitForText("BOB BAKER══ Channel 1")) << local.ScreenText();

  int port = 0;
  const int listener = support::ListenOnLoopback(port);
  support::TelnetCaller caller(support::ConnectWithRetry(port));
  ASSERT_TRUE(caller.Connected());
  // Accepted without close-on-exec: the door inherits it.
  const int callerFd = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(callerFd, 0);

  bbs.dir.Write("node1/door32.sys", "2\n" + std::to_string(callerFd) +
                                        "\n38400\nTest BBS 1.0\n7\nCarl Caller\nCarlito\n"
                                        "20\n45\n1\n1\n");
  support::ChildProcess door(
      DoorProcess(config1, bbs.dir.str() + "/door.out", bbs.dir.str() + "/vostrel.log", fossil));
  ASSERT_TRUE(door.Started());

  // The caller sees the split screen with both nodes.
  EXPECT_TRUE(caller.WaitFor([&] {
    const std::string screen = caller.ScreenText();
    return screen.find("CARL CALLER") != std::string::npos &&
           screen.find("BOB BAKER") != std::string::npos;
  })) << caller.ScreenText();
  ASSERT_TRUE(local.WaitForText("CARL CALLER══ Channel 1")) << local.ScreenText();

  caller.Type("hi from door32");
  EXPECT_TRUE(local.WaitFor([](const std::vector<std::string>& rows) {
    return rows.size() > 1 && rows[1].rfind("║hi from door32 ", 0) == 0;
  })) << local.ScreenText();

  caller.Type("\r\n/END\r\n");
  EXPECT_TRUE(caller.WaitFor([&] { return !door.Running(); })) << caller.ScreenText();
  EXPECT_EQ(door.ExitStatus(), 0);

  // The BBS has its caller back on the same socket.
  const std::string back = "back at the BBS\r\n";
  ASSERT_EQ(write(callerFd, back.data(), back.size()), static_cast<ssize_t>(back.size()));
  EXPECT_TRUE(caller.WaitFor(
      [&] { return caller.Received().find("back at the BBS") != std::string::npos; }));
  const std::string& got = caller.Received();
  const std::string closing =
      "\r\n\r\nThank you for using Vostrel V2.0\r\n\r\nReturning to Test BBS\r\n" + back;
  ASSERT_GE(got.size(), closing.size());
  EXPECT_EQ(got.substr(got.size() - closing.size()), closing);
  close(callerFd);
  // The log names the line the door served.
  EXPECT_NE(bbs.dir.Read("vostrel.log")
                .find("node 1, CARL CALLER: start: COM1 (socket " + std::to_string(callerFd) +
                      " from the BBS,telnet) at 38400 bit/s, " + (fossil ? "FOSSIL" : "UART") +
                      " driver, DOOR32.SYS"),
            std::string::npos)
      << bbs.dir.Read("vostrel.log");

  EXPECT_TRUE(local.WaitForText("CARL CALLER has left chat.")) << local.ScreenText();
  local.Type("/END");
  local.Key("Enter");
  EXPECT_TRUE(local.WaitForExit());
}

INSTANTIATE_TEST_SUITE_P(Drivers, Door32CallerTest, ::testing::Values(false, true),
                         [](const auto& testInfo) { return testInfo.param ? "Fossil" : "Uart"; });

}  // namespace
