// Whole nodes in real terminals when things go wrong under them: a node killed in the middle
// of a line, on this machine or as seen from another one, a second node started on a window
// that a running node holds, a killed node's process id taken by another process, a node that
// comes back after the others freed it, and CHAT.DAT replaced, cut short or made a directory
// while nodes chat.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat/records.h"
#include "meet/file/liveness.h"
#include "support/bbs_fixture.h"
#include "support/child_process.h"
#include "support/tmux_session.h"

namespace {

using support::BbsFixture;
using support::TmuxSession;
using Clock = std::chrono::steady_clock;

template <typename Record>
Record ReadFileRecord(const std::string& path, int index) {
  Record record;
  std::string bytes(sizeof record, '\0');
  std::ifstream f(path, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(index * sizeof record));
  f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::memcpy(&record, bytes.data(), sizeof record);
  return record;
}

bool Shows(const TmuxSession& node, const std::string& text) {
  return node.ScreenText().find(text) != std::string::npos;
}

long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

bool HeaderGone(const std::vector<std::string>& rows, const std::string& name) {
  for (const std::string& row : rows) {
    if (row.find(name + "══") != std::string::npos) return false;
  }
  return true;
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Waits until the condition holds or the bound (which only stops a hung test) runs out.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto end = Clock::now() + bound;
  while (!condition()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool NamespacesAvailable(const std::string& options) {
  int status = 0;
  support::RunCommand("unshare " + options + " true >/dev/null 2>&1", &status);
  return status == 0;
}

class NodeLivenessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  }
  static std::string Command(const std::string& config) {
    return support::ShellQuote(VOSTREL_BINARY) + " " + support::ShellQuote(config);
  }
  static std::map<std::string, std::string> Environment() { return {{"VOSTREL_SPEAKER", "none"}}; }
  std::string LiveDat() const { return bbs.dir.str() + "/chat/CHATLIVE.DAT"; }
  // Node 1 (ALICE) in a terminal, then node 2 (BOB) in a pid namespace of its own, which makes
  // it another machine's to node 1, without a console; false unless node 1 shows it joined.
  bool StartObserverAndOther() {
    const std::string config1 = bbs.AddNode({.node = 1, .callerName = "ALICE ARCHER"});
    const std::string config2 = bbs.AddNode({.node = 2, .callerName = "BOB BAKER"});
    observer = std::make_unique<TmuxSession>("observer", Command(config1), Environment());
    if (!observer->WaitForText("ALICE ARCHER══ Channel 1")) return false;
    other = std::make_unique<support::ChildProcess>(support::ChildSetup{
        .argv = {"unshare", "--pid", "--fork", "--kill-child", VOSTREL_BINARY, config2},
        .environment = {{"VOSTREL_CONSOLE", "none"}, {"VOSTREL_SPEAKER", "none"}}});
    return other->Started() && observer->WaitForText("BOB BAKER══ Channel 1");
  }
  BbsFixture bbs;
  std::unique_ptr<TmuxSession> observer;
  std::unique_ptr<support::ChildProcess> other;
};

TEST_F(NodeLivenessTest, ANodeKilledInTheMiddleOfALineIsClearedFromTheOtherScreen) {
  const std::string config1 = bbs.AddNode({.node = 1, .callerName = "ALICE ARCHER"});
  const std::string config2 = bbs.AddNode({.node = 2, .callerName = "BOB BAKER"});
  TmuxSession node1("alive", Command(config1), Environment());
  ASSERT_TRUE(node1.WaitForText("ALICE ARCHER══ Channel 1")) << node1.ScreenText();
  TmuxSession node2("killed", Command(config2), Environment());
  ASSERT_TRUE(node1.WaitForText("BOB BAKER══ Channel 1")) << node1.ScreenText();
  node2.Type("half a li");
  ASSERT_TRUE(node1.WaitForText("║half a li")) << node1.ScreenText();

  const meet::file::LivenessRecord beat = ReadFileRecord<meet::file::LivenessRecord>(LiveDat(), 2);
  ASSERT_TRUE(meet::file::IsLivenessRecord(beat));
  ASSERT_GT(beat.pid, 1u);
  ASSERT_EQ(kill(static_cast<pid_t>(beat.pid), SIGKILL), 0);
  const auto killed = Clock::now();
  ASSERT_TRUE(node1.WaitFor([](const std::vector<std::string>& rows) {
    for (const std::string& row : rows) {
      if (row.find("BOB BAKER══") != std::string::npos) return false;
    }
    return true;
  })) << node1.ScreenText();
  std::cout << "header erased " << MsSince(killed) << " ms after the kill\n";
  const chat::NodeRecord freed = ReadFileRecord<chat::NodeRecord>(bbs.ChatDat(), 2);
  EXPECT_EQ(freed.active, 0);
  EXPECT_EQ(freed.name.str(), std::string(30, ' '));
  // The window keeps the last text; node 1 goes on.
  EXPECT_TRUE(Shows(node1, "║half a li")) << node1.ScreenText();
  EXPECT_TRUE(node1.Running());
  EXPECT_EQ(ReadFileRecord<chat::NodeRecord>(bbs.ChatDat(), 1).name.str(), "ALICE ARCHER");
}

// A node in a process-id space of its own stands for a node on another machine: its process
// cannot be looked up from here, so only its beat tells whether it runs.
TEST_F(NodeLivenessTest, ANodeOnAnotherMachineIsFreedOnceItsBeatStops) {
  if (!NamespacesAvailable("--pid --fork --kill-child")) GTEST_SKIP() << "no pid namespaces here";
  const bool joined = StartObserverAndOther();
  const meet::file::LivenessRecord beat = ReadFileRecord<meet::file::LivenessRecord>(LiveDat(), 2);
  const meet::file::LivenessRecord own = ReadFileRecord<meet::file::LivenessRecord>(LiveDat(), 1);
  if (other) other->Kill();  // its node goes with it
  const auto killed = Clock::now();
  TmuxSession& node1 = *observer;
  ASSERT_TRUE(joined) << node1.ScreenText();
  ASSERT_TRUE(meet::file::IsLivenessRecord(beat));
  ASSERT_NE(beat.machine.str(), own.machine.str());

  ASSERT_TRUE(node1.WaitFor(
      [](const std::vector<std::string>& rows) {
        for (const std::string& row : rows) {
          if (row.find("BOB BAKER══") != std::string::npos) return false;
        }
        return true;
      },
      std::chrono::seconds(60)))
      << node1.ScreenText();
  std::cout << "header erased " << MsSince(killed) << " ms after the kill\n";
  EXPECT_EQ(ReadFileRecord<chat::NodeRecord>(bbs.ChatDat(), 2).active, 0);
  EXPECT_TRUE(node1.Running());
}

TEST_F(NodeLivenessTest, ASecondNodeOnTheSameWindowRefusesWithAMessage) {
  const std::string config = bbs.AddNode({.node = 1, .callerName = "ALICE ARCHER"});
  TmuxSession first("first", Command(config), Environment());
  ASSERT_TRUE(first.WaitForText("ALICE ARCHER══ Channel 1")) << first.ScreenText();
  TmuxSession second("second", Command(config), Environment());
  ASSERT_TRUE(second.WaitForText("Node 1 is already in the chat")) << second.ScreenText();
  ASSERT_TRUE(second.WaitForExit());
  EXPECT_EQ(second.ExitStatus(), 0);
  // The running node keeps its record and its window.
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(ReadFileRecord<chat::NodeRecord>(bbs.ChatDat(), 1).active, 1);
  first.Type("still here");
  ASSERT_TRUE(first.WaitFor([&](const std::vector<std::string>&) {
    return ReadFileRecord<chat::NodeRecord>(bbs.ChatDat(), 1).slot1.str() == "still here";
  })) << first.ScreenText();
}

TEST_F(NodeLivenessTest, ThreeNodesMeetAgainWhenChatDatIsReplacedOrCutShort) {
  const std::vector<std::string> names = {"ALICE ARCHER", "BOB BAKER", "CAROL CLARK"};
  std::vector<std::unique_ptr<TmuxSession>> nodes;
  for (int n = 1; n <= 3; ++n) {
    const std::string config = bbs.AddNode({.node = n, .callerName = names[n - 1], .nodeCount = 3});
    nodes.push_back(
        std::make_unique<TmuxSession>("node" + std::to_string(n), Command(config), Environment()));
    ASSERT_TRUE(nodes.back()->WaitForText(names[n - 1] + "══ Channel 1"))
        << nodes.back()->ScreenText();
  }
  // Every node types a word of its own; every other node shows it in that node's window.
  const auto typeAndMeet = [&](const std::string& round) {
    const auto start = Clock::now();
    for (int n = 1; n <= 3; ++n) nodes[n - 1]->Type(round + std::to_string(n));
    for (int seer = 1; seer <= 3; ++seer) {
      for (int typer = 1; typer <= 3; ++typer) {
        if (seer == typer) continue;
        const std::string text = "║" + round + std::to_string(typer);
        EXPECT_TRUE(nodes[seer - 1]->WaitForText(text))
            << "node " << seer << " does not show " << text << "\n"
            << nodes[seer - 1]->ScreenText();
      }
    }
    return MsSince(start);
  };
  typeAndMeet("first");
  for (auto& node : nodes) node->Key("Enter");

  const std::string chatDat = bbs.ChatDat();
  {
    std::ofstream fresh(chatDat + ".fresh", std::ios::binary);
    chat::NodeRecord blank;
    blank.name = std::string(30, ' ');
    blank.channel = 1;
    blank.liveSlot = 1;
    for (int i = 0; i < 6; ++i) fresh.write(reinterpret_cast<const char*>(&blank), sizeof blank);
  }
  std::filesystem::rename(chatDat + ".fresh", chatDat);
  std::cout << "after the replacement all met again within " << typeAndMeet("second")
            << " ms of typing\n";
  for (auto& node : nodes) node->Key("Enter");

  std::filesystem::resize_file(chatDat, 2 * sizeof(chat::NodeRecord));
  ASSERT_TRUE(nodes[0]->WaitFor([&](const std::vector<std::string>&) {
    if (std::filesystem::file_size(chatDat) != 6 * sizeof(chat::NodeRecord)) return false;
    for (int n = 1; n <= 3; ++n) {
      if (ReadFileRecord<chat::NodeRecord>(chatDat, n).name.str() != names[n - 1]) return false;
    }
    return true;
  })) << "CHAT.DAT holds "
      << std::filesystem::file_size(chatDat) << " bytes";
  std::cout << "after the cut all met again within " << typeAndMeet("third") << " ms of typing\n";
  for (auto& node : nodes) EXPECT_TRUE(node->Running());
}

// Both nodes in a pid namespace of the test's own, with its /proc: node 2 is killed while node
// 1 is held, and the next process of the namespace is made to get node 2's id. Node 1 must see
// that the id names another process now and free the record.
TEST_F(NodeLivenessTest, AKilledNodeWhoseProcessIdLivesOnIsFreed) {
  if (!NamespacesAvailable("--pid --fork --mount-proc")) GTEST_SKIP() << "no pid namespaces here";
  const std::string config1 = bbs.AddNode({.node = 1, .callerName = "ALICE ARCHER"});
  const std::string config2 = bbs.AddNode({.node = 2, .callerName = "BOB BAKER"});
  const std::string work = bbs.dir.str();
  // $1 the program, $2 and $3 the configurations, $4 the directory for the hand-shakes.
  const std::string script = R"(
    "$1" "$2" & first=$!
    "$1" "$3" & second=$!
    echo "$first $second" > "$4/started"
    while [ ! -e "$4/go" ]; do sleep 0.05; done
    kill -STOP $first
    kill -KILL $second
    wait $second
    echo $((second - 1)) > /proc/sys/kernel/ns_last_pid
    sleep 1000 & taker=$!
    kill -CONT $first
    echo $taker > "$4/taken"
    wait $first
  )";
  support::ChildProcess space(
      {.argv = {"unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "sh", "-c", script,
                "sh", VOSTREL_BINARY, config1, config2, work},
       .environment = {{"VOSTREL_CONSOLE", "none"}, {"VOSTREL_SPEAKER", "none"}}});
  ASSERT_TRUE(space.Started());
  ASSERT_TRUE(WaitUntil([&] {
    return meet::file::IsLivenessRecord(ReadFileRecord<meet::file::LivenessRecord>(LiveDat(), 1)) &&
           meet::file::IsLivenessRecord(ReadFileRecord<meet::file::LivenessRecord>(LiveDat(), 2));
  }));
  const meet::file::LivenessRecord beat = ReadFileRecord<meet::file::LivenessRecord>(LiveDat(), 2);
  ASSERT_EQ(ReadFileRecord<chat::NodeRecord>(bbs.ChatDat(), 2).active, 1);
  std::ofstream(work + "/go").flush();
  ASSERT_TRUE(WaitUntil([&] { return !ReadText(work + "/taken").empty(); }));
  const auto taken = Clock::now();
  ASSERT_EQ(std::stoul(ReadText(work + "/taken")), beat.pid) << "the id went to another process";

  ASSERT_TRUE(
      WaitUntil([&] { return ReadFileRecord<chat::NodeRecord>(bbs.ChatDat(), 2).active == 0; }));
  const long long freedMs = MsSince(taken);
  std::cout << "record freed " << freedMs << " ms after its process id was taken\n";
  EXPECT_LE(freedMs, 2000);
  EXPECT_EQ(ReadFileRecord<chat::NodeRecord>(bbs.ChatDat(), 1).active, 1);
  space.Kill();  // the namespace ends with its first process
}

// A node in a pid namespace of its own (another machine to the observer) is stopped until the
// observer frees it, then continued: its header is back on the observer's screen at once,
// with no key typed anywhere.
TEST_F(NodeLivenessTest, ANodeThatComesBackIsDrawnAgainAtOnce) {
  if (!NamespacesAvailable("--pid --fork --kill-child")) GTEST_SKIP() << "no pid namespaces here";
  const bool joined = StartObserverAndOther();
  TmuxSession& node1 = *observer;
  ASSERT_TRUE(joined) << node1.ScreenText();
  // The node itself, the child of unshare, as this namespace numbers it.
  const std::string nodePid = support::RunCommand("pgrep -P " + std::to_string(other->Pid()));
  ASSERT_FALSE(nodePid.empty());
  const pid_t stopped = static_cast<pid_t>(std::stol(nodePid));

  ASSERT_EQ(kill(stopped, SIGSTOP), 0);
  const bool freed = node1.WaitFor(
      [](const std::vector<std::string>& rows) { return HeaderGone(rows, "BOB BAKER"); },
      std::chrono::milliseconds(meet::file::kStoppedAfterMs + 20000));
  ASSERT_EQ(kill(stopped, SIGCONT), 0);
  const auto continued = Clock::now();
  ASSERT_TRUE(freed) << node1.ScreenText();
  ASSERT_TRUE(node1.WaitForText("BOB BAKER══ Channel 1")) << node1.ScreenText();
  const long long backMs = MsSince(continued);
  std::cout << "header back " << backMs << " ms after the node was continued\n";
  EXPECT_LE(backMs, 2000);
  other->Kill();
}

// CHAT.DAT made a directory while two nodes chat: both say so once, on the screen and in the
// log, and once that it works again after the directory is gone; then a line crosses again.
TEST_F(NodeLivenessTest, AChatFileMadeADirectoryIsSaidOnceAndOnceWhenItWorksAgain) {
  const std::string config1 = bbs.AddNode({.node = 1, .callerName = "ALICE ARCHER"});
  const std::string config2 = bbs.AddNode({.node = 2, .callerName = "BOB BAKER"});
  const std::string log1 = bbs.dir.str() + "/node1.log";
  const std::string log2 = bbs.dir.str() + "/node2.log";
  std::map<std::string, std::string> environment1 = Environment();
  std::map<std::string, std::string> environment2 = Environment();
  environment1["VOSTREL_LOG"] = log1;
  environment2["VOSTREL_LOG"] = log2;
  TmuxSession node1("alice", Command(config1), environment1);
  ASSERT_TRUE(node1.WaitForText("ALICE ARCHER══ Channel 1")) << node1.ScreenText();
  TmuxSession node2("bob", Command(config2), environment2);
  ASSERT_TRUE(node1.WaitForText("BOB BAKER══ Channel 1")) << node1.ScreenText();
  ASSERT_TRUE(node2.WaitForText("ALICE ARCHER══ Channel 1")) << node2.ScreenText();
  const std::vector<const TmuxSession*> nodes = {&node1, &node2};
  const std::vector<std::string> logs = {log1, log2};
  const auto count = [](const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  };
  // Each node shows the text and has it in its log (where it may say more), once; the time
  // until both do.
  const auto saidOnce = [&](const std::string& text, const std::string& logged) {
    const auto start = Clock::now();
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      EXPECT_TRUE(nodes[n]->WaitForText(text)) << nodes[n]->ScreenText();
      EXPECT_TRUE(WaitUntil([&] { return count(ReadText(logs[n]), logged) > 0; }));
    }
    const long long ms = MsSince(start);
    for (std::size_t n = 0; n < nodes.size(); ++n) {
      EXPECT_EQ(count(nodes[n]->ScreenText(), text), 1) << nodes[n]->ScreenText();
      EXPECT_EQ(count(ReadText(logs[n]), logged), 1) << ReadText(logs[n]);
    }
    return ms;
  };

  std::filesystem::remove(bbs.ChatDat());
  std::filesystem::create_directory(bbs.ChatDat());
  const long long failedMs =
      saidOnce("the chat file cannot be written: DOS error 5 (access denied), trying again",
               "the chat file cannot be written: DOS error 5 (access denied); it is a directory, "
               "trying again");
  std::cout << "the failure said on both nodes " << failedMs << " ms after it began\n";
  EXPECT_LE(failedMs, 2000);

  std::filesystem::remove(bbs.ChatDat());
  const long long againMs = saidOnce("the chat file works again", "the chat file works again");
  std::cout << "the repair said on both nodes " << againMs << " ms after it\n";
  EXPECT_LE(againMs, 2000);

  node1.Type("across again");
  EXPECT_TRUE(node2.WaitForText("║across again")) << node2.ScreenText();
}

}  // namespace
