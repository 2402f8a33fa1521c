// A caller on standard input and output, as most Linux BBSes start a door: the terminal of the
// node's tmux pane is the caller's, with the utf8 option; the sysop's console is off.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bbs_fixture.h"
#include "support/tmux_session.h"

namespace {

using support::BbsFixture;
using support::TmuxSession;

TEST(StdioCallerTest, CallerOnStandardStreamsChatsWithALocalNode) {
  if (!support::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  BbsFixture bbs;
  const std::string config1 = bbs.AddNode(
      {.node = 1, .callerName = "STELLA STDIO", .comPort = 1, .callerSpeed = 38400, .speed = 2});
  const std::string config2 = bbs.AddNode({.node = 2, .callerName = "BOB BAKER"});
  TmuxSession local("local", support::ShellQuote(VOSTREL_BINARY) + " " +
                                 support::ShellQuote(config2),
                    {{"VOSTREL_SPEAKER", "none"}});
  ASSERT_TRUE(local.WaitForText("BOB BAKER══ Channel 1")) << local.ScreenText();
  TmuxSession caller("caller", support::ShellQuote(VOSTREL_BINARY) + " " +
                                   support::ShellQuote(config1),
                     {{"VOSTREL_SPEAKER", "none"}, {"VOSTREL_COM1", "stdio,utf8"}});

  // The caller's terminal shows the split screen, box characters and all. (tmux does not take
  // the form feed for a clear screen as BBS terminals do, so rows are not checked here.)
  ASSERT_TRUE(caller.WaitForText("STELLA STDIO══ Channel 1")) << caller.ScreenText();
  ASSERT_TRUE(caller.WaitForText("BOB BAKER══ Channel 1")) << caller.ScreenText();
  EXPECT_TRUE(caller.WaitForText("╚══ \"/Help\" - for Online Help ═")) << caller.ScreenText();
  ASSERT_TRUE(local.WaitForText("STELLA STDIO══ Channel 1")) << local.ScreenText();

  caller.Type("servus bob");
  EXPECT_TRUE(local.WaitFor([](const std::vector<std::string>& rows) {
    return rows.size() > 1 && rows[1].rfind("║servus bob ", 0) == 0;
  })) << local.ScreenText();

  caller.Key("Enter");
  caller.Type("/END");
  caller.Key("Enter");
  EXPECT_TRUE(caller.WaitForExit());
  EXPECT_EQ(caller.ExitStatus(), 0);
  EXPECT_TRUE(local.WaitForText("STELLA STDIO has left chat.")) << local.ScreenText();

  local.Type("/END");
  local.Key("Enter");
  EXPECT_TRUE(local.WaitForExit());
}

}  // namespace
