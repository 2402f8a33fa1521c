// Who's online: the callers in the chat and the BBS's node status files (mwork\whoson.N), listed
// in the own window. Other nodes are played by their records in CHAT.DAT and their beats in
// CHATLIVE.DAT, or run in the same process, each on a machine of its own.

#include "chat/whos_online.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chat/chat_config.h"
#include "chat/chat_loop.h"
#include "chat/chat_screen.h"
#include "meet/file/liveness.h"
#include "chat_fixture.h"
#include "pc/cp437.h"
#include "support/screen_reader.h"
#include "support/stalled_file.h"

namespace chat_test {
namespace {

// Stands for "old N" in the expected tables: the comparing loop swaps it for the text StartNode
// put in that line. The comparison with it is by content, since the table holds std::string.
constexpr const char* kKept = "kept";  // the line keeps the text it had

// A caller in the chat as another node's instance writes it: its record, and its beat unless it
// has none (another implementation); a beat's BBS number 0 is what an earlier run left there.
struct Caller {
  int window;
  std::string name;
  std::uint16_t channel;
  std::optional<std::uint32_t> beatBbsNode;
};

// A listing: the BBS's files and the chat around the node, and the lines it shows.
struct ListingCase {
  const char* name;
  std::string nodeCount, ownNode, language;
  std::map<std::string, std::string> files;
  std::vector<std::string> lines;  // from line 1 on
  std::string directory = {};      // a directory made in mwork as well
  std::vector<Caller> callers = {};
  std::vector<std::string> options = {};  // --bbs-node N
  std::string sysopInChat = "N";
  int typingLine = 0;  // 0: the node count
};

class WhosOnlineTest : public ChatFixture {
 protected:
  // A fresh node on a fresh chat, whose own window shows "old 1" to "old N" in every line.
  void StartNode(const std::string& nodeCount, const std::string& ownNode,
                 const std::string& language) {
    ChatSetup setup;
    setup.nodeCount = nodeCount;
    setup.ownNode = ownNode;
    setup.language = language;
    StartNode(setup);
  }
  void StartNode(const ChatSetup& setup) {
    Renew();
    std::filesystem::remove(ChatDat());
    std::filesystem::remove(LiveDat());
    std::filesystem::remove_all(dir.path() / "bbs" / "mwork");
    std::filesystem::create_directories(dir.path() / "bbs" / "mwork");
    Start(setup);
    FillOwnWindow();
  }
  void FillOwnWindow() {
    chat::ChatWindow& own =
        chat::ChatNodeTestAccess::Window(node(), node().ChatConfiguration().ownNode);
    for (int line = 1; line <= node().WindowLines(); ++line) {
      own.lines[line] = "old " + std::to_string(line);
    }
    own.dirty = true;
    node().RedrawWindow(node().ChatConfiguration().ownNode);
  }
  void WriteStatus(const std::string& fileName, const std::string& bytes) const {
    dir.Write("bbs/mwork/" + fileName, bytes);
  }
  std::string LiveDat() const { return ChatDir() + "CHATLIVE.DAT"; }
  // The beat of a node that runs on another machine.
  void WriteBeat(int window, const std::string& name, std::uint32_t bbsNode) const {
    meet::file::LivenessRecord beat;
    beat.magic = meet::file::kLivenessMagic;
    beat.beat = 1;
    beat.pid = 77;
    beat.session = 4242;
    beat.name = name;
    beat.machine = "elsewhere:1";
    beat.bbsNode = bbsNode;
    if (!std::filesystem::exists(LiveDat())) std::ofstream(LiveDat(), std::ios::binary).flush();
    std::fstream f(LiveDat(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(window * sizeof beat));
    f.write(reinterpret_cast<const char*>(&beat), sizeof beat);
  }
  // Lines 1 to n of the own window, as UTF-8 and as the screen shows them (the NUL that ends
  // a name shows as a blank).
  std::vector<std::string> OwnLines(int n) const {
    std::vector<std::string> lines;
    for (int line = 1; line <= n; ++line) {
      std::string text =
          pc::Cp437ToUtf8(node().Window(node().ChatConfiguration().ownNode).lines[line]);
      std::replace(text.begin(), text.end(), '\0', ' ');
      lines.push_back(text);
    }
    return lines;
  }

  // The case's BBS files and callers, a beat's time for the node to read them, the listing;
  // then the lines in the window and on the screen, and the typing position below them.
  void Check(const ListingCase& c) {
    SCOPED_TRACE(c.name);
    ChatSetup setup;
    setup.nodeCount = c.nodeCount;
    setup.ownNode = c.ownNode;
    setup.language = c.language;
    setup.sysopInChat = c.sysopInChat;
    setup.options = c.options;
    StartNode(setup);
    for (const auto& [name, bytes] : c.files) WriteStatus(name, bytes);
    if (!c.directory.empty()) {
      std::filesystem::create_directories(dir.path() / "bbs" / "mwork" / c.directory);
    }
    for (const Caller& caller : c.callers) {
      WriteDatRecord(caller.window, MakeRecord(1, caller.name, caller.channel, "", "", 1));
      if (caller.beatBbsNode) WriteBeat(caller.window, caller.name, *caller.beatBbsNode);
    }
    virtualPc.machine.clock.AdvanceMs(meet::file::kBeatIntervalMs);
    EXPECT_FALSE(ExchangeTurn());
    FillOwnWindow();
    node().ListWhosOnline();

    const int own = node().ChatConfiguration().ownNode;
    const std::vector<std::string> lines = OwnLines(static_cast<int>(c.lines.size()));
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const int line = static_cast<int>(i) + 1;
      SCOPED_TRACE("line " + std::to_string(line));
      const std::string wanted = c.lines[i] == kKept ? "old " + std::to_string(line) : c.lines[i];
      EXPECT_EQ(lines[i], wanted);
      EXPECT_EQ(WindowRow(own, line), wanted.substr(0, wanted.find_last_not_of(' ') + 1));
    }
    const int typingLine = c.typingLine != 0 ? c.typingLine : node().ChatConfiguration().nodeCount;
    EXPECT_EQ(node().Window(own).currentLine, typingLine);
    EXPECT_EQ(node().LineEditor().cursorColumn, 2);
    EXPECT_EQ(node().LineEditor().cursorRow, node().LineRow(own, typingLine));
  }
};

// A BBS of as many nodes as the chat has windows: a line for each other node, from its status
// file, or waiting for a caller without one. The own node is never listed: its caller is the
// one who asks.
TEST_F(WhosOnlineTest, EachOtherNodeGetsOneLine) {
  const std::string john = StatusFile("JOHN DOE", 0);
  const std::string mary = StatusFile("MARY MOE", 4);
  const std::vector<ListingCase> cases = {
      {"two other nodes, English",
       "3",
       "2",
       "2",
       {{"whoson.1", john}, {"whoson.3", mary}, {"whoson.2", StatusFile("ALICE", 4)}},
       {"Node 1 : JOHN DOE ═ Available for für Chat. ", "Node 3 : MARY MOE ═ Is in a door. ",
        kKept}},
      {"two other nodes, German, no own file",
       "3",
       "2",
       "1",
       {{"whoson.1", john}, {"whoson.3", mary}},
       {"Line 1 : JOHN DOE ═ Verfügbar für Chat. ", "Line 3 : MARY MOE ═ Ist in einer Door. ",
        kKept}},
      {"a node without a file waits for a caller",
       "3",
       "2",
       "2",
       {{"whoson.1", john}},
       {"Node 1 : JOHN DOE ═ Available for für Chat. ", "Node 3 : Waiting for caller", kKept}},
      {"only the own file",
       "2",
       "1",
       "2",
       {{"whoson.1", john}},
       {"Node 2 : Waiting for caller", kKept}},
      {"four windows: three lines above the typing line",
       "4",
       "4",
       "2",
       {{"whoson.1", john},
        {"whoson.3", StatusFile("BOB", 2)},
        {"whoson.4", StatusFile("ALICE", 4)}},
       {"Node 1 : JOHN DOE ═ Available for für Chat. ", "Node 2 : Waiting for caller",
        "Node 3 : BOB ═ Transfering File(s). ", kKept}},
      {"names are found in any case",
       "2",
       "2",
       "2",
       {{"WHOSON.1", john}},
       {"Node 1 : JOHN DOE ═ Available for für Chat. ", kKept}},
      {"a name field without a NUL gives an empty name",
       "2",
       "2",
       "2",
       {{"whoson.1", std::string(31, 'A') + '\0' + "01"}},
       {"Node 1 : ═ Available for für Chat. ", kKept}},
      {"a line end inside the name field becomes the code",
       "2",
       "2",
       "2",
       {{"whoson.1", "JOHN\r\n\0\0\0"}},
       {"Node 1 : ", kKept}},
      {"a NUL before the line end keeps the name",
       "2",
       "2",
       "1",
       {{"whoson.1", std::string("JOHN\0\r\n", 7)}},
       {"Line 1 : JOHN ", kKept}},
      {"a directory of that name is no status file",
       "3",
       "1",
       "2",
       {{"whoson.3", mary}},
       {"Node 2 : Waiting for caller", "Node 3 : MARY MOE ═ Is in a door. ", kKept},
       "whoson.2"},
      {"another language leaves lines with a file as they were",
       "3",
       "1",
       "3",
       {{"whoson.2", john}},
       {kKept, "Node 3 : Waiting for caller", kKept}},
  };
  for (const ListingCase& c : cases) Check(c);
}

// A caller in the chat is listed from the chat, by the BBS's number of its node as its beat
// tells it, whatever its status file says. A BBS with node numbers beyond the windows gets a line
// for each caller in the chat and each node with a status file, as many as the window holds
// above its typing line, the last of them telling how many more there are.
TEST_F(WhosOnlineTest, CallersInTheChatAndTheNodesOfABiggerBbs) {
  const std::string john = StatusFile("JOHN DOE", 0);
  const std::string mary = StatusFile("MARY MOE", 1);
  std::map<std::string, std::string> tenFiles;
  for (int n = 1; n <= 10; ++n) {
    tenFiles["whoson." + std::to_string(n)] = StatusFile("U" + std::to_string(n), 3);
  }
  const std::vector<ListingCase> cases = {
      {"a caller in the chat over its file, and a node with neither",
       "3",
       "1",
       "2",
       {{"whoson.2", mary}},
       {"Node 2 : BOB BAKER ═ In chat, channel 1. ", "Node 3 : Waiting for caller", kKept},
       {},
       {{2, "BOB BAKER", 1, 2}}},
      {"German, a private channel",
       "3",
       "1",
       "1",
       {},
       {"Line 2 : Wartet auf Anrufer", "Line 3 : BOB BAKER ═ Im Chat, Kanal 14. ", kKept},
       {},
       {{3, "BOB BAKER", 14, 3}}},
      {"no BBS number told: an earlier run's beat and a record without a beat show the window",
       "3",
       "1",
       "2",
       {},
       {"Node 2 : DAVE ═ In chat, channel 2. ", "Node 3 : CAROL ═ In chat, channel 7. ", kKept},
       {},
       {{2, "DAVE", 2, std::nullopt}, {3, "CAROL", 7, 0}}},
      {"the sysop's record is no node's",
       "3",
       "1",
       "2",
       {},
       {"Node 2 : Waiting for caller", "Node 3 : Waiting for caller", kKept},
       {},
       {},
       {},
       "Y"},
      {"another language leaves a caller's line as it was",
       "3",
       "1",
       "3",
       {},
       {kKept, "Node 3 : Waiting for caller", kKept},
       {},
       {{2, "BOB BAKER", 1, 2}}},
      {"a bigger BBS: the caller by its BBS number, the files but the own, no waiting nodes",
       "2",
       "1",
       "2",
       {{"whoson.7", StatusFile("ALICE", 4)}, {"whoson.3", john}, {"whoson.12", mary}},
       {"Node 3 : JOHN DOE ═ Available for für Chat. ",
        "Node 12 : BOB BAKER ═ In chat, channel 5. ", kKept},
       {},
       {{2, "BOB BAKER", 5, 12}},
       {"--bbs-node", "7"},
       "N",
       3},
      {"a file beyond the windows makes a bigger BBS, also the first one found",
       "4",
       "1",
       "1",
       {{"whoson.7", john}},
       {"Line 7 : JOHN DOE ═ Verfügbar für Chat. ", kKept},
       {},
       {},
       {},
       "N",
       2},
      {"as many nodes as lines: no line for more",
       "4",
       "1",
       "2",
       {{"whoson.1", john}, {"whoson.2", mary}, {"whoson.30", john}},
       {"Node 1 : JOHN DOE ═ Available for für Chat. ",
        "Node 2 : MARY MOE ═ Not available for Chat. ",
        "Node 30 : JOHN DOE ═ Available for für Chat. ", kKept},
       {},
       {},
       {"--bbs-node", "20"},
       "N",
       4},
      {"more nodes than lines",
       "4",
       "1",
       "2",
       {{"whoson.1", john}, {"whoson.2", mary}, {"whoson.30", john}},
       {"Node 1 : JOHN DOE ═ Available for für Chat. ",
        "Node 2 : MARY MOE ═ Not available for Chat. ", "... and 3 more nodes", kKept},
       {},
       {{2, "BOB BAKER", 1, 5}, {3, "CAROL", 2, 9}},
       {"--bbs-node", "20"},
       "N",
       4},
      {"more nodes than lines, German, two windows",
       "2",
       "1",
       "1",
       tenFiles,
       {"Line 1 : U1 ═ Gibt Nachricht(en) ein. ", "Line 2 : U2 ═ Gibt Nachricht(en) ein. ",
        "Line 3 : U3 ═ Gibt Nachricht(en) ein. ", "Line 5 : U5 ═ Gibt Nachricht(en) ein. ",
        "Line 6 : U6 ═ Gibt Nachricht(en) ein. ", "Line 7 : U7 ═ Gibt Nachricht(en) ein. ",
        "... und 4 weitere Lines", kKept},
       {},
       {{2, "BOB BAKER", 1, 11}},
       {"--bbs-node", "4"},
       "N",
       8},
      {"a bigger BBS with no one else",
       "2",
       "1",
       "2",
       {},
       {"No one else in the chat, and no node has a status file.", kKept},
       {},
       {},
       {"--bbs-node", "7"},
       "N",
       2},
  };
  for (const ListingCase& c : cases) Check(c);
}

// The command typed on the typing line below a listing stays there; the next listing writes the
// same lines above it again.
TEST_F(WhosOnlineTest, ASecondListingWritesTheSameLines) {
  StartNode("3", "1", "2");
  std::filesystem::remove_all(dir.path() / "bbs" / "mwork");
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("listing " + std::to_string(round));
    for (const char key : std::string("/USER\r")) EXPECT_FALSE(node().ParticipantKey(key));
    EXPECT_EQ(WindowRow(1, 1), "Node 2 : Waiting for caller");
    EXPECT_EQ(WindowRow(1, 2), "Node 3 : Waiting for caller");
    EXPECT_EQ(node().Window(1).currentLine, 3);
  }
}

TEST_F(WhosOnlineTest, NoStatusFilesAtAll) {
  struct Case {
    std::string language;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"1", "Line 2 : Wartet auf Anrufer"},
      {"2", "Node 2 : Waiting for caller"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("language " + c.language);
    StartNode("2", "1", c.language);
    std::filesystem::remove_all(dir.path() / "bbs" / "mwork");
    node().ListWhosOnline();
    EXPECT_EQ(OwnLines(2), (std::vector<std::string>{c.line, "old 2"}));
    EXPECT_EQ(WindowRow(1, 1), c.line);
  }
}

// A status file that does not answer leaves the nodes unknown: they are not waiting for a caller.
// A bigger BBS, which has no line for a node without a file, says that files may be missing.
TEST_F(WhosOnlineTest, NodesNotReadWhileTheFilesDoNotAnswerAreSaidSo) {
  for (const std::string language : {"1", "2"}) {
    SCOPED_TRACE("language " + language);
    const bool german = language == "1";
    const std::string label = german ? "Line " : "Node ";
    {
      StartNode("3", "1", language);
      WriteStatus("whoson.3", StatusFile("ZED", 0));
      const support::StalledFile stalled((dir.path() / "bbs" / "mwork" / "whoson.2").string());
      ASSERT_TRUE(stalled.Made());
      node().ListWhosOnline();
      const std::string noAnswer =
          german ? " : Keine Antwort von den BBS-Dateien" : " : No answer from the BBS's files";
      EXPECT_EQ(OwnLines(1)[0], label + "2" + noAnswer);
      EXPECT_EQ(WindowRow(1, 1), label + "2" + noAnswer);
    }
    {
      ChatSetup setup;
      setup.nodeCount = "3";
      setup.language = language;
      setup.options = {"--bbs-node", "7"};
      StartNode(setup);
      WriteDatRecord(2, MakeRecord(1, "BOB BAKER", 1, "", "", 1));
      WriteBeat(2, "BOB BAKER", 12);
      virtualPc.machine.clock.AdvanceMs(meet::file::kBeatIntervalMs);
      EXPECT_FALSE(ExchangeTurn());
      const support::StalledFile stalled((dir.path() / "bbs" / "mwork" / "whoson.2").string());
      ASSERT_TRUE(stalled.Made());
      node().ListWhosOnline();
      const std::string inChat = german ? "Line 12 : BOB BAKER ═ Im Chat, Kanal 1. "
                                        : "Node 12 : BOB BAKER ═ In chat, channel 1. ";
      const std::string noAnswer = german
                                       ? "Die BBS-Dateien antworten nicht. Bitte später nochmal."
                                       : "The BBS's files do not answer. Please try again later.";
      EXPECT_EQ(OwnLines(3), (std::vector<std::string>{inChat, noAnswer, "old 3"}));
      EXPECT_EQ(WindowRow(1, 2), noAnswer);
      EXPECT_EQ(node().Window(1).currentLine, 3);
    }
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

// Three callers in the chat of a BBS of twelve nodes, each node on a machine of its own, no
// status files: the caller on BBS node 7 lists the two others as in the chat, by their BBS
// numbers, names and channels, as the caller's terminal shows it.
class ThreeCallersTest : public WhosOnlineTest {
 protected:
  struct OtherNode {
    support::VirtualPc pc;
    door::DoorSession session;
    chat::ChatNode node{session};
  };
  // A node started as the main flow starts it, on its own machine, in window `window` of three.
  void StartOther(OtherNode& other, int window, const CallerSetup& caller,
                  const std::string& bbsNode) {
    pc::SetCurrentMachine(&other.pc.machine);
    other.pc.machine.speaker.hostBell = false;
    const std::string drop = "drop" + std::to_string(window);
    std::filesystem::create_directories(dir.path() / drop);
    WriteDropFile(caller, drop);
    ChatSetup setup;
    setup.nodeCount = "3";
    setup.ownNode = std::to_string(window);
    setup.dropFileDir = dir.str() + "/" + drop;
    setup.options = {"--bbs-node", bbsNode};
    WriteConfig(setup, "node" + std::to_string(window) + ".cfg");
    ASSERT_FALSE(other.node.Start());
    ASSERT_FALSE(other.node.StartChatLoop());
  }
  // Keys typed on a node, a turn each, and turns until the keys are taken.
  static void TypeOn(OtherNode& other, const std::string& keys) {
    pc::SetCurrentMachine(&other.pc.machine);
    other.pc.machine.keyboard.PushText(keys);
    for (int turn = 0; turn < 1000 && other.pc.machine.keyboard.HasKey(); ++turn) {
      ASSERT_FALSE(other.node.ChatTurn());
    }
  }
  void OnFirst() { pc::SetCurrentMachine(&virtualPc.machine); }

  OtherNode bob;
  OtherNode carol;
};

TEST_F(ThreeCallersTest, SlashUserListsTheOthersInTheChatWithoutStatusFiles) {
  OnFirst();
  pc::MemoryLine& line = virtualPc.AttachMemoryLine(1);
  CallerSetup alice;
  alice.speed = 38400;
  WriteDropFile(alice);
  ChatSetup setup;
  setup.nodeCount = "3";
  setup.options = {"--bbs-node", "7"};
  ASSERT_FALSE(Start(setup));
  StartOther(bob, 2, CallerSetup{.name = "BOB BAKER", .alias = "BOB"}, "12");
  StartOther(carol, 3, CallerSetup{.name = "CAROL CARTER", .alias = "CAROL"}, "3");
  TypeOn(carol, "/C\r5");
  ASSERT_EQ(carol.node.Record(3).channel, 5);
  ASSERT_TRUE(std::filesystem::is_empty(dir.path() / "bbs" / "mwork"));

  OnFirst();
  line.Type("/USER\r");
  ASSERT_EQ(virtualPc.Run([&] {
    // A beat's time, so that the others' beats are read, and the caller's command.
    virtualPc.machine.clock.AdvanceMs(meet::file::kBeatIntervalMs);
    EXPECT_FALSE(ExchangeTurn());
    for (int turn = 0; turn < 5000 && node().Window(1).currentLine != 3; ++turn) {
      EXPECT_FALSE(node().ChatTurn());
    }
    SettleCaller();
  }),
            0);
  support::ScreenReader callerScreen;
  callerScreen.Feed(line.TakeSent());
  const auto callerRow = [&](int windowLine) {
    std::string text =
        pc::Cp437ToUtf8(callerScreen.Row(node().LineRow(1, windowLine)).substr(1, 78));
    return text.erase(text.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(callerRow(1), "Node 3 : CAROL CARTER ═ In chat, channel 5.");
  EXPECT_EQ(callerRow(2), "Node 12 : BOB BAKER ═ In chat, channel 1.");
  EXPECT_EQ(node().LineEditor().cursorRow, node().LineRow(1, 3));

  // Bob's listing, on his own screen, knows the two others the same way.
  pc::SetCurrentMachine(&bob.pc.machine);
  bob.pc.machine.clock.AdvanceMs(meet::file::kBeatIntervalMs);
  TypeOn(bob, "/U\r");
  const auto bobRow = [&](int windowLine) {
    std::string text = pc::Cp437ToUtf8(
        bob.pc.machine.console.RowText(bob.node.LineRow(2, windowLine)).substr(1, 78));
    return text.erase(text.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(bobRow(1), "Node 3 : CAROL CARTER ═ In chat, channel 5.");
  EXPECT_EQ(bobRow(2), "Node 7 : ALICE ARCHER ═ In chat, channel 1.");

  for (OtherNode* other : {&bob, &carol}) {
    pc::SetCurrentMachine(&other->pc.machine);
    other->node.CloseChatFile();
  }
  OnFirst();
}

}  // namespace
}  // namespace chat_test
