// The run's log: faults the local screen shows, and each run's start and end, in VOSTREL_LOG
// or, without it, on standard error.

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/bbs_fixture.h"
#include "support/pane_node.h"
#include "support/tmux_session.h"

namespace {

using support::BbsFixture;
using support::ShellQuote;
using support::TmuxSession;

// "2026-12-23 19:50:01 node 1, ALICE ARCHER: text": date and time, node, caller, text.
bool IsLogLine(const std::string& line) {
  // In this pattern # stands for one digit and every other character for itself. Only the shape is
  // checked, so a month of 99 would pass.
  const std::string form = "####-##-## ##:##:## node ";
  // The loop below indexes the line by the pattern's 25 characters, so a shorter line has to be
  // turned away first.
  if (line.size() < form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (form[i] == '#' ? !digit : line[i] != form[i]) return false;
  }
  std::size_t i = form.size();
  const std::size_t digits = i;
  while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
  // No digit after "node " leaves i where it started. At the end of the line compare sees an empty
  // string, which differs from ", ".
  if (i == digits || line.compare(i, 2, ", ") != 0) return false;
  // The caller's name must not be empty, nor the text after it. In the example above the node's
  // digit is at 25, the name starts at 28, the colon is at 40 and the text starts at 42.
  const std::size_t colon = line.find(": ", i + 2);
  return colon != std::string::npos && colon > i + 2 && colon + 2 < line.size();
}

// A newline at the end adds no empty last line, but an empty line in between is kept: "a\n\nb\n"
// gives "a", "" and "b". Empty text gives no lines, so the size can be compared with the number of
// lines expected.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // Without a closing newline end is npos; the count is then huge and substr stops at the end of
    // the text.
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Compares tails because the time stamp in front differs from run to run. It does not tell which
// line matched, so the order of the lines stays unchecked.
bool HasLineEndingWith(const std::vector<std::string>& lines, const std::string& tail) {
  for (const auto& line : lines) {
    // Keeps the subtraction below from wrapping around when the line is shorter than the tail.
    if (line.size() >= tail.size() &&
        line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
      return true;
  }
  return false;
}

TEST(EventLogTest, MissingConfigurationWithoutAConsole) {
  BbsFixture bbs;
  const std::string missing = bbs.dir.str() + "/missing.cfg";
  const std::string log = bbs.dir.str() + "/vostrel.log";
  const std::string err = bbs.dir.str() + "/stderr.txt";
  const std::string fault = "ERROR: Configuration file, " + missing + ", is missing!";
  struct Case {
    const char* name;
    bool withLog;
  };
  for (const Case c : {Case{"standard error", false}, Case{"VOSTREL_LOG", true}}) {
    SCOPED_TRACE(c.name);
    // Both cases share one directory, so the lines counted below must come from this run alone.
    // The shell empties stderr.txt itself through 2>.
    std::remove(log.c_str());
    // A VOSTREL_LOG inherited from the tester's shell would spoil the first case. env unsets
    // before it assigns, so the second case still gets its own.
    const std::string env = std::string("env -u VOSTREL_LOG ") +
                            (c.withLog ? "VOSTREL_LOG=" + ShellQuote(log) + " " : "") +
                            "VOSTREL_CONSOLE=none VOSTREL_SPEAKER=none ";
    int status = -1;
    support::RunCommand(env + ShellQuote(VOSTREL_BINARY) + " " + ShellQuote(missing) +
                            " </dev/null >/dev/null 2>" + ShellQuote(err),
                        &status);
    EXPECT_EQ(status, 0);
    const std::vector<std::string> lines =
        Lines(bbs.dir.Read(c.withLog ? "vostrel.log" : "stderr.txt"));
    // Has to stop the test here, since lines[0] is read next.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(IsLogLine(lines[0])) << lines[0];
    // The end line closes with the exit code and cannot match this tail, so this check and the
    // next need two different lines.
    EXPECT_TRUE(HasLineEndingWith(lines, ": " + fault));
    EXPECT_TRUE(HasLineEndingWith(lines, ": end: " + fault + " (exit code 0)"));
    if (c.withLog) {
      EXPECT_EQ(bbs.dir.Read("stderr.txt"), "") << "the log takes the lines";
    }
  }
}

TEST(EventLogTest, ARunsStartAndEnd) {
  if (!support::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  BbsFixture bbs;
  const std::string config = bbs.AddNode({.node = 2, .callerName = "ALICE ARCHER"});
  const std::string log = bbs.dir.str() + "/vostrel.log";
  {
    TmuxSession node("node", ShellQuote(VOSTREL_BINARY) + " " + ShellQuote(config),
                     {{"VOSTREL_SPEAKER", "none"}, {"VOSTREL_LOG", log}});
    ASSERT_TRUE(node.WaitForText("ALICE ARCHER══ Channel 1")) << node.ScreenText();
    node.Type("/END");
    node.Key("Enter");
    // The log is read after the exit because the end line is one of the two expected.
    ASSERT_TRUE(node.WaitForExit());
  }
  const std::vector<std::string> lines = Lines(bbs.dir.Read("vostrel.log"));
  ASSERT_EQ(lines.size(), 2u) << bbs.dir.Read("vostrel.log");
  for (const auto& line : lines) EXPECT_TRUE(IsLogLine(line)) << line;
  EXPECT_TRUE(HasLineEndingWith(lines, "node 2, ALICE ARCHER: start: local call (TRIBBS.SYS)"));
  EXPECT_TRUE(HasLineEndingWith(
      lines, "node 2, ALICE ARCHER: end: the caller left the chat (exit code 0)"));
}

TEST(EventLogTest, AStopSignalIsTheRunsEnd) {
  if (!support::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  BbsFixture bbs;
  const std::string config = bbs.AddNode({.node = 1, .callerName = "ALICE ARCHER"});
  const std::string log = bbs.dir.str() + "/vostrel.log";
  support::PaneNode node("node", {VOSTREL_BINARY, config},
                         {{"VOSTREL_SPEAKER", "none"}, {"VOSTREL_LOG", log}});
  ASSERT_TRUE(node.session().WaitForText("ALICE ARCHER══ Channel 1"))
      << node.session().ScreenText();
  node.Signal(SIGTERM);
  ASSERT_TRUE(node.WaitForExit());
  EXPECT_EQ(node.ExitStatus(), 0);
  const std::vector<std::string> lines = Lines(bbs.dir.Read("vostrel.log"));
  // The signal needs a line of its own: the end line carries the same words but closes with the
  // exit code, so it does not match here.
  EXPECT_TRUE(HasLineEndingWith(lines, "node 1, ALICE ARCHER: Stopped by SIGTERM"))
      << bbs.dir.Read("vostrel.log");
  EXPECT_TRUE(
      HasLineEndingWith(lines, "node 1, ALICE ARCHER: end: Stopped by SIGTERM (exit code 0)"))
      << bbs.dir.Read("vostrel.log");
}

}  // namespace
