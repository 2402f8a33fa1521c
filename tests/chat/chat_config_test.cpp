// The chat configuration file, the main flow and the ways a run ends.

#include "chat/chat_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "chat/records.h"
#include "chat_fixture.h"
#include "door/door_state.h"
#include "pc/classic/system.h"
#include "pc/dos/program.h"
#include "pc/event_log.h"
#include "pc/scan_codes.h"

namespace chat_test {
namespace {

// The tests check the configuration at two levels: the reader alone, by comparing its fields after
// a written file, and the whole program, by looking at the screen, the log and the chat file after
// a run. A case changes a few lines of a valid setup, writes it and then reads or runs it.
// Command-line options are set separately and take effect when the configuration is read. Where a
// state lasts only during a run, such as the leave announcement, the idle hook reads the chat file
// while the program is working and notes what it saw.
class ChatConfigTest : public ChatFixture {};

struct ConfigCase {
  const char* name;
  // Changes the default setup, so a case names only the lines that matter to it. Unchanged lines
  // give two nodes, own node 1, language 2 and speed 1.
  std::function<void(ChatSetup&)> edit;
  std::int16_t nodeCount;
  std::int16_t ownNode;
  std::int16_t language;
  // Speed times 200: speed 10 gives 2000. A speed of 0 or less counts as 1, which is also why a
  // file whose speed line could not be read still gives 200.
  std::int16_t pollTurns;
  bool sysopInChat;
  std::string chatDir;  // "fixture": the fixture's chat directory
};

TEST_F(ChatConfigTest, ReadsTheLinesInOrder) {
  const std::vector<ConfigCase> cases = {
      {"plain", [](ChatSetup&) {}, 2, 1, 2, 200, false, "fixture"},
      {"blanks, signs and text after the number",
       [](ChatSetup& s) {
         // Leading blanks and a plus sign are accepted, and the number ends at the first blank or
         // tab, so "10\tfast" is speed 10.
         s.nodeCount = "  3";
         s.ownNode = "+2 second node";
         s.speed = "10\tfast";
       },
       3, 2, 2, 2000, false, "fixture"},
      {"speed 0 runs at speed 1", [](ChatSetup& s) { s.speed = "0"; }, 2, 1, 2, 200, false,
       "fixture"},
      {"negative speed runs at speed 1", [](ChatSetup& s) { s.speed = "-4"; }, 2, 1, 2, 200, false,
       "fixture"},
      {"sysop in chat from an upper-cased Y", [](ChatSetup& s) { s.sysopInChat = "yes"; }, 2, 1, 2,
       200, true, "fixture"},
      {"sysop in chat off for anything else", [](ChatSetup& s) { s.sysopInChat = "No"; }, 2, 1, 2,
       200, false, "fixture"},
      {"an empty integer line reads 0 and reading goes on",
       [](ChatSetup& s) {
         s.nodeCount = "";
         s.sysopInChat = "Y";
       },
       0, 1, 2, 200, true, "fixture"},
      {"text on an integer line: every later line empty or 0",
       [](ChatSetup& s) {
         s.nodeCount = "four";
         s.sysopInChat = "Y";
       },
       0, 0, 0, 200, false, ""},
      {"a number with letters glued to it is a read error",
       [](ChatSetup& s) {
         s.ownNode = "2x";
         s.sysopInChat = "Y";
       },
       2, 0, 0, 200, false, ""},
      {"a number beyond 16 bits is a read error",
       [](ChatSetup& s) {
         // The fields are signed 16-bit numbers with 32767 as the highest value. The chat
         // directory stands before the language in the file and so keeps its text.
         s.language = "70000";
         s.sysopInChat = "Y";
       },
       2, 1, 0, 200, false, "fixture"},
      {"line 14 must hold a number for line 15 to be read",
       [](ChatSetup& s) {
         s.line14 = "none";
         s.sysopInChat = "Y";
       },
       2, 1, 2, 200, false, "fixture"},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    ChatSetup setup;
    c.edit(setup);
    EXPECT_FALSE(node().ReadChatConfig(WriteConfig(setup)));
    EXPECT_EQ(node().ChatConfiguration().nodeCount, c.nodeCount);
    EXPECT_EQ(node().ChatConfiguration().ownNode, c.ownNode);
    EXPECT_EQ(node().ChatConfiguration().language, c.language);
    EXPECT_EQ(node().ChatConfiguration().pollTurns, c.pollTurns);
    EXPECT_EQ(node().ChatConfiguration().sysopInChat, c.sysopInChat);
    EXPECT_EQ(node().ChatConfiguration().chatDir, c.chatDir == "fixture" ? ChatDir() : c.chatDir);
  }
}

TEST_F(ChatConfigTest, TextsAreCutToTheirFieldsAndTheSysopsNameIsUpperCased) {
  ChatSetup setup;
  setup.sysopFirstName = "Ada";
  // The field holds 80 characters; the last 20 of these 100 are dropped without a stop.
  setup.bbsName = std::string(100, 'b');
  setup.useAlias = "n";
  EXPECT_FALSE(node().ReadChatConfig(WriteConfig(setup)));
  EXPECT_EQ(node().ChatConfiguration().sysopFirstName.str(), "Ada");
  // The upper-cased first name is a field of its own beside the name as written.
  EXPECT_EQ(node().ChatConfiguration().sysopFirstNameUpper.str(), "ADA");
  EXPECT_EQ(node().ChatConfiguration().sysopLastName.str(), "Sysop");
  EXPECT_EQ(node().ChatConfiguration().bbsName.str(), std::string(80, 'b'));
  EXPECT_EQ(node().ChatConfiguration().bbsDir, BbsDir());
  EXPECT_EQ(node().ChatConfiguration().dropFileDir, DropDir());
  EXPECT_EQ(node().ChatConfiguration().useAlias.str(), "n");
}

TEST_F(ChatConfigTest, TheCommandLineStandsInForLinesEightAndNine) {
  struct Case {
    const char* name;
    // An "@" stands for the path of the configuration file, which is known only once the file is
    // written. Without it the path goes right after the program name, before the options.
    std::vector<std::string> options;
    std::int16_t ownNode;
    std::string dropFileDir;  // "fixture": line 9 as written
    std::string line8 = "1";
    // Tells a wanted free window from a number that did not read, as both leave the own node at 0:
    // "auto" sets this flag, "autos" does not and also empties the lines after it.
    bool autoWindow = false;
  };
  const std::vector<Case> cases = {
      {"neither", {}, 1, "fixture"},
      {"--node", {"--node", "3"}, 3, "fixture"},
      {"--dropfile", {"--dropfile", "/srv/bbs/node2/door32.sys"}, 1, "/srv/bbs/node2/door32.sys"},
      {"both, before the path", {"--dropfile=/d", "--node=2", "@"}, 2, "/d"},
      // Refused by the join, where the caller can be told.
      {"a window beyond line 6", {"--node", "4"}, 4, "fixture"},
      // The lowest free window, which the join takes.
      {"--node auto", {"--node", "auto"}, 0, "fixture", "1", true},
      {"auto in line 8, a remark after it", {}, 0, "fixture", " AUTO  every node", true},
      {"--node over line 8's auto", {"--node", "2"}, 2, "fixture", "auto", false},
      {"--node auto over line 8's number", {"--node=auto"}, 0, "fixture", "3", true},
      // Any other word is a number that does not read: the lines after it read as empty.
      {"a word that is not auto", {}, 0, "", "autos", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    ChatSetup setup;
    setup.nodeCount = "3";
    setup.ownNode = c.line8;
    const std::string path = WriteConfig(setup);
    std::vector<std::string> commandLine = {"vostrel"};
    for (const std::string& option : c.options)
      commandLine.push_back(option == "@" ? path : option);
    if (std::find(c.options.begin(), c.options.end(), "@") == c.options.end())
      commandLine.insert(commandLine.begin() + 1, path);
    // Set anew for each case, since the reader looks at the command line in addition to the path
    // it is given; options of the case before would otherwise still apply.
    pc::SetCommandLine(commandLine);
    EXPECT_FALSE(node().ReadChatConfig(path));
    EXPECT_EQ(node().ChatConfiguration().ownNode, c.ownNode);
    EXPECT_EQ(node().ChatConfiguration().autoWindow, c.autoWindow);
    EXPECT_EQ(node().ChatConfiguration().dropFileDir,
              c.dropFileDir == "fixture" ? DropDir() : c.dropFileDir);
  }
}

TEST_F(ChatConfigTest, AMalformedOptionStopsTheStartWithItsLine) {
  // The configuration itself is valid, so the option is the only reason for the stop.
  pc::SetCommandLine({"vostrel", WriteConfig(ChatSetup{}), "--node", "x"});
  EXPECT_EQ(RunMain(), 0);
  EXPECT_NE(ScreenText().find("--node: expected auto or a window number (1 to 4), not 'x'"),
            std::string::npos)
      << ScreenText();
  EXPECT_EQ(ScreenText().find("Opening"), std::string::npos) << "no drop file is read";
}

TEST_F(ChatConfigTest, AMissingFileLeavesEveryFieldEmptyAndReachesTheDoorsReport) {
  // A missing file is no stop for the reader. It leaves the fields empty, and the message about
  // the file comes later in the full run.
  EXPECT_FALSE(node().ReadChatConfig(dir.str() + "/missing.cfg"));
  EXPECT_EQ(node().ChatConfiguration().nodeCount, 0);
  EXPECT_TRUE(node().ChatConfiguration().bbsName.empty());
  EXPECT_TRUE(node().ChatConfiguration().chatDir.empty());

  // Also with a window on the command line, which no line 6 can be checked against.
  pc::SetCommandLine({"vostrel", dir.str() + "/missing.cfg", "--node", "2"});
  EXPECT_EQ(RunMain(), 0);
  EXPECT_NE(ScreenText().find("Configuration file, " + dir.str() + "/missing.cfg, is missing!"),
            std::string::npos)
      << ScreenText();
  // The run ends before the chat file is created.
  EXPECT_FALSE(std::filesystem::exists(ChatDat()));
}

TEST_F(ChatConfigTest, SpeedAboveTenStopsBeforeAnythingElse) {
  ChatSetup setup;
  setup.speed = "11";
  WriteConfig(setup);
  EXPECT_EQ(RunMain(), 0);
  // A find from the end limited to position 0 matches only at the start of the row, so the blanks
  // after the message do not matter.
  EXPECT_EQ(Row(1).rfind("Invalid Speed. Choose a number between 1 and 10", 0), 0u) << ScreenText();
  EXPECT_EQ(ScreenText().find("TRIBBS"), std::string::npos) << "the door was started";
  EXPECT_EQ(ScreenText().find("Error : "), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(ChatDat()));
}

// Stops of the join step: a clear message on both sides and as the log's end reason, then the
// exit procedure, before the chat file is opened.
TEST_F(ChatConfigTest, NodeNumbersWithoutAPlaceOnTheScreenEndTheRunAsAStopInTheChat) {
  struct Case {
    std::string nodeCount, ownNode, sysopInChat, message;
  };
  const std::vector<Case> cases = {
      {"5", "1", "N", "Maximal 4 Nodes allowed"},
      {"1", "1", "N", "At least 2 Nodes needed"},
      {"0", "1", "N", "At least 2 Nodes needed"},
      {"4", "5", "N",
       "Window 5 is outside the chat's windows 1 to 4 (line 8 of the configuration)"},
      {"2", "0", "N",
       "Window 0 is outside the chat's windows 1 to 2 (line 8 of the configuration)"},
      {"3", "-1", "N",
       "Window -1 is outside the chat's windows 1 to 3 (line 8 of the configuration)"},
      {"3", "3", "Y",
       "window 3 is the sysop's when line 15 is Y: give this node a window from 1 to 2, or raise "
       "line 6 to 4"},
      {"2", "2", "Y",
       "window 2 is the sysop's when line 15 is Y: give this node a window from 1 to 1, or raise "
       "line 6 to 3"},
      {"4", "4", "Y",
       "window 4 is the sysop's when line 15 is Y: give this node a window from 1 to 3"},
  };
  const std::string logPath = dir.str() + "/vostrel.log";
  setenv("VOSTREL_LOG", logPath.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + " (" + c.nodeCount + ", " + c.ownNode + ")");
    Renew();
    // The log is emptied for each case so that an end line found below belongs to this run.
    dir.Write("vostrel.log", "");
    virtualPc.machine.eventLog = pc::EventLog{};
    virtualPc.machine.eventLog.enabled = true;
    ChatSetup setup;
    setup.nodeCount = c.nodeCount;
    setup.ownNode = c.ownNode;
    setup.sysopInChat = c.sysopInChat;
    WriteConfig(setup);
    EXPECT_EQ(RunMain(), 0);
    // Called by hand with the exit code expected from the run, before the log is read back for its
    // end line.
    virtualPc.machine.eventLog.RunEnd(0);
    // Rows one after the other, so that a message longer than a row reads whole.
    std::string screen;
    for (int row = 1; row <= 25; ++row) screen += Row(row);
    // The position is kept because the exit procedure's line must come after the message and not
    // before it.
    const std::size_t message = screen.find(c.message);
    ASSERT_NE(message, std::string::npos) << screen;
    // The local screen keeps the exit procedure's line; the log names the cause.
    EXPECT_NE(screen.find("Error : 0", message), std::string::npos) << screen;
    const std::string log = dir.Read("vostrel.log");
    EXPECT_NE(log.find(": end: " + c.message + " (exit code 0)\n"), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(ChatDat()));
  }
  unsetenv("VOSTREL_LOG");
}

TEST_F(ChatConfigTest, EndCommandLeavesThroughTheNormalPath) {
  ChatSetup setup;
  WriteConfig(setup);
  // Switch to channel 2 first: the leave keeps the channel in the record.
  bool announced = false;
  // The announcement exists only between the command and the clearing of the record, so it has to
  // be caught in the file during the run.
  virtualPc.OnIdle([&] {
    const chat::NodeRecord r = ReadDatRecord(1);
    if (r.active == 1 && r.slot1 == "ALICE ARCHER has left chat." && r.liveSlot == 1) {
      announced = true;
    }
  });
  // The slash after the 2 is no digit: it ends the channel answer, is held back, and becomes the
  // first character of "/END".
  EXPECT_EQ(RunChat("/c\r2/END\r"), 0);

  EXPECT_TRUE(announced);
  // The text has 32 characters, and 48 blanks fill the row to its 80 columns.
  EXPECT_EQ(Row(3), "Thank you for using Vostrel V2.0" + std::string(48, ' '));
  EXPECT_EQ(Row(5).rfind("Returning to Test BBS", 0), 0u) << ScreenText();
  EXPECT_EQ(ScreenText().find("Error : "), std::string::npos);
  const chat::NodeRecord r = ReadDatRecord(1);
  EXPECT_EQ(r.active, 0);
  // A left record is overwritten with blanks over the full field width, not with empty strings,
  // while the channel keeps its value.
  EXPECT_EQ(r.name.str(), std::string(30, ' '));
  EXPECT_EQ(r.slot1.str(), std::string(78, ' '));
  EXPECT_EQ(r.slot2.str(), std::string(78, ' '));
  EXPECT_EQ(r.channel, 2);
  EXPECT_EQ(r.liveSlot, 1);
}

// A run-time error inside the chat leaves the chat as any other stop does: the others see the
// leave announcement, the local screen shows the error number, the exit code is 0.
TEST_F(ChatConfigTest, RunTimeErrorsLeaveTheChatAndEndWithExitCodeZero) {
  struct Case {
    const char* name;
    bool fromKeyHandler;  // else thrown by the idle hook
    int errorNumber;
  };
  // The error number depends on the kind of exception: the handler's runtime_error shows as 204,
  // bad_alloc as 203.
  const std::vector<Case> cases = {
      {"a failure in an ALT-key handler", true, 204},
      {"out of memory in the middle of a turn", false, 203},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    WriteConfig(ChatSetup{});
    bool faulted = false;
    bool announced = false;
    virtualPc.OnIdle([&] {
      // This setting serves as the sign that the chat loop is running, so the fault does not hit
      // the start of the program.
      const bool inLoop = session().doorState.skipSameColor;
      if (inLoop && !faulted) {
        // Set before the fault, because the hook runs again while the chat is being left and would
        // otherwise throw a second time.
        faulted = true;
        if (c.fromKeyHandler) {
          // The handlers are indexed by letter from A, so X has index 23. The handler throws only
          // when the key pushed below is served.
          session().doorState.altKeyHandlers['X' - 'A'] = [] {
            throw std::runtime_error("handler failed");
          };
          virtualPc.machine.keyboard.PushExtended(pc::ScanCode::AltX);
        } else {
          // Leaves the hook at once, so the announcement can be seen only on a later idle turn,
          // while the program is leaving the chat.
          throw std::bad_alloc();
        }
      }
      const chat::NodeRecord r = ReadDatRecord(1);
      if (faulted && r.active == 1 && r.slot1 == "ALICE ARCHER has left chat.") announced = true;
    });
    EXPECT_EQ(RunMain(), 0);
    EXPECT_TRUE(faulted);
    EXPECT_TRUE(announced);
    const std::string screen = ScreenText();
    EXPECT_NE(screen.find("Error : " + std::to_string(c.errorNumber)), std::string::npos) << screen;
    // The exception must end as a stop of the chat with its own error line and not reach the
    // general run-time error message.
    EXPECT_EQ(screen.find("Runtime error"), std::string::npos) << screen;
    const chat::NodeRecord r = ReadDatRecord(1);
    EXPECT_EQ(r.active, 0);
    EXPECT_EQ(r.name.str(), std::string(30, ' '));
    // The hook refers to the flags of this pass, so it is removed before they go out of scope.
    virtualPc.OnIdle(nullptr);
  }
}

}  // namespace
}  // namespace chat_test
