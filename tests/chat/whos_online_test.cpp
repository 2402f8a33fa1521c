// Who's online: the BBS's node status files (mwork\whoson.N) listed in the own window.

#include "chat/whos_online.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "chat/chat_config.h"
#include "chat/chat_loop.h"
#include "chat/chat_screen.h"
#include "chat_fixture.h"
#include "pc/cp437.h"
#include "support/stalled_file.h"

namespace chat_test {
namespace {

// Stands for "old N" in the expected tables: the comparing loop swaps it for the text StartNode
// put in that line. The comparison with it is by content, since the table holds std::string.
constexpr const char* kKept = "kept";  // the line keeps the text it had

// Each test fills the own window with known text, puts status files into the directory the listing
// reads, runs the listing, then compares the stored lines and mostly the drawn rows as well.
class WhosOnlineTest : public ChatFixture {
 protected:
  // A fresh node whose own window shows "old 1" to "old N" in every line.
  void StartNode(const std::string& nodeCount, const std::string& ownNode,
                 const std::string& language) {
    Renew();
    // The table tests call StartNode once per case on the same fixture, so a status file left from
    // one case would show up in the listing of the next.
    std::filesystem::remove_all(dir.path() / "bbs" / "mwork");
    std::filesystem::create_directories(dir.path() / "bbs" / "mwork");
    ChatSetup setup;
    setup.nodeCount = nodeCount;
    setup.ownNode = ownNode;
    setup.language = language;
    Start(setup);
    chat::ChatWindow& own = node().windows[node().chatConfig.ownNode];
    for (int line = 1; line <= node().windowLines; ++line) {
      own.lines[line] = "old " + std::to_string(line);
    }
    // The lines above were set directly in the window's memory. Marking and redrawing brings the
    // screen to the same text, because a line the listing leaves alone is checked on the screen
    // too.
    own.dirty = true;
    node().RedrawWindow(node().chatConfig.ownNode);
  }
  void WriteStatus(const std::string& fileName, const std::string& bytes) const {
    dir.Write("bbs/mwork/" + fileName, bytes);
  }
  // Lines 1 to n of the own window, as UTF-8 and as the screen shows them (the NUL that ends
  // a name shows as a blank).
  std::vector<std::string> OwnLines(int n) const {
    std::vector<std::string> lines;
    for (int line = 1; line <= n; ++line) {
      std::string text = pc::Cp437ToUtf8(node().windows[node().chatConfig.ownNode].lines[line]);
      // ReadNodeStatus keeps the closing NUL as part of the name, so "JOHN DOE" followed by the
      // activity text holds a NUL between the two. With the blank in its place the expected texts
      // can be plain literals.
      std::replace(text.begin(), text.end(), '\0', ' ');
      lines.push_back(text);
    }
    return lines;
  }
};

TEST_F(WhosOnlineTest, EachNodeGetsOneLineAndTheOwnFileIsNeverListed) {
  struct Case {
    const char* name;
    std::string nodeCount, ownNode, language;
    std::map<std::string, std::string> files;
    // Needs an entry for each line up to nodeCount, even where fewer nodes are listed, because the
    // loop below indexes it by line number.
    std::vector<std::string> lines;  // lines 1 to nodeCount
    std::string directory;           // a directory made in mwork as well
  };
  // The second argument is the activity code: 0 gives the "available" text, 4 the "in a door"
  // text.
  const std::string john = StatusFile("JOHN DOE", 0);
  const std::string mary = StatusFile("MARY MOE", 4);
  const std::vector<Case> cases = {
      {"two other nodes, English",
       "3",
       "2",
       "2",
       {{"whoson.1", john}, {"whoson.3", mary}, {"whoson.2", StatusFile("ALICE", 4)}},
       {"Node 1 : JOHN DOE ═ Available for für Chat. ", "Node 3 : MARY MOE ═ Is in a door. ",
        kKept}},
      {"two other nodes, German",
       "3",
       "2",
       "1",
       {{"whoson.1", john}, {"whoson.3", mary}},
       {"Line 1 : JOHN DOE ═ Verfügbar für Chat. ", "Line 2 : Wartet auf Anrufer",
        "Line 3 : MARY MOE ═ Ist in einer Door. "}},
      {"no own file: the own node waits for a caller",
       "3",
       "2",
       "2",
       {{"whoson.1", john}},
       {"Node 1 : JOHN DOE ═ Available for für Chat. ", "Node 2 : Waiting for caller",
        "Node 3 : Waiting for caller"}},
      {"only the own file",
       "2",
       "1",
       "2",
       {{"whoson.1", john}},
       {"Node 2 : Waiting for caller", kKept}},
      {"a node above the node count is ignored",
       "4",
       "4",
       "2",
       {{"whoson.7", john},
        {"whoson.1", john},
        {"whoson.2", mary},
        {"whoson.3", StatusFile("BOB", 2)},
        {"whoson.4", StatusFile("ALICE", 4)}},
       {"Node 1 : JOHN DOE ═ Available for für Chat. ", "Node 2 : MARY MOE ═ Is in a door. ",
        "Node 3 : BOB ═ Transfering File(s). ", kKept}},
      {"only a node above the node count",
       "4",
       "1",
       "1",
       {{"whoson.7", john}},
       {"Line 1 : Wartet auf Anrufer", "Line 2 : Wartet auf Anrufer", "Line 3 : Wartet auf Anrufer",
        "Line 4 : Wartet auf Anrufer"}},
      {"names are found in any case",
       "2",
       "2",
       "2",
       {{"WHOSON.1", john}},
       {"Node 1 : JOHN DOE ═ Available for für Chat. ", "Node 2 : Waiting for caller"}},
      {"a name field without a NUL gives an empty name",
       "2",
       "2",
       "2",
       {{"whoson.1", std::string(31, 'A') + '\0' + "01"}},
       {"Node 1 : ═ Available for für Chat. ", "Node 2 : Waiting for caller"}},
      {"a line end inside the name field becomes the code",
       "2",
       "2",
       "2",
       {{"whoson.1", "JOHN\r\n\0\0\0"}},
       {"Node 1 : ", "Node 2 : Waiting for caller"}},
      {"a NUL before the line end keeps the name",
       "2",
       "2",
       "1",
       {{"whoson.1", std::string("JOHN\0\r\n", 7)}},
       {"Line 1 : JOHN ", "Line 2 : Wartet auf Anrufer"}},
      {"a directory of that name is no status file",
       "3",
       "1",
       "2",
       {{"whoson.3", mary}},
       {"Node 1 : Waiting for caller", "Node 2 : Waiting for caller",
        "Node 3 : MARY MOE ═ Is in a door. "},
       "whoson.2"},
      {"another language leaves lines with a file as they were",
       "3",
       "1",
       "3",
       {{"whoson.2", john}},
       {"Node 1 : Waiting for caller", kKept, "Node 3 : Waiting for caller"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartNode(c.nodeCount, c.ownNode, c.language);
    for (const auto& [name, bytes] : c.files) WriteStatus(name, bytes);
    if (!c.directory.empty()) {
      std::filesystem::create_directories(dir.path() / "bbs" / "mwork" / c.directory);
    }
    node().ListWhosOnline();

    const int own = node().chatConfig.ownNode;
    const int nodeCount = node().chatConfig.nodeCount;
    const std::vector<std::string> lines = OwnLines(nodeCount);
    for (int line = 1; line <= nodeCount; ++line) {
      SCOPED_TRACE("line " + std::to_string(line));
      const std::string& expected = c.lines[line - 1];
      const std::string wanted = expected == kKept ? "old " + std::to_string(line) : expected;
      EXPECT_EQ(lines[line - 1], wanted);
      // The drawn row comes back without trailing blanks, so they are cut from the expected text:
      // "Node 1 : " is compared as "Node 1 :". The stored line above is compared with its blanks.
      EXPECT_EQ(WindowRow(own, line), wanted.substr(0, wanted.find_last_not_of(' ') + 1));
    }
    EXPECT_EQ(node().windows[own].currentLine, nodeCount);
    EXPECT_EQ(node().editor.cursorColumn, 2);
    EXPECT_EQ(node().editor.cursorRow, node().LineRow(own, nodeCount));
  }
}

// The command is typed over the listing's last line; the next listing is the same text, and the
// row must not keep the typed command.
TEST_F(WhosOnlineTest, ASecondListingCoversTheCommandTypedOverTheFirst) {
  StartNode("3", "1", "2");
  // Without status files the three nodes are waiting in both rounds, so the second listing writes
  // exactly the text the first one left.
  std::filesystem::remove_all(dir.path() / "bbs" / "mwork");
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("listing " + std::to_string(round));
    // Enter runs the command through the same key path a participant uses. The first round sets up
    // the listing; the second one types over its last row and is the real check.
    for (const char key : std::string("/USER\r")) EXPECT_FALSE(node().ParticipantKey(key));
    EXPECT_EQ(WindowRow(1, 3), "Node 3 : Waiting for caller");
  }
}

TEST_F(WhosOnlineTest, NoStatusFilesAtAll) {
  struct Case {
    std::string language;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"1", {"Line 1 : Wartet auf Anrufer", "Line 2 : Wartet auf Anrufer"}},
      {"2", {"Node 1 : Waiting for caller", "Node 2 : Waiting for caller"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("language " + c.language);
    StartNode("2", "1", c.language);
    // Here the directory itself is gone, not just empty, and the nodes must still be listed as
    // waiting.
    std::filesystem::remove_all(dir.path() / "bbs" / "mwork");
    node().ListWhosOnline();
    EXPECT_EQ(OwnLines(3), (std::vector<std::string>{c.lines[0], c.lines[1], "old 3"}));
    EXPECT_EQ(WindowRow(1, 2), c.lines[1]);
  }
}

// A status file that does not answer leaves the nodes unknown: they are not waiting for a caller.
TEST_F(WhosOnlineTest, NodesNotReadWhileTheFilesDoNotAnswerAreSaidSo) {
  for (const std::string language : {"1", "2"}) {
    SCOPED_TRACE("language " + language);
    StartNode("3", "1", language);
    WriteStatus("whoson.3", StatusFile("ZED", 0));
    // Lives until the end of the loop body, so the file stays stalled during the listing and is
    // released before the next StartNode clears the directory.
    const support::StalledFile stalled((dir.path() / "bbs" / "mwork" / "whoson.2").string());
    // Had the stalled file not been made, node 2 would simply have no file and be listed as
    // waiting, and the checks below would fail for the wrong reason.
    ASSERT_TRUE(stalled.Made());
    node().ListWhosOnline();
    const std::string noAnswer = language == "1" ? " : Keine Antwort von den BBS-Dateien"
                                                 : " : No answer from the BBS's files";
    const std::string label = language == "1" ? "Line " : "Node ";
    EXPECT_EQ(OwnLines(3)[1], label + "2" + noAnswer);
    EXPECT_EQ(WindowRow(1, 2), label + "2" + noAnswer);
  }
}

TEST_F(WhosOnlineTest, TheActivityCodeNamesWhatTheCallerDoes) {
  struct Case {
    int code;
    std::string german, english;
  };
  // The code is a binary value, not a digit: 0 has a text, while the character '0' (48) has none,
  // just like 5. An unknown code leaves the name alone, and the blank after "ZED" is then the
  // name's NUL.
  const std::vector<Case> cases = {
      {0, "═ Verfügbar für Chat. ", "═ Available for für Chat. "},
      {1, "═ Nicht verfügbar für Chat. ", "═ Not available for Chat. "},
      {2, "═ Übertraegt File(s). ", "═ Transfering File(s). "},
      {3, "═ Gibt Nachricht(en) ein. ", "═ Enters message(s). "},
      {4, "═ Ist in einer Door. ", "═ Is in a door. "},
      {5, "", ""},
      {'0', "", ""},
  };
  for (const Case& c : cases) {
    for (const std::string language : {"1", "2"}) {
      SCOPED_TRACE("code " + std::to_string(c.code) + ", language " + language);
      StartNode("2", "2", language);
      WriteStatus("whoson.1", StatusFile("ZED", c.code));
      node().ListWhosOnline();
      EXPECT_EQ(OwnLines(1)[0],
                language == "1" ? "Line 1 : ZED " + c.german : "Node 1 : ZED " + c.english);
    }
  }
}

TEST_F(WhosOnlineTest, ReadNodeStatusTakesTheNameUpToItsNul) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string expectedName;
    int code;
  };
  // The name runs up to and including its first NUL; what follows in the field is dropped. "AB",
  // NUL, "CD" and 26 NULs fill the 31 bytes, so the name is three bytes long, the next byte gives
  // code 2, and the "xx" after it is ignored. The explicit lengths are needed because a plain
  // literal would end at its first NUL. An empty file still counts as read.
  const std::vector<Case> cases = {
      {"a full field", StatusFile(std::string(30, 'N'), 3), std::string(30, 'N') + '\0', 3},
      {"padding after the NUL", std::string("AB\0CD", 5) + std::string(26, '\0') + "\x02xx",
       std::string("AB\0", 3), 2},
      {"an empty file", "", "", 26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteStatus("whoson.5", c.bytes);
    chat::NodeStatus status;
    // The file was written through the host path but is read by its DOS path, with backslashes.
    ASSERT_TRUE(chat::ReadNodeStatus(BbsDir() + "\\mwork\\whoson.5", status));
    EXPECT_EQ(status.name, c.expectedName);
    EXPECT_EQ(status.activityCode, c.code);
  }
  chat::NodeStatus status;
  status.name = "before";
  // A missing file is reported by the return value and leaves the name untouched. The code is then
  // -1, so it cannot be mistaken for 0, available.
  EXPECT_FALSE(chat::ReadNodeStatus(BbsDir() + "\\mwork\\whoson.9", status));
  EXPECT_EQ(status.name, "before");
  EXPECT_EQ(status.activityCode, -1);
}

}  // namespace
}  // namespace chat_test
