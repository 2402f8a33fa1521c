// Whole runs stopped by signals at every stage, before the chat and in it: each ends with exit
// code 0, leaves its record free and gives the terminal back as it was.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "chat_records.h"
#include "support/bbs_fixture.h"
#include "support/pane_node.h"
#include "support/tmux_session.h"

namespace {

using support::BbsFixture;
using support::PaneNode;

// Each value is a point where the program stays put until something happens, so a signal sent
// there surely meets it in that state. The switch in the test turns a stage into a command line,
// prepared files and a sign to wait for, and a new stage needs a case there as well as a StageCase
// in the suite's list.
enum class Stage {
  kLocalLogIn,
  kSysopKeyScreen,
  kConfigErrorPause,
  kDropFileErrorPause,
  kWaitingForCaller,
  kInChat,
};

// The name becomes the first half of the generated test's name, so it may hold only letters,
// digits and underscores.
struct StageCase {
  const char* name;
  Stage stage;
};
// GoogleTest finds this overload by the argument's namespace, so it has to stay beside the type;
// without it a failure would print the case as raw bytes.
void PrintTo(const StageCase& c, std::ostream* os) { *os << c.name; }

struct SignalCase {
  const char* name;
  int signal;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

// True when a socket listens on the IPv4 port: /proc/net/tcp lists it with state 0A.
bool Listening(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  // A colon, four hex digits and the closing zero take 6 bytes at most: port 8080 gives ":1F90",
  // port 65535 ":FFFF".
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // The local field is the address in hex, a colon and the port, so its last five characters are
    // compared. The size check comes first because size() - 5 would wrap around on a shorter
    // field.
    if (local.size() >= 5 && local.compare(local.size() - 5, 5, wanted) == 0 && state == "0A") {
      return true;
    }
  }
  return false;
}

class StopSignalTest : public ::testing::TestWithParam<std::tuple<StageCase, SignalCase>> {
 protected:
  void SetUp() override {
    if (!support::TmuxAvailable()) GTEST_SKIP() << "needs tmux";
  }
  // GoogleTest builds a new test object for each pair of stage and signal, so a file one stage
  // removes or copies is not missed or found by the next.
  BbsFixture bbs;
};

TEST_P(StopSignalTest, EndsWithCodeZeroTheRecordFreeAndTheTerminalRestored) {
  const auto& [stage, sent] = GetParam();
  const std::string config = bbs.AddNode({.node = 1});
  std::vector<std::string> command = {VOSTREL_BINARY, config};
  std::map<std::string, std::string> environment = {{"VOSTREL_SPEAKER", "none"}};
  std::string workDir;
  std::string shown;  // the text on the screen that tells the stage has been reached
  // Stays 0 for the stages told by their screen text; any other value makes the test wait for the
  // listening port instead.
  int port = 0;
  switch (stage.stage) {
    case Stage::kLocalLogIn:
      command.push_back("/L");
      shown = "Please enter your name.";
      break;
    case Stage::kSysopKeyScreen:
      // "?" names the configuration file as well as asking for the key screen.
      std::filesystem::copy_file(config, bbs.dir.path() / "?");
      command = {VOSTREL_BINARY, "?"};
      // The bare name "?" is relative, so the program has to start in the directory that holds the
      // copy.
      workDir = bbs.dir.str();
      shown = "- Any key to continue -";
      break;
    case Stage::kConfigErrorPause:
      command = {VOSTREL_BINARY, bbs.dir.str() + "/missing.cfg"};
      shown = "is missing!";
      break;
    case Stage::kDropFileErrorPause:
      // The file has to go before the node starts below, since the program looks for it on its way
      // into the chat.
      std::filesystem::remove(bbs.dir.path() / "node1" / "TRIBBS.SYS");
      shown = "ERROR: Cannot load TRIBBS.SYS";
      break;
    case Stage::kWaitingForCaller:
      port = support::FreeTcpPort();
      // Nobody connects to this port in the test, so the node goes on waiting for its caller until
      // the signal comes.
      environment["VOSTREL_COM1"] = "tcp-listen:127.0.0.1:" + std::to_string(port);
      break;
    case Stage::kInChat:
      shown = "ALICE ARCHER══ Channel 1";
      break;
  }

  PaneNode node("node", command, environment, workDir);
  // In kill() a process id of 0 or less addresses groups of processes, so the test goes no further
  // without a real one.
  ASSERT_GT(node.Pid(), 0);
  if (port != 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Looking in the kernel's table leaves the line alone, while a trial connection would itself
    // be the caller the node waits for. The loop ends on success or after 20 seconds, and the
    // assertion after it tells which.
    while (!Listening(port) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(Listening(port)) << node.session().ScreenText();
  } else {
    ASSERT_TRUE(node.session().WaitForText(shown)) << node.session().ScreenText();
  }
  if (stage.stage == Stage::kInChat) {
    // The record must be in use before the signal; otherwise finding it free afterwards would
    // prove nothing about its release.
    ASSERT_EQ(e2e::ReadChatRecord(bbs.ChatDat(), 1).active, 1);
  }

  node.Signal(sent.signal);
  // This one is fatal because an exit status and a restored terminal mean nothing while the
  // program still runs.
  ASSERT_TRUE(node.WaitForExit()) << node.session().ScreenText();
  EXPECT_EQ(node.ExitStatus(), 0) << node.session().ScreenText();
  EXPECT_TRUE(e2e::RecordFree(bbs.ChatDat(), 1));
  EXPECT_TRUE(node.TerminalRestored()) << node.TerminalReport();
}

// Six stages by four signals make 24 tests.
INSTANTIATE_TEST_SUITE_P(
    StagesAndSignals, StopSignalTest,
    ::testing::Combine(::testing::Values(StageCase{"LocalLogIn", Stage::kLocalLogIn},
                                         StageCase{"SysopKeyScreen", Stage::kSysopKeyScreen},
                                         StageCase{"ConfigErrorPause", Stage::kConfigErrorPause},
                                         StageCase{"DropFileErrorPause",
                                                   Stage::kDropFileErrorPause},
                                         StageCase{"WaitingForCaller", Stage::kWaitingForCaller},
                                         StageCase{"InChat", Stage::kInChat}),
                       ::testing::Values(SignalCase{"Term", SIGTERM}, SignalCase{"Int", SIGINT},
                                         SignalCase{"Quit", SIGQUIT}, SignalCase{"Hup", SIGHUP})),
    [](const auto& testInfo) {
      // Joins the two names, as in "LocalLogInTerm"; GoogleTest demands that each joined name be
      // unique in the suite.
      return std::string(std::get<0>(testInfo.param).name) + std::get<1>(testInfo.param).name;
    });

// A crash in the chat frees the own record, so that the others do not keep a dead node's
// window, restores the terminal and ends with exit code 0.
TEST(FatalSignalInChatTest, SegvFreesTheRecordAndEndsWithCodeZero) {
  if (!support::TmuxAvailable()) GTEST_SKIP() << "needs tmux";
  BbsFixture bbs;
  const std::string config = bbs.AddNode({.node = 1});
  PaneNode node("node", {VOSTREL_BINARY, config}, {{"VOSTREL_SPEAKER", "none"}});
  ASSERT_TRUE(node.session().WaitForText("ALICE ARCHER══ Channel 1"))
      << node.session().ScreenText();
  ASSERT_EQ(e2e::ReadChatRecord(bbs.ChatDat(), 1).active, 1);

  // Sent from outside, the signal needs no bad memory access in the program, so the crash comes at
  // a known moment: in the chat, with the record in use.
  node.Signal(SIGSEGV);
  ASSERT_TRUE(node.WaitForExit()) << node.session().ScreenText();
  EXPECT_EQ(node.ExitStatus(), 0);
  EXPECT_TRUE(e2e::RecordFree(bbs.ChatDat(), 1));
  EXPECT_TRUE(node.TerminalRestored()) << node.TerminalReport();
}

}  // namespace
