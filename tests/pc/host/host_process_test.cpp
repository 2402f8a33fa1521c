// The host's processes as the liveness judges them: /proc/PID/stat read whatever the command
// name holds, and a process that ended, is a zombie, or whose id another process took since,
// counted as gone.

#include "pc/host/host_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace {

// The 52 fields of a stat line after the command, with state and start time set.
std::string StatLine(const std::string& pidAndCommand, char state, const std::string& start) {
  std::string line = pidAndCommand + " " + state;
  for (int field = 4; field <= 52; ++field)
    line += " " + (field == 22 ? start : std::to_string(field));
  return line + "\n";
}

TEST(ProcessStatTest, FieldsAfterTheLastParenthesisWhateverTheCommandHolds) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<pc::ProcessStat> stat;
  };
  const std::vector<Case> cases = {
      {"a plain command", StatLine("123 (vostrel)", 'S', "98765"),
       pc::ProcessStat{123, 'S', 98765}},
      {"blanks and parentheses in the command", StatLine("77 (a) R 1 (x) b)", 'Z', "5"),
       pc::ProcessStat{77, 'Z', 5}},
      {"an empty command", StatLine("9 ()", 'X', "0"), pc::ProcessStat{9, 'X', 0}},
      {"a start time of 64 bits", StatLine("1 (init)", 'S', "18446744073709551615"),
       pc::ProcessStat{1, 'S', 18446744073709551615ull}},
      {"cut before the start time", "123 (vostrel) S 1 2 3 4 5", std::nullopt},
      {"no closing parenthesis", "123 (vostrel S 1 2 3", std::nullopt},
      {"no command at all", "123 S 1 2 3", std::nullopt},
      {"a pid that is no number", StatLine("12x (vostrel)", 'S', "1"), std::nullopt},
      {"a start time that is no number", StatLine("5 (a)", 'S', "x"), std::nullopt},
      {"a state of two letters", StatLine("5 (a)", 'S', "1").replace(6, 1, "SS"), std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<pc::ProcessStat> stat = pc::ParseProcessStat(c.text);
    ASSERT_EQ(stat.has_value(), c.stat.has_value());
    if (!stat) continue;
    EXPECT_EQ(stat->pid, c.stat->pid);
    EXPECT_EQ(stat->state, c.stat->state);
    EXPECT_EQ(stat->startTicks, c.stat->startTicks);
  }
}

// The state letter of a process as /proc shows it; '?' once it cannot be read.
char StateOf(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << file.rdbuf();
  const std::optional<pc::ProcessStat> stat = pc::ParseProcessStat(text.str());
  return stat ? stat->state : '?';
}

TEST(HostProcessTest, AProcessRunsOnlyUnderTheStartTimeItHad) {
  const std::uint32_t own = pc::HostProcessId();
  const std::uint64_t start = pc::HostProcessStartTicks();
  ASSERT_NE(start, 0u) << "/proc of this pid namespace";
  EXPECT_TRUE(pc::HostProcessRunning(own, start));
  EXPECT_TRUE(pc::HostProcessRunning(own, 0)) << "a start time not known: the id decides";
  EXPECT_FALSE(pc::HostProcessRunning(own, start + 1)) << "the id names another process now";
  EXPECT_FALSE(pc::HostProcessRunning(0, 0));
  EXPECT_FALSE(pc::HostProcessRunning(0xFFFFFFFFu, 0));

  support::ChildProcess ended([] { return 0; });
  ended.Finish();
  EXPECT_FALSE(pc::HostProcessRunning(static_cast<std::uint32_t>(ended.Pid()), 0));
}

TEST(HostProcessTest, AZombieHasEnded) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  // Left unreaped until it shows as a zombie; the loop's bound only stops a hung test.
  for (int look = 0; look < 10000 && StateOf(child) != 'Z'; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(StateOf(child), 'Z');
  EXPECT_FALSE(pc::HostProcessRunning(static_cast<std::uint32_t>(child), 0));
  int status = 0;
  waitpid(child, &status, 0);
}

}  // namespace
