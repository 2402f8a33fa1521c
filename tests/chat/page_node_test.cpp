// Paging the caller on another node: the dialogue in line 2 of the own window, the status file
// that decides, and the page file left for the BBS.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chat/chat_config.h"
#include "chat/chat_loop.h"
#include "chat/chat_node.h"
#include "chat/chat_node_test_access.h"
#include "chat/chat_screen.h"
#include "chat_fixture.h"
#include "pc/classic/dos.h"
#include "pc/cp437.h"
#include "pc/event_log.h"
#include "support/stalled_file.h"

namespace chat_test {
namespace {

class PageNodeTest : public ChatFixture {
 protected:
  void StartNode(const std::string& nodeCount, const std::string& ownNode,
                 const std::string& language) {
    Renew();
    virtualPc.machine.keyboard.Clear();
    virtualPc.OnIdle(nullptr);
    std::filesystem::remove_all(MworkDir());
    std::filesystem::create_directories(MworkDir());
    CallerSetup caller;
    caller.name = "JOHN DOE";
    WriteDropFile(caller);
    ChatSetup setup;
    setup.nodeCount = nodeCount;
    setup.ownNode = ownNode;
    setup.language = language;
    Start(setup);
  }
  std::filesystem::path MworkDir() const { return dir.path() / "bbs" / "mwork"; }
  int Page(std::string_view keys) {
    virtualPc.machine.keyboard.PushText(keys);
    return virtualPc.Run([&] { EXPECT_FALSE(node().PageNode()); });
  }
  // The page file is written while the node goes on: the writes land, and their results are
  // taken as the exchange takes them.
  int Settle() {
    return virtualPc.Run([&] {
      EXPECT_EQ(pc::FinishWrites(pc::kExitWriteBoundMs), 0u);
      node().TakeWriteResults();
    });
  }
  // The own window's lines, for a text said there.
  bool OwnWindowHolds(const std::string& text) const {
    for (int line = 1; line <= node().WindowLines() + 1; ++line) {
      if (OwnLine(line).find(text) != std::string::npos) return true;
    }
    return false;
  }
  // The names of the page files in mwork, as they are on disk.
  std::vector<std::string> PageFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(MworkDir())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("page.", 0) == 0 || name.rfind("PAGE.", 0) == 0) names.push_back(name);
    }
    return names;
  }
  std::string OwnLine(int line) const {
    return pc::Cp437ToUtf8(node().Window(node().ChatConfiguration().ownNode).lines[line]);
  }
};

TEST_F(PageNodeTest, TheAnswerAndTheStatusFileDecide) {
  struct Case {
    const char* name;
    std::string nodeCount, ownNode, language;
    std::string key;
    std::map<std::string, std::string> files;
    std::string line2;
    std::optional<std::string> pageFile;  // name and bytes of the page file written
    std::string pageBytes;
    std::string directory;  // a directory made in mwork as well
  };
  const std::string available = StatusFile("MARY MOE", 0);
  const std::vector<Case> cases = {
      {"the own node", "2", "1", "2", "1", {{"whoson.1", available}}, "Incorrect Node number !"},
      {"the own node, German", "2", "1", "1", "1", {}, "Falsche Line Nummer!"},
      {"above the node count",
       "2",
       "1",
       "2",
       "3",
       {{"whoson.3", available}},
       "Incorrect Node number !"},
      {"zero", "3", "1", "2", "0", {}, "Incorrect Node number !"},
      {"a letter", "3", "1", "2", "b", {}, "Incorrect Node number !"},
      {"Enter", "3", "1", "1", "\r", {}, "Falsche Line Nummer!"},
      {"no status file", "2", "1", "2", "2", {}, "There is no one on this node..."},
      {"no status file, German",
       "2",
       "1",
       "1",
       "2",
       {{"whoson.1", available}},
       "Niemand auf dieser Line..."},
      {"a directory is no status file",
       "2",
       "1",
       "2",
       "2",
       {},
       "There is no one on this node...",
       std::nullopt,
       "",
       "whoson.2"},
      {"in a door",
       "2",
       "1",
       "2",
       "2",
       {{"whoson.2", StatusFile("MARY", 4)}},
       "This user is not avilable for chat now."},
      {"not available, German",
       "2",
       "1",
       "1",
       "2",
       {{"whoson.2", StatusFile("MARY", 1)}},
       "Dieser User ist im Momment zum Chat nicht verfügbar."},
      {"available",
       "2",
       "1",
       "2",
       "2",
       {{"whoson.2", available}},
       "Page other user. This may take a while. Be patient....",
       "page.002",
       "JOHN DOE would like to chat with you.\r\n"},
      {"available, German",
       "3",
       "2",
       "1",
       "3",
       {{"whoson.3", available}},
       "Rufe anderen User. Das kann jetzt etwas dauern. Bitte warten....",
       "page.003",
       pc::Cp437("JOHN DOE möchte mit dir chatten.").str() + "\r\n"},
      {"another language: the prompt stays, the page file is empty",
       "4",
       "4",
       "3",
       "1",
       {{"whoson.1", available}},
       "Page which node??",
       "page.001",
       ""},
      {"another language, bad number: the prompt stays",
       "4",
       "4",
       "3",
       "4",
       {},
       "Page which node??"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartNode(c.nodeCount, c.ownNode, c.language);
    for (const auto& [name, bytes] : c.files) dir.Write("bbs/mwork/" + name, bytes);
    if (!c.directory.empty()) std::filesystem::create_directories(MworkDir() / c.directory);
    ASSERT_EQ(Page(c.key), 0);
    ASSERT_EQ(Settle(), 0);

    EXPECT_EQ(OwnLine(2), c.line2);
    EXPECT_EQ(WindowRow(node().ChatConfiguration().ownNode, 2), c.line2);
    if (c.pageFile) {
      EXPECT_EQ(PageFiles(), std::vector<std::string>{*c.pageFile});
      EXPECT_EQ(dir.Read("bbs/mwork/" + *c.pageFile), c.pageBytes);
    } else {
      EXPECT_TRUE(PageFiles().empty());
    }
    EXPECT_FALSE(virtualPc.machine.keyboard.HasKey()) << "the answer is one key";
  }
}

// A node whose status file does not answer is neither paged nor said to be empty.
TEST_F(PageNodeTest, AStatusFileThatDoesNotAnswerIsSaidSo) {
  StartNode("2", "1", "2");
  const support::StalledFile stalled((MworkDir() / "whoson.2").string());
  ASSERT_TRUE(stalled.Made());
  ASSERT_EQ(Page("2"), 0);
  EXPECT_EQ(OwnLine(2), "The BBS's files do not answer. Please try again later.");
  EXPECT_TRUE(PageFiles().empty());
}

// On a share that answers late (node 2's status file stalls), the status files are read while the
// prompt waits: node 3's is back while node 2's still waits for the share, and once node 2's is
// back too, the number's answer comes at once, with no further look at the share.
TEST_F(PageNodeTest, TheStatusFilesAreReadWhileThePromptWaits) {
  StartNode("3", "1", "2");
  dir.Write("bbs/mwork/whoson.3", StatusFile("MARY", 4));
  const support::StalledFile stalled((MworkDir() / "whoson.2").string());
  ASSERT_TRUE(stalled.Made());
  const auto back = [&](int n) { return pc::CallResult(node().StatusReads().at(n)).has_value(); };
  const auto waitBack = [&](int n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!back(n) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return back(n);
  };
  bool otherBackFirst = false;
  bool answered = false;
  bool bothBack = false;
  std::uint64_t keyMs = 0;
  virtualPc.OnIdle([&] {
    if (keyMs != 0 || OwnLine(2) != "Page which node??") return;
    otherBackFirst = waitBack(3) && !back(2);
    answered = stalled.GiveRead(StatusFile("MARY MOE", 0), std::chrono::seconds(5));
    bothBack = waitBack(2);
    keyMs = virtualPc.machine.clock.NowMs();
    virtualPc.machine.keyboard.PushKey('2');
  });
  ASSERT_EQ(virtualPc.Run([&] { EXPECT_FALSE(node().PageNode()); }), 0);
  EXPECT_TRUE(otherBackFirst) << "node 3's file waited for node 2's";
  EXPECT_TRUE(answered) << "no read of node 2's file had begun while the prompt waited";
  EXPECT_TRUE(bothBack);
  EXPECT_LT(virtualPc.machine.clock.NowMs() - keyMs, 50u) << "the answer waited after the key";
  EXPECT_EQ(OwnLine(2), "Page other user. This may take a while. Be patient....");
  EXPECT_TRUE(node().StatusReads().empty()) << "the dialogue let go of its reads";
  ASSERT_EQ(Settle(), 0);
  EXPECT_EQ(dir.Read("bbs/mwork/page.002"), "JOHN DOE would like to chat with you.\r\n");
}

// A prompt left with a wrong key or by a stop drops its reads: held up behind a page file the
// share does not take, they never run once the share answers, and the calls after them come back.
TEST_F(PageNodeTest, APromptLeftWithoutANodeDropsItsReads) {
  struct Case {
    const char* name;
    std::optional<char> key;  // none: the caller hangs up at the prompt
    std::string line2;
  };
  const std::vector<Case> cases = {
      {"a wrong key", '1', "Incorrect Node number !"},
      {"a stop", std::nullopt, "Page which node??"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartNode("2", "1", "2");
    dir.Write("bbs/mwork/whoson.2", StatusFile("MARY", 0));
    const support::StalledFile page((MworkDir() / "page.002").string());
    ASSERT_TRUE(page.Made());
    ASSERT_EQ(Page("2"), 0);  // its page file holds up the calls after it
    std::filesystem::remove(MworkDir() / "whoson.2");
    const support::StalledFile status((MworkDir() / "whoson.2").string());
    ASSERT_TRUE(status.Made());

    if (c.key) virtualPc.machine.keyboard.PushKey(*c.key);
    virtualPc.OnIdle([&] {
      if (!c.key) session().RaiseStop(door::StopReason::CarrierLost);
    });
    chat::MaybeStop stop;
    ASSERT_EQ(virtualPc.Run([&] { stop = node().PageNode(); }), 0);
    virtualPc.OnIdle(nullptr);
    EXPECT_EQ(stop.has_value(), !c.key);
    EXPECT_EQ(OwnLine(2), c.line2);
    EXPECT_TRUE(node().StatusReads().empty());

    EXPECT_EQ(page.TakeWrite(std::chrono::seconds(10)),
              "JOHN DOE would like to chat with you.\r\n");
    const pc::FileCall later =
        pc::StartWriteTextFile(node().ChatConfiguration().bbsDir + "\\mwork", {"later.txt"}, "x");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pc::CallResult(later) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(pc::CallResult(later).has_value()) << "a dropped read held up the calls after it";
    EXPECT_FALSE(status.ReaderCame()) << "a dropped read ran";
  }
}

// The page file of a node that can be paged stalls in its open, as on a share that has stopped
// answering: the answer is there at once, the page lands once the share answers, and nothing is
// said of it then.
TEST_F(PageNodeTest, TheAnswerComesWhileThePageFileIsStillOnItsWay) {
  StartNode("2", "1", "2");
  dir.Write("bbs/mwork/whoson.2", StatusFile("MARY", 0));
  const support::StalledFile stalled((MworkDir() / "page.002").string());
  ASSERT_TRUE(stalled.Made());
  const std::uint64_t startMs = virtualPc.machine.clock.NowMs();
  ASSERT_EQ(Page("2"), 0);
  const std::string answer = "Page other user. This may take a while. Be patient....";
  EXPECT_EQ(WindowRow(node().ChatConfiguration().ownNode, 2), answer);
  EXPECT_LT(virtualPc.machine.clock.NowMs() - startMs, 100u)
      << "the dialogue waited for the page file";
  ASSERT_EQ(node().PageFiles().size(), 1u);
  EXPECT_FALSE(pc::CallResult(node().PageFiles()[0].call).has_value());
  // The next turns go on while the page is out.
  ASSERT_EQ(virtualPc.Run([&] {
    for (int turn = 0; turn < 50; ++turn) EXPECT_FALSE(node().ChatTurn());
  }),
            0);
  EXPECT_EQ(node().PageFiles().size(), 1u);

  EXPECT_EQ(stalled.TakeWrite(std::chrono::seconds(10)),
            "JOHN DOE would like to chat with you.\r\n");
  ASSERT_EQ(Settle(), 0);
  EXPECT_TRUE(node().PageFiles().empty()) << "its result was taken";
  EXPECT_EQ(OwnLine(2), answer);
  EXPECT_FALSE(OwnWindowHolds("page file")) << "a page that landed is not said";
}

// The caller leaves right after the page, while its file is still held up: the leave waits for
// it (while the share answers), so the page reaches the BBS.
TEST_F(PageNodeTest, APageIsNotLostWhenTheCallerLeavesAtOnce) {
  StartNode("2", "1", "2");
  dir.Write("bbs/mwork/whoson.2", StatusFile("MARY", 0));
  const support::StalledFile stalled((MworkDir() / "page.002").string());
  ASSERT_TRUE(stalled.Made());
  ASSERT_EQ(Page("2"), 0);
  std::string landed;
  std::thread share([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    landed = stalled.TakeWrite(std::chrono::seconds(10));
  });
  ASSERT_EQ(virtualPc.Run([&] { node().LeaveChat(); }), 0);
  share.join();
  EXPECT_EQ(landed, "JOHN DOE would like to chat with you.\r\n");
  EXPECT_TRUE(node().PageFiles().empty()) << "the leave took its result";
}

// A page file the BBS's directory does not take (a directory in its place) is said in the own
// window and the log, once; the answer stands.
TEST_F(PageNodeTest, APageFileThatCannotBeWrittenIsSaid) {
  struct Case {
    std::string language;
    std::string answer;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"2", "Page other user. This may take a while. Be patient....",
       "the page file cannot be written, node 2: DOS error 5"},
      {"1", "Rufe anderen User. Das kann jetzt etwas dauern. Bitte warten....",
       "die Ruf-Datei ist nicht schreibbar, Line 2: DOS error 5"},
  };
  const std::string logPath = dir.str() + "/vostrel.log";
  setenv("VOSTREL_LOG", logPath.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    StartNode("2", "1", c.language);
    dir.Write("vostrel.log", "");
    virtualPc.machine.eventLog = pc::EventLog{};
    virtualPc.machine.eventLog.enabled = true;
    dir.Write("bbs/mwork/whoson.2", StatusFile("MARY", 0));
    std::filesystem::create_directories(MworkDir() / "page.002");
    ASSERT_EQ(Page("2"), 0);
    ASSERT_EQ(Settle(), 0);
    EXPECT_EQ(OwnLine(2), c.answer);
    EXPECT_TRUE(OwnWindowHolds(c.said)) << ScreenText();
    EXPECT_NE(dir.Read("vostrel.log").find(c.said), std::string::npos) << dir.Read("vostrel.log");
    ASSERT_EQ(Settle(), 0);
    EXPECT_TRUE(node().PageFiles().empty()) << "said once";
  }
  unsetenv("VOSTREL_LOG");
}

TEST_F(PageNodeTest, TheDialogueBlanksTheWindowAndTypingGoesOnInItsLastLine) {
  struct Case {
    std::string nodeCount, ownNode, language;
    std::string prompt;
  };
  const std::vector<Case> cases = {
      {"2", "2", "2", "Page which node??"},
      {"3", "1", "1", "Welche Line soll gerufen werden??"},
      {"4", "3", "2", "Page which node??"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodeCount + " windows");
    StartNode(c.nodeCount, c.ownNode, c.language);
    const int own = node().ChatConfiguration().ownNode;
    const int last = node().WindowLines();
    for (int line = 1; line <= last; ++line)
      chat::ChatNodeTestAccess::Window(node(), own).lines[line] = "text " + std::to_string(line);
    chat::ChatNodeTestAccess::Window(node(), own).dirty = true;
    node().RedrawWindow(own);

    std::vector<std::string> whileWaiting;
    int cursorRow = 0;
    virtualPc.OnIdle([&] {
      if (!whileWaiting.empty()) return;
      for (int line = 1; line <= last; ++line) whileWaiting.push_back(WindowRow(own, line));
      cursorRow = virtualPc.machine.console.CursorRow();
      virtualPc.machine.keyboard.PushKey('9');
    });
    ASSERT_EQ(virtualPc.Run([&] { EXPECT_FALSE(node().PageNode()); }), 0);

    std::vector<std::string> expected(static_cast<std::size_t>(last), "");
    expected[1] = c.prompt;
    EXPECT_EQ(whileWaiting, expected);
    EXPECT_EQ(cursorRow, node().LineRow(own, last));
    for (int line = 1; line <= last; ++line) {
      if (line != 2) {
        EXPECT_EQ(node().Window(own).lines[line], std::string(67, ' ')) << line;
      }
    }
    // The current line and the typing row agree.
    EXPECT_EQ(node().Window(own).currentLine, last);
    EXPECT_EQ(node().LineEditor().cursorColumn, 2);
    EXPECT_EQ(node().LineEditor().cursorRow, node().LineRow(own, last));
  }
}

TEST_F(PageNodeTest, ASecondPageReplacesTheFirstWhateverTheCaseOfItsName) {
  struct Case {
    const char* name;
    std::string existing;
  };
  const std::vector<Case> cases = {
      {"written by the door", "page.002"},
      {"written in upper case by the BBS", "PAGE.002"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartNode("2", "1", "2");
    dir.Write("bbs/mwork/whoson.2", StatusFile("MARY", 0));
    dir.Write("bbs/mwork/" + c.existing,
              "SOMEONE WITH A MUCH LONGER NAME would like to chat with you.\r\nmore\r\n");
    ASSERT_EQ(Page("2"), 0);
    ASSERT_EQ(Settle(), 0);
    EXPECT_EQ(PageFiles(), std::vector<std::string>{c.existing});
    EXPECT_EQ(dir.Read("bbs/mwork/" + c.existing), "JOHN DOE would like to chat with you.\r\n");
  }
}

}  // namespace
}  // namespace chat_test
