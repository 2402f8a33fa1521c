// A remote caller with Debian's telnet client: the node listens on COM1's line, the client's
// screen shows the split screen, its cursor rests where the caller types, its typing reaches a
// second node, and its hang-up ends the node's run as a lost carrier. Once through the internal
// UART driver, once through FOSSIL. And a caller whose client sends subnegotiations of
// thousands of bytes, one of them never ended: none of it is ever text.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/bbs_fixture.h"
#include "support/line_io.h"
#include "support/telnet_caller.h"
#include "support/tmux_session.h"

namespace {

using support::BbsFixture;
using support::TmuxSession;

bool TelnetAvailable() {
  int status = 0;
  support::RunCommand("command -v telnet >/dev/null 2>&1", &status);
  return status == 0;
}

// Waits until the pane's cursor stands at (column, row), counted from 1; false when it does not
// within a few seconds.
bool CursorComesTo(const TmuxSession& pane, int column, int row) {
  const std::string wanted = std::to_string(column - 1) + "," + std::to_string(row - 1);
  for (int look = 0; look < 100; ++look) {
    if (pane.Format("#{cursor_x},#{cursor_y}") == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

struct DriverCase {
  const char* name;
  bool fossil;
};
void PrintTo(const DriverCase& c, std::ostream* os) { *os << c.name; }

class TelnetCallerTest : public ::testing::TestWithParam<DriverCase> {
 protected:
  void SetUp() override {
    if (!support::TmuxAvailable() || !TelnetAvailable()) GTEST_SKIP() << "needs tmux and telnet";
  }
  BbsFixture bbs;
};

TEST_P(TelnetCallerTest, CallerChatsAndHangsUp) {
  const int port = support::FreeTcpPort();
  const std::string config1 = bbs.AddNode(
      {.node = 1, .callerName = "CARL CALLER", .comPort = 1, .callerSpeed = 38400, .speed = 2});
  const std::string config2 = bbs.AddNode({.node = 2, .callerName = "BOB BAKER"});

  std::map<std::string, std::string> env1 = {
      {"VOSTREL_SPEAKER", "none"},
      {"VOSTREL_COM1", "tcp-listen:127.0.0.1:" + std::to_string(port) + ",telnet"}};
  std::string command1 = support::ShellQuote(VOSTREL_BINARY) + " " + support::ShellQuote(config1);
  if (GetParam().fossil) {
    env1["VOSTREL_FOSSIL"] = "1";
    command1 += " /F";
  }
  TmuxSession node1("remote-node", command1, env1);
  TmuxSession node2("local-node",
                    support::ShellQuote(VOSTREL_BINARY) + " " + support::ShellQuote(config2),
                    {{"VOSTREL_SPEAKER", "none"}});
  ASSERT_TRUE(node2.WaitForText("BOB BAKER══ Channel 1")) << node2.ScreenText();

  TmuxSession caller("caller", "telnet 127.0.0.1 " + std::to_string(port));
  // The caller's screen shows the split screen with both headers and the title.
  ASSERT_TRUE(caller.WaitForText("CARL CALLER")) << caller.ScreenText();
  ASSERT_TRUE(caller.WaitForText("BOB BAKER")) << caller.ScreenText();
  EXPECT_TRUE(caller.WaitForText("Vostrel V2.0")) << caller.ScreenText();
  EXPECT_TRUE(node1.WaitForText("CARL CALLER══ Channel 1")) << node1.ScreenText();
  EXPECT_TRUE(node1.WaitForText("ALT-C to enter/leave  sysopchat")) << node1.ScreenText();
  // The cursor rests where the caller types: window 1's second line, below the help hint;
  // and there again once the other node's typing has been drawn in window 2.
  constexpr int kTypingRow = 3;
  EXPECT_TRUE(CursorComesTo(caller, 2, kTypingRow)) << caller.Format("#{cursor_x},#{cursor_y}");
  node2.Type("hello carl");
  EXPECT_TRUE(caller.WaitForText("hello carl")) << caller.ScreenText();
  EXPECT_TRUE(CursorComesTo(caller, 2, kTypingRow)) << caller.Format("#{cursor_x},#{cursor_y}");
  node2.Key("Enter");

  // What the caller types appears in window 1 on the second node.
  caller.Type("hi there");
  EXPECT_TRUE(node2.WaitFor([](const std::vector<std::string>& rows) {
    return rows.size() > 1 && rows[1].rfind("║hi there ", 0) == 0;
  })) << node2.ScreenText();

  // The caller quits: a lost carrier for node 1.
  caller.Key("C-]");
  ASSERT_TRUE(caller.WaitForText("telnet>")) << caller.ScreenText();
  caller.Type("quit");
  caller.Key("Enter");
  EXPECT_TRUE(node1.WaitForText("Carrier Dropped, returning to BBS.")) << node1.ScreenText();
  EXPECT_TRUE(node1.WaitForExit());
  EXPECT_EQ(node1.ExitStatus(), 0);
  EXPECT_TRUE(node2.WaitForText("CARL CALLER has left chat.")) << node2.ScreenText();
  EXPECT_TRUE(node2.WaitFor([](const std::vector<std::string>& rows) {
    return !rows.empty() && rows[0].find("CARL CALLER") == std::string::npos;
  })) << node2.ScreenText();

  node2.Type("/END");
  node2.Key("Enter");
  EXPECT_TRUE(node2.WaitForExit());
}

INSTANTIATE_TEST_SUITE_P(Drivers, TelnetCallerTest,
                         ::testing::Values(DriverCase{"Uart", false}, DriverCase{"Fossil", true}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

constexpr char kSe = static_cast<char>(240), kSb = static_cast<char>(250),
               kWont = static_cast<char>(252), kIac = static_cast<char>(255);
constexpr char kTimingMark = 6, kNewEnviron = 39;

// Subnegotiations of thousands of bytes, as a client's environment variables (NEW-ENVIRON) may
// run: one ended by IAC SE, one whose end is lost, which the client's answer to the door's
// request for a timing mark ends (it refuses, as a client without the option does), and one
// the caller hangs up in. No byte of them shows in any window, the caller's own included; the
// line typed after each reaches the other node, and the hang-up ends the node's run.
TEST(TelnetSubnegotiationTest, NoSubnegotiationBecomesTextHoweverItEnds) {
  if (!support::TmuxAvailable()) GTEST_SKIP() << "needs tmux";
  BbsFixture bbs;
  const int port = support::FreeTcpPort();
  const std::string config1 = bbs.AddNode(
      {.node = 1, .callerName = "CARL CALLER", .comPort = 1, .callerSpeed = 38400, .speed = 2});
  const std::string config2 = bbs.AddNode({.node = 2, .callerName = "BOB BAKER"});
  TmuxSession node1("remote-node",
                    support::ShellQuote(VOSTREL_BINARY) + " " + support::ShellQuote(config1),
                    {{"VOSTREL_SPEAKER", "none"},
                     {"VOSTREL_COM1", "tcp-listen:127.0.0.1:" + std::to_string(port) + ",telnet"}});
  TmuxSession node2("local-node",
                    support::ShellQuote(VOSTREL_BINARY) + " " + support::ShellQuote(config2),
                    {{"VOSTREL_SPEAKER", "none"}});
  ASSERT_TRUE(node2.WaitForText("BOB BAKER══ Channel 1")) << node2.ScreenText();
  std::optional<support::TelnetCaller> caller(std::in_place, support::ConnectWithRetry(port));
  ASSERT_TRUE(caller->Connected());
  ASSERT_TRUE(node2.WaitForText("CARL CALLER")) << node2.ScreenText();

  // The variables' values: letters no text of the chat holds in a row.
  std::string environment = {kIac, kSb, kNewEnviron, 0};
  while (environment.size() < 3000) environment += std::string("\x01VQZX\x00jqzjqzjqz", 15);
  const std::string end = {kIac, kSe};
  const std::string refusal = {kIac, kWont, kTimingMark};
  const auto timingMarkAsked = [&](int times) {
    return caller->WaitFor([&] { return caller->TimingMarksAsked() == times; });
  };

  caller->Type(environment + end + "ended by se\r\n");
  EXPECT_TRUE(node2.WaitForText("ended by se")) << node2.ScreenText();
  ASSERT_TRUE(timingMarkAsked(1));
  caller->Type(refusal);

  caller->Type(environment);
  ASSERT_TRUE(timingMarkAsked(2));
  caller->Type(refusal + "after the lost end\r\n");
  EXPECT_TRUE(node2.WaitForText("after the lost end")) << node2.ScreenText();
  ASSERT_TRUE(caller->WaitForText("after the lost end")) << caller->ScreenText();
  for (const std::string& screen :
       {node1.ScreenText(), node2.ScreenText(), caller->ScreenText()}) {
    EXPECT_EQ(screen.find("jqz"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("VQZX"), std::string::npos) << screen;
  }

  caller->Type(environment);
  caller.reset();
  EXPECT_TRUE(node1.WaitForText("Carrier Dropped, returning to BBS.")) << node1.ScreenText();
  EXPECT_TRUE(node1.WaitForExit());
  EXPECT_EQ(node1.ExitStatus(), 0);
  node2.Type("/END");
  node2.Key("Enter");
  EXPECT_TRUE(node2.WaitForExit());
}

}  // namespace
