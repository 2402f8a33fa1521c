// The command step: the filter, the dispatch in both languages, and the help.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/chat_config.h"
#include "chat/records.h"
#include "chat/chat_loop.h"
#include "chat/chat_screen.h"
#include "chat_fixture.h"

namespace chat_test {
namespace {

const std::string kUnrecognizedText = "Unrecognized command (try /HELP).";

// Two help texts side by side: the first padded to 38 characters.
std::string Pair(std::string first, const std::string& second) {
  // Resizing pads a short text and would cut one longer than 38 characters, so the second text
  // starts at the 39th character. The longest first text here, the /CHANNEL one, has 36.
  first.resize(38, ' ');
  return first + second;
}
const std::string kHelpLine1 = Pair("/HELP = This screen", "/PAGE = Page another user");
const std::string kGermanHelpLine1 = Pair("/HILFE = Dieser Screen", "/RUFE = Rufe User in Chat");

// What a command line led to, told by what the own window shows afterwards.
enum class Outcome { kUnrecognized, kHelp, kLeave, kPageSysop, kNothing, kChannel, kUsers, kPage };

class CommandsTest : public ChatFixture {
 protected:
  // Types a command line; the answer keys wait for the dialogue the command may start. The
  // stop of the turn, Leave for a leave command.
  chat::MaybeStop Command(const std::string& line, const std::string& answer) {
    // Typing the command must not stop the node by itself. A stop can then come from the turn that
    // takes Enter, which is the one handed back to the test.
    EXPECT_FALSE(Type(line));
    // Enter and the answer are queued together before the turn runs. The dialogue opens inside
    // that same turn, so its keys must already be waiting by then.
    virtualPc.machine.keyboard.PushKey('\r');
    virtualPc.machine.keyboard.PushText(answer);
    return node().ChatTurn();
  }
};

TEST_F(CommandsTest, CommandsAreFilteredAndDispatchedInBothLanguages) {
  struct Case {
    std::string typed;
    // The defaults below stand for an English node with the sysop away and the first name Ada, so
    // a case names only what differs.
    Outcome outcome;
    std::string language = "2";
    bool sysopAvailable = false;
    std::string sysopFirstName = "Ada";
  };
  // Words of both languages work under either setting. /S and /SYSOP are known only while the
  // sysop is available, but the sysop's first name pages in any letter case, also when away and
  // with more words after it. /Q gets an answer, while /HELPME and /chat get none.
  const std::vector<Case> cases = {
      {"/help", Outcome::kHelp},
      {"/H", Outcome::kHelp},
      {"/hilfe", Outcome::kHelp},
      {"/HELP", Outcome::kHelp, "1"},
      {"/Q", Outcome::kUnrecognized},
      {"/q", Outcome::kUnrecognized, "1"},
      {"/", Outcome::kUnrecognized},
      {"/S", Outcome::kUnrecognized},
      {"/sysop", Outcome::kUnrecognized},
      {"/s", Outcome::kPageSysop, "2", true},
      {"/SYSOP", Outcome::kPageSysop, "1", true},
      {"/ada", Outcome::kPageSysop},
      {"/aDA please come", Outcome::kPageSysop},
      {"/ADA", Outcome::kPageSysop, "2", true},
      {"/", Outcome::kUnrecognized, "2", false, ""},
      {"/Q", Outcome::kUnrecognized, "2", false, ""},
      {"/HELPME", Outcome::kNothing},
      {"/chat", Outcome::kNothing},
      {"/end", Outcome::kLeave},
      {"/ENDE", Outcome::kLeave},
      {"/e", Outcome::kLeave, "1"},
      {"/c", Outcome::kChannel},
      {"/KANAL", Outcome::kChannel},
      {"/u", Outcome::kUsers},
      {"/user", Outcome::kUsers, "1"},
      {"/p", Outcome::kPage},
      {"/RUFE", Outcome::kPage},
      {"/r", Outcome::kPage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed + " (language " + c.language + ", sysop " +
                 (c.sysopAvailable ? "available" : "away") + ", name '" + c.sysopFirstName + "')");
    Renew();
    // The record file is deleted so that records written by the previous case cannot influence
    // this one.
    std::filesystem::remove(ChatDat());
    WriteNodeDat(c.sysopAvailable ? 1 : 0);
    ChatSetup setup;
    setup.language = c.language;
    // The sysop option is on in all cases, so an unrecognized /S comes from the sysop being away
    // and not from this setting.
    setup.sysopInChat = "Y";
    // With three nodes, the answer 9 given to the page dialogue is out of range and ends it with
    // the node number message.
    setup.nodeCount = "3";
    setup.sysopFirstName = c.sysopFirstName;
    Start(setup);
    const bool german = c.language == "1";
    // The dialogues get an answer that ends them at once.
    const std::string answer = c.outcome == Outcome::kPageSysop ? "n"
                               : c.outcome == Outcome::kChannel ? "\r"
                               : c.outcome == Outcome::kPage    ? "9"
                                                                : "";
    // The returned stop is not looked at here; the leave flag below tells a leave command from the
    // rest. An "n" declines the sysop question, and a bare Enter at the channel prompt counts as
    // channel 0, which is refused.
    Command(c.typed, answer);

    EXPECT_EQ(node().LineEditor().leaveRequested, c.outcome == Outcome::kLeave);
    // The typed text is dropped from the editor whatever the outcome, even where it stays visible
    // on the screen.
    EXPECT_TRUE(node().LineEditor().inputLine.empty());
    switch (c.outcome) {
      case Outcome::kUnrecognized:
        EXPECT_EQ(WindowRow(1, 2),
                  german ? "Unbekannter Befehl (versuchs mal mit /Hilfe)." : kUnrecognizedText);
        EXPECT_EQ(node().Window(1).currentLine, 3);
        EXPECT_EQ(node().LineEditor().cursorRow, node().LineRow(1, 3));
        EXPECT_EQ(node().LineEditor().cursorColumn, 2);
        break;
      // Help starts at the top of the window, over what stood there. One row is enough to
      // recognize it; the test of the full help checks the others.
      case Outcome::kHelp:
        EXPECT_EQ(WindowRow(1, 1), german ? kGermanHelpLine1 : kHelpLine1);
        break;
      case Outcome::kPageSysop:
        EXPECT_EQ(WindowRow(1, 2), german ? "Bist du sicher das du den Sysop stören möchtest ??"
                                          : "Are you shure to page the sysop ??");
        break;
      case Outcome::kNothing:
      case Outcome::kLeave:
        // The command stays on the screen and the cursor stays behind it. Text starts in column 2,
        // so the seven characters of /HELPME leave the cursor in column 9.
        EXPECT_EQ(WindowRow(1, 2), c.typed);
        EXPECT_EQ(node().Window(1).currentLine, 2);
        EXPECT_EQ(node().LineEditor().cursorColumn, static_cast<int>(2 + c.typed.size()));
        break;
      case Outcome::kChannel:
        EXPECT_EQ(WindowRow(1, 3), "Invalid channel : 0");
        break;
      case Outcome::kUsers:
        EXPECT_EQ(WindowRow(1, 1),
                  german ? "Line 2 : Wartet auf Anrufer" : "Node 2 : Waiting for caller");
        break;
      case Outcome::kPage:
        EXPECT_EQ(WindowRow(1, 2), "Incorrect Node number !");
        break;
    }
    // A command line never reaches the others.
    EXPECT_EQ(ReadDatRecord(1).slot1.str(),
              german ? "ALICE ARCHER betritt den Chat" : "ALICE ARCHER enters chat");
  }
}

TEST_F(CommandsTest, AnUnrecognizedCommandOnTheLastLineScrollsTheWindow) {
  Start();
  Type("\r\r\r\r\r\r");
  ASSERT_EQ(node().Window(1).currentLine, 8);
  EXPECT_FALSE(Command("/Q", ""));
  EXPECT_EQ(WindowRow(1, 7), kUnrecognizedText);
  EXPECT_EQ(WindowRow(1, 8), "");
  EXPECT_EQ(node().Window(1).currentLine, 8);
  EXPECT_EQ(node().LineEditor().cursorRow, node().LineRow(1, 8));
  EXPECT_EQ(node().LineEditor().cursorColumn, 2);
}

TEST_F(CommandsTest, TheHelpFillsTheOwnWindowAndTypingGoesOnBelowIt) {
  struct Case {
    std::string language, sysopInChat;
    std::vector<std::string> lines;
  };
  // Without the sysop option the /SYSOP entry is missing and /CHANNEL stands alone on the third
  // row.
  const std::vector<Case> cases = {
      {"2",
       "N",
       {kHelpLine1, Pair("/END = Leave chat", "/USER = Whos online"),
        "/CHANNEL = Switch to private channel"}},
      {"2",
       "Y",
       {kHelpLine1, Pair("/END = Leave chat", "/USER = Whos online"),
        Pair("/CHANNEL = Switch to private channel", "/SYSOP = Page Sysop")}},
      {"1",
       "Y",
       {kGermanHelpLine1, Pair("/ENDE = Chat verlassen", "/USER = Wer ist Online"),
        Pair("/KANAL = In privaten Kanal wechseln", "/SYSOP = Rufe Sysop")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language + " " + c.sysopInChat);
    Renew();
    std::filesystem::remove(ChatDat());
    ChatSetup setup;
    // Four nodes leave four lines to a window, so three rows of help and one line for typing fill
    // it exactly.
    setup.nodeCount = "4";
    // The own window is the second one here, which shows that the help follows the node's number
    // and is not tied to window 1.
    setup.ownNode = "2";
    setup.language = c.language;
    setup.sysopInChat = c.sysopInChat;
    Start(setup);
    // A finished line is put where the second help row will go, so the checks also prove that the
    // help replaces older text.
    Type("text on line 2\r");
    EXPECT_FALSE(Command("/h", ""));
    for (int line = 1; line <= 3; ++line) {
      EXPECT_EQ(WindowRow(2, line), c.lines[static_cast<std::size_t>(line - 1)]) << line;
    }
    // The stored row is two cells of 38, so the second text is padded too. The comparison above
    // cannot show this, because WindowRow gives the row without its trailing blanks.
    EXPECT_EQ(node().Window(2).lines[1].size(), 76u);
    EXPECT_EQ(node().Window(2).lines[4].str(), std::string(67, ' '));
    EXPECT_EQ(WindowRow(2, 4), "");
    EXPECT_EQ(node().Window(2).currentLine, 4);
    EXPECT_EQ(node().LineEditor().cursorRow, node().LineRow(2, 4));
    // The typed text must replace those blanks from the start of the line, not follow them.
    Type("next");
    EXPECT_EQ(WindowRow(2, 4), "next");
  }
}

// The layout of the help from a table of any length: the texts in the order of their places,
// two to a row; an odd one out has a row of its own.
TEST(HelpRowsTest, TextsFillTwoColumnsInTheOrderOfTheirPlaces) {
  // The entries are out of order on purpose: the number decides the place, not the position in the
  // table. Places 1 and 2 share the first row, and 7 has no partner.
  const std::vector<std::pair<int, std::string>> seven = {
      {3, "/END = Leave chat"},
      {7, "/SEVENTH = A command more"},
      {1, "/HELP = This screen"},
      {4, "/USER = Whos online"},
      {2, "/PAGE = Page another user"},
      {6, "/SYSOP = Page Sysop"},
      {5, "/CHANNEL = Switch to private channel"}};
  const auto cell = [](std::string text) {
    // Unlike Pair, this pads the right-hand text as well, so full rows are 76 characters long and
    // the row with the single text is 38.
    text.resize(38, ' ');
    return text;
  };
  EXPECT_EQ(chat::HelpRows(seven),
            (std::vector<std::string>{
                cell("/HELP = This screen") + cell("/PAGE = Page another user"),
                cell("/END = Leave chat") + cell("/USER = Whos online"),
                cell("/CHANNEL = Switch to private channel") + cell("/SYSOP = Page Sysop"),
                cell("/SEVENTH = A command more")}));
  // An empty table gives no rows at all, not one blank row.
  EXPECT_EQ(chat::HelpRows({}), std::vector<std::string>{});
}

}  // namespace
}  // namespace chat_test
