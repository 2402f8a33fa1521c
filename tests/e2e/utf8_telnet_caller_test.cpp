// A caller on a today's UTF-8 terminal: Debian's telnet in an 80 × 25 tmux pane, the line with
// the telnet and utf8 options. The split screen lands in place from row 1, umlauts show as
// umlauts, and the Backspace key (DEL) erases the last typed character.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bbs_fixture.h"
#include "support/tmux_session.h"

namespace {

using support::BbsFixture;
using support::ShellQuote;
using support::TmuxSession;

bool TelnetAvailable() {
  int status = 0;
  support::RunCommand("command -v telnet >/dev/null 2>&1", &status);
  return status == 0;
}

bool StartsWith(const std::string& row, const std::string& text) { return row.rfind(text, 0) == 0; }

TEST(Utf8TelnetCallerTest, SplitScreenInPlaceUmlautsAndBackspace) {
  if (!support::TmuxAvailable() || !TelnetAvailable()) GTEST_SKIP() << "needs tmux and telnet";
  BbsFixture bbs;
  const int port = support::FreeTcpPort();
  // "JÜRGEN MÜLLER" in code page 437, as the drop file gives it.
  const std::string config1 = bbs.AddNode({.node = 1,
                                           .callerName = "J\x9ARGEN M\x9ALLER",
                                           .comPort = 1,
                                           .callerSpeed = 38400,
                                           .speed = 2});
  const std::string config2 = bbs.AddNode({.node = 2, .callerName = "BOB BAKER"});
  TmuxSession node1(
      "remote-node", ShellQuote(VOSTREL_BINARY) + " " + ShellQuote(config1),
      {{"VOSTREL_SPEAKER", "none"},
       {"VOSTREL_COM1", "tcp-listen:127.0.0.1:" + std::to_string(port) + ",telnet,utf8"}});
  TmuxSession node2("local-node", ShellQuote(VOSTREL_BINARY) + " " + ShellQuote(config2),
                    {{"VOSTREL_SPEAKER", "none"}});
  ASSERT_TRUE(node2.WaitForText("BOB BAKER══ Channel 1")) << node2.ScreenText();

  TmuxSession caller("caller", "telnet 127.0.0.1 " + std::to_string(port), {}, 80, 25);
  // Row 1 is the top border with the first header; the second header stands on its border
  // row 10; the help line and the title follow the windows.
  ASSERT_TRUE(caller.WaitFor([](const std::vector<std::string>& rows) {
    return rows.size() == 25 && StartsWith(rows[0], "╔═JÜRGEN MÜLLER══ Channel 1 ═") &&
           StartsWith(rows[9], "╠═BOB BAKER══ Channel 1 ═") &&
           StartsWith(rows[18], "╚══ \"/Help\" - for Online Help ═") &&
           rows[19].find("Vostrel V2.0") != std::string::npos;
  })) << caller.ScreenText();

  // The Backspace key sends DEL, and erases like Backspace.
  caller.Type("abcx");
  caller.Key("BSpace");
  caller.Type("d");
  EXPECT_TRUE(node2.WaitFor([](const std::vector<std::string>& r) {
    return r.size() > 1 && StartsWith(r[1], "║abcd ");
  })) << node2.ScreenText();
  // On the caller's own screen too, below the help hint of the own window.
  EXPECT_TRUE(caller.WaitFor([](const std::vector<std::string>& r) {
    return r.size() > 2 && StartsWith(r[2], "║abcd ");
  })) << caller.ScreenText();

  caller.Key("Enter");
  caller.Type("/END");
  caller.Key("Enter");
  EXPECT_TRUE(node1.WaitForExit());
  EXPECT_EQ(node1.ExitStatus(), 0);
  node2.Type("/END");
  node2.Key("Enter");
  EXPECT_TRUE(node2.WaitForExit());
}

}  // namespace
