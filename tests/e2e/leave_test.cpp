// Leaves seen by slow readers: real nodes on one machine, their local consoles on tmux panes.
// The node on window 1 types a line and ends the chat with /END 0.3 s later, three times over,
// while nodes at speeds 1, 5 and 10 read; each of them shows the last line with the leave below
// it, and then the header gone.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/bbs_fixture.h"
#include "support/tmux_session.h"

namespace {

using support::BbsFixture;
using support::TmuxSession;
using Rows = std::vector<std::string>;

// Rows 2 to 5 of the screen: window 1's lines with four windows.
constexpr int kFirstRow = 1;
constexpr int kLastRow = 4;

bool Contains(const std::string& row, const std::string& text) {
  return row.find(text) != std::string::npos;
}

// Window 1 shows the line, and the leave on the row below it.
bool ShowsLineAndLeave(const Rows& rows, const std::string& line, const std::string& leave) {
  for (int row = kFirstRow; row < kLastRow && row + 1 < static_cast<int>(rows.size()); ++row) {
    if (Contains(rows[row], line) && Contains(rows[row + 1], leave)) return true;
  }
  return false;
}

class LeaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  }
  std::unique_ptr<TmuxSession> StartNode(const std::string& name, int node, int speed) {
    const std::string config =
        bbs.AddNode({.node = node, .callerName = name, .speed = speed, .nodeCount = 4});
    return std::make_unique<TmuxSession>(
        "node" + std::to_string(node),
        support::ShellQuote(VOSTREL_BINARY) + " " + support::ShellQuote(config),
        std::map<std::string, std::string>{{"VOSTREL_SPEAKER", "none"}});
  }
  BbsFixture bbs;
};

TEST_F(LeaveTest, ReadersAtEverySpeedShowTheLastLineAndTheLeave) {
  struct Reader {
    std::string name;
    std::unique_ptr<TmuxSession> screen;
  };
  std::vector<Reader> readers;
  readers.push_back({"ROSA ONE", StartNode("ROSA ONE", 2, 1)});
  readers.push_back({"RUTH FIVE", StartNode("RUTH FIVE", 3, 5)});
  readers.push_back({"RITA TEN", StartNode("RITA TEN", 4, 10)});
  for (const Reader& r : readers) {
    ASSERT_TRUE(r.screen->WaitForText(r.name + "══ Channel 1")) << r.screen->ScreenText();
  }
  const std::string header = "LEO LEAVER══ Channel 1";
  const std::string leave = "LEO LEAVER has left chat.";
  for (int round = 1; round <= 3; ++round) {
    SCOPED_TRACE("leave " + std::to_string(round));
    const std::unique_ptr<TmuxSession> leaver = StartNode("LEO LEAVER", 1, 1);
    for (const Reader& r : readers) {
      ASSERT_TRUE(r.screen->WaitForText(header)) << r.name << ":\n" << r.screen->ScreenText();
    }
    // The leaver has looked at every reader's beat (twice a second); the /END falls at another
    // place in the readers' intervals each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000 + 700 * round));
    const std::string line = "last words " + std::to_string(round);
    leaver->Type(line);
    leaver->Key("Enter");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    leaver->Type("/END");
    leaver->Key("Enter");
    for (const Reader& r : readers) {
      EXPECT_TRUE(r.screen->WaitFor([&](const Rows& rows) {
        return ShowsLineAndLeave(rows, line, leave);
      })) << r.name
          << " does not show the last line and the leave:\n"
          << r.screen->ScreenText();
      EXPECT_TRUE(r.screen->WaitFor([&](const Rows& rows) {
        return rows.empty() || !Contains(rows[0], header);
      })) << r.name
          << " still shows the leaver's header:\n"
          << r.screen->ScreenText();
    }
    EXPECT_TRUE(leaver->WaitForExit());
    EXPECT_EQ(leaver->ExitStatus(), 0);
  }
  for (const Reader& r : readers) {
    r.screen->Type("/END");
    r.screen->Key("Enter");
  }
  for (const Reader& r : readers) EXPECT_TRUE(r.screen->WaitForExit());
}

}  // namespace
