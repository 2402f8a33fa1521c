// The host's wall clock set back while a caller chats (an NTP step, the end of daylight-saving
// time): the node runs under libfaketime, which steps the wall clock as the test rewrites its
// time file and leaves the steady clock alone. The caller stays, and the time left on the
// status line goes on counting down from where it was.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/bbs_fixture.h"
#include "support/tmux_session.h"

namespace {

using support::BbsFixture;
using support::TmuxSession;

constexpr const char* kFakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

struct StepCase {
  const char* name;
  const char* before;  // the wall clock at the start, UTC
  const char* after;   // the wall clock it is set to
};

void PrintTo(const StepCase& c, std::ostream* os) { *os << c.name; }

// The time left on the status line ("Time left : M:S"), in seconds, when the screen shows it.
std::optional<int> SecondsLeft(const std::vector<std::string>& rows) {
  const std::string label = "Time left : ";
  for (const std::string& row : rows) {
    const std::size_t at = row.find(label);
    if (at == std::string::npos) continue;
    int minutes = 0, seconds = 0;
    if (std::sscanf(row.c_str() + at + label.size(), "%d:%d", &minutes, &seconds) == 2) {
      return minutes * 60 + seconds;
    }
  }
  return std::nullopt;
}

// A program built with AddressSanitizer wants its runtime first among the preloaded libraries;
// libfaketime comes before it here, which it is told to accept.
std::string AsanOptionsWithPreload() {
  const char* given = std::getenv("ASAN_OPTIONS");
  const std::string options = given != nullptr ? given : "";
  return (options.empty() ? "" : options + ":") + "verify_asan_link_order=0";
}

class WallClockStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(WallClockStepTest, TheCallerStaysAndTheTimeLeftCountsOn) {
  if (!support::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  if (!std::filesystem::exists(kFakeTimeLibrary)) GTEST_SKIP() << "libfaketime is not installed";
  BbsFixture bbs;
  const std::string timeFile = bbs.dir.str() + "/wall-clock";
  const auto setWallClock = [&](const char* time) {
    std::ofstream(timeFile, std::ios::trunc) << "@" << time << "\n";
  };
  setWallClock(GetParam().before);
  const std::string config = bbs.AddNode({.node = 1, .callerName = "WANDA WALL", .minutes = 60});
  TmuxSession node("node", support::ShellQuote(VOSTREL_BINARY) + " " + support::ShellQuote(config),
                   {{"VOSTREL_SPEAKER", "none"},
                    {"TZ", "UTC"},
                    {"LD_PRELOAD", kFakeTimeLibrary},
                    {"FAKETIME_TIMESTAMP_FILE", timeFile},
                    {"FAKETIME_NO_CACHE", "1"},
                    {"FAKETIME_DONT_FAKE_MONOTONIC", "1"},
                    {"ASAN_OPTIONS", AsanOptionsWithPreload()}});
  ASSERT_TRUE(node.WaitForText("WANDA WALL══ Channel 1")) << node.ScreenText();
  std::optional<int> before;
  ASSERT_TRUE(node.WaitFor([&](const std::vector<std::string>& rows) {
    before = SecondsLeft(rows);
    return before.has_value();
  })) << node.ScreenText();
  EXPECT_LE(*before, 60 * 60);
  EXPECT_GT(*before, 58 * 60);

  setWallClock(GetParam().after);
  // The status line is brought up to date every second: it moves on, and on down.
  std::optional<int> after;
  ASSERT_TRUE(node.WaitFor([&](const std::vector<std::string>& rows) {
    after = SecondsLeft(rows);
    return after.has_value() && *after < *before - 2;
  })) << node.ScreenText();
  EXPECT_GT(*after, 57 * 60) << node.ScreenText();
  EXPECT_EQ(node.ScreenText().find("Time limit exceeded"), std::string::npos) << node.ScreenText();
  EXPECT_TRUE(node.Running());

  node.Type("/END");
  node.Key("Enter");
  EXPECT_TRUE(node.WaitForExit());
  EXPECT_EQ(node.ExitStatus(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, WallClockStepTest,
    ::testing::Values(StepCase{"BackTenMinutes", "2026-12-25 03:30:00", "2026-12-25 03:20:00"},
                      StepCase{"BackAcrossTheHour", "2026-12-25 03:00:30", "2026-12-25 02:00:30"}),
    [](const ::testing::TestParamInfo<StepCase>& p) { return std::string(p.param.name); });

}  // namespace
