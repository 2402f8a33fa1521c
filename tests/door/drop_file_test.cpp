/*
 * Checks how a caller's data gets from TRIBBS.SYS into the session's door state, and how the local
 * login fills the same fields from the keyboard. Most tests build a file from a few given lines,
 * write it to a temporary directory, run ReadDropFile on it and compare the state. The number
 * parser and the name splitter are also tested directly, without a file. The session lives through
 * a whole test, so loops over cases must reset it before each pass.
 */
#include "door/drop_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../terminal/door_fixture.h"
#include "pc/classic/system.h"

namespace {

using door_test::DoorFixture;

// A TRIBBS.SYS of 20 lines; lines not given are "x".
std::string Tribbs(const std::vector<std::pair<int, std::string>>& lines,
                   std::string_view lineEnd = "\r\n") {
  std::vector<std::string> all(20, "x");
  // Numbers run from 1 to 20; the subscript is unchecked, so others would write outside the
  // vector.
  for (const auto& [number, text] : lines) all[number - 1] = text;
  std::string file;
  for (const std::string& l : all) file += l + std::string(lineEnd);
  return file;
}

class DropFileTest : public DoorFixture {
 protected:
  // Tests that do not loop rely on this and need no Reset. A limit above 999 minutes is cut to it.
  DropFileTest() { session.doorState.maxTimeMinutes = 999; }

  // Reads the drop file from the temporary directory; gives the exit code.
  int ReadTribbs(std::string_view content, std::string_view fileName = "TRIBBS.SYS") {
    dir.Write(fileName, content);
    // The returned stop is dropped, and a refusal gives exit code 0 as well, so callers must check
    // the state. The test for the missing file calls ReadDropFile itself to keep the stop.
    return Run([&] { (void)session.ReadDropFile(door::kDropFileTribbs, dir.str()); });
  }
  // This clears the state only, not the screen or the directory. A test that checks rows in a loop
  // must also clear the screen, as LocalLogin does.
  void Reset() {
    session.doorState = {};
    session.doorState.maxTimeMinutes = 999;
  }
  support::TempDir dir;
};

TEST_F(DropFileTest, FullFile) {
  const std::string file = Tribbs({{1, "7"},
                                   {2, "John Smith"},
                                   {7, "45"},
                                   {12, "2"},
                                   {13, "19200"},
                                   {14, "38400"},
                                   {19, "Johnny B"},
                                   {20, "ignored"}});
  ASSERT_EQ(ReadTribbs(file), 0);
  const door::DoorState& s = session.doorState;
  EXPECT_EQ(s.userFirstName.str(), "JOHN");
  EXPECT_EQ(s.userLastName.str(), "SMITH");
  EXPECT_EQ(s.userAlias.str(), "Johnny B");
  EXPECT_EQ(s.timeLimitMinutes, 45);
  EXPECT_EQ(s.comPort, 2);
  EXPECT_EQ(s.baudRate, 19200);
  EXPECT_EQ(s.portSpeed, 38400);
  EXPECT_FALSE(s.localMode);
  EXPECT_EQ(s.nodeNumber, 1);
  EXPECT_EQ(s.dropFileDir, dir.str());
  EXPECT_EQ(ConsoleLine(1), "Opening \"TRIBBS.SYS\".");
}

TEST_F(DropFileTest, FileThatEndsEarly) {
  // Old values are put in first, so the test shows that lines missing from the file overwrite them
  // with empty or 0 and do not leave them standing.
  session.doorState.userAlias = "old";
  session.doorState.comPort = 3;
  session.doorState.baudRate = 2400;
  ASSERT_EQ(ReadTribbs("1\r\nJane Doe\r\nx\r\n"), 0);
  const door::DoorState& s = session.doorState;
  EXPECT_EQ(s.userFirstName.str(), "JANE");
  EXPECT_EQ(s.userLastName.str(), "DOE");
  EXPECT_EQ(s.userAlias.str(), "");
  EXPECT_EQ(s.timeLimitMinutes, 0);
  EXPECT_EQ(s.comPort, 0);
  EXPECT_EQ(s.baudRate, 0);
  EXPECT_EQ(s.portSpeed, 0);
  // The missing speed line counts as 0, and speed 0 makes the run local.
  EXPECT_TRUE(s.localMode);
}

TEST(ParseDoorNumberTest, NumberRule) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  // Leading blanks, one sign and a $ for hexadecimal are accepted: $1F is 1 * 16 + 15 = 31. Other
  // text gives 0, so the result alone cannot tell a bad number from a real 0. Hexadecimal may fill
  // all 32 bits, so $FFFFFFFF is -1, while decimal 2147483648 is already too large and gives 0.
  const std::vector<Case> cases = {
      {"42", 42},
      {"   42", 42},
      {"+7", 7},
      {"-12", -12},
      {"$1F", 31},
      {"$ff", 255},
      {"-$10", -16},
      {"0", 0},
      {"42 ", 0},  // a trailing blank spoils the number
      {"", 0},
      {"   ", 0},
      {"+", 0},
      {"$", 0},
      {"4a", 0},
      {"x1", 0},
      {"1.5", 0},
      {"\t5", 0},
      {"70000", 70000},
      {"2147483647", 2147483647},
      {"2147483648", 0},  // beyond 32 bits
      {"-2147483648", INT32_MIN},
      {"99999999999999999999", 0},
      {"$FFFFFFFF", -1},
      {"$100000000", 0},
  };
  for (const Case c : cases) {
    EXPECT_EQ(door::ParseDoorNumber(c.text), c.value) << "'" << c.text << "'";
  }
}

TEST_F(DropFileTest, NumbersInTheWidthOfTheirFields) {
  struct Case {
    const char* name;
    std::string minutes, port, baud, speed;
    std::int16_t timeLimit;
    std::uint8_t comPort;
    std::uint16_t baudRate, portSpeed;
    std::uint32_t lineSpeed;  // the port's speed whole: line 14's, else line 13's
    bool local;
  };
  const std::vector<Case> cases = {
      {"ordinary", "60", "1", "2400", "0", 60, 1, 2400, 2400, 2400, false},
      {"speed 0 makes the run local", "60", "1", "0", "9600", 60, 1, 0, 9600, 9600, true},
      {"port 0 with a speed is not local", "60", "0", "2400", "0", 60, 0, 2400, 2400, 2400, false},
      {"speed with a trailing blank is 0", "60", "1", "2400 ", "0", 60, 1, 0, 0, 0, true},
      {"speed above 65535 keeps its low 16 bits", "60", "1", "70000", "0", 60, 1, 4464, 4464, 70000,
       false},
      {"115200 keeps its low 16 bits, whole beside them", "60", "1", "115200", "115200", 60, 1,
       49664, 49664, 115200, false},
      {"speed of exactly 65536 is 0", "60", "1", "65536", "0", 60, 1, 0, 0, 65536, true},
      {"port above 255 keeps its low 8 bits", "60", "258", "2400", "0", 60, 2, 2400, 2400, 2400,
       false},
      {"1500 minutes cut to 999", "1500", "1", "2400", "0", 999, 1, 2400, 2400, 2400, false},
      {"a negative limit stays", "-5", "1", "2400", "0", -5, 1, 2400, 2400, 2400, false},
      {"hexadecimal", "$3C", "$1", "$960", "$2580", 60, 1, 2400, 9600, 9600, false},
      {"leading blanks and sign", "  +30", " 1", " 2400", "0", 30, 1, 2400, 2400, 2400, false},
      {"damaged minutes", "sixty", "1", "2400", "0", 0, 1, 2400, 2400, 2400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Each pass writes the same TRIBBS.SYS anew; lines not given here, among them the name, are
    // "x".
    ASSERT_EQ(ReadTribbs(Tribbs({{7, c.minutes}, {12, c.port}, {13, c.baud}, {14, c.speed}})), 0);
    const door::DoorState& s = session.doorState;
    EXPECT_EQ(s.timeLimitMinutes, c.timeLimit);
    EXPECT_EQ(s.comPort, c.comPort);
    EXPECT_EQ(s.baudRate, c.baudRate);
    EXPECT_EQ(s.portSpeed, c.portSpeed);
    EXPECT_EQ(s.lineSpeed, c.lineSpeed);
    EXPECT_EQ(s.localMode, c.local);
  }
}

TEST_F(DropFileTest, LineEnds) {
  struct Case {
    const char* name;
    std::string file;
    const char* alias;
    std::int16_t minutes;
  };
  const std::vector<Case> cases = {
      {"CR LF", Tribbs({{2, "Ann Lee"}, {7, "30"}, {19, "al"}}, "\r\n"), "al", 30},
      {"CR alone", Tribbs({{2, "Ann Lee"}, {7, "30"}, {19, "al"}}, "\r"), "al", 30},
      {"Ctrl-Z ends the file", "1\r\nAnn Lee\r\n3\r\n4\r\n5\r\n6\r\n30\x1a\r\n8\r\n", "", 30},
      {"LF alone", Tribbs({{2, "Ann Lee"}, {7, "30"}, {19, "al"}}, "\n"), "al", 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ASSERT_EQ(ReadTribbs(c.file), 0);
    EXPECT_EQ(session.doorState.userAlias.str(), c.alias);
    EXPECT_EQ(session.doorState.timeLimitMinutes, c.minutes);
  }
  // This runs after the loop and so sees only the state of the last case, LF alone.
  EXPECT_EQ(session.doorState.userFirstName.str(), "ANN");
}

TEST_F(DropFileTest, LongNameAndAliasAreCut) {
  // The name is 35 letters, a blank and b. The first name is cut to 30 characters without touching
  // the last name, and the alias is cut to 255.
  const std::string first(35, 'a');
  const std::string alias(300, 'q');
  ASSERT_EQ(ReadTribbs(Tribbs({{2, first + " b"}, {19, alias}})), 0);
  EXPECT_EQ(session.doorState.userFirstName.str(), std::string(30, 'A'));
  EXPECT_EQ(session.doorState.userLastName.str(), "B");
  EXPECT_EQ(session.doorState.userAlias.str(), std::string(255, 'q'));
}

TEST_F(DropFileTest, FoundWhateverTheCaseOfTheFileName) {
  struct Case {
    const char* onDisk;
    bool trailingSeparator;
  };
  for (const Case c : {Case{"TRIBBS.SYS", false}, Case{"tribbs.sys", false},
                       Case{"Tribbs.Sys", false}, Case{"tribbs.SYS", true}}) {
    SCOPED_TRACE(c.onDisk);
    // A directory for each spelling keeps just one candidate in it, so an earlier pass's file
    // cannot be the one found.
    support::TempDir here;
    here.Write(c.onDisk, Tribbs({{2, "Case Test"}, {13, "2400"}}));
    Reset();
    const std::string dirName = here.str() + (c.trailingSeparator ? "/" : "");
    ASSERT_EQ(Run([&] { (void)session.ReadDropFile(door::kDropFileTribbs, dirName); }), 0);
    EXPECT_EQ(session.doorState.userFirstName.str(), "CASE");
    EXPECT_EQ(session.doorState.baudRate, 2400);
  }
}

TEST_F(DropFileTest, MissingFileIsReportedWithBellsAndAPause) {
  // The start is taken inside Run, right before the read, so that only the time of the read itself
  // is measured.
  std::uint64_t startMs = 0;
  std::optional<door::Stop> stop;
  const int code = Run([&] {
    startMs = vm.machine.clock.NowMs();
    stop = session.ReadDropFile(door::kDropFileTribbs, dir.str());
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(stop) << "the start ends with a stop";
  EXPECT_EQ(stop->reason, door::StopReason::Refused);
  EXPECT_EQ(ConsoleLine(1), "Opening \"TRIBBS.SYS\".");
  EXPECT_EQ(ConsoleLine(2), "ERROR: Cannot load TRIBBS.SYS");
  EXPECT_EQ(Beeps(), 4);
  // The bells and the pause together must take exactly 2000 ms on the machine's clock.
  EXPECT_EQ(vm.machine.clock.NowMs() - startMs, 2000u);
}

TEST(SplitNameTest, FirstWordAndTheRestWithoutBlanks) {
  struct Case {
    const char* full;
    const char* first;
    const char* last;
  };
  // The split is at the first blank, and the rest loses its blanks: MARY ANN LEE gives ANNLEE, and
  // a leading blank leaves the first name empty. The last case upper-cases code page 437 letters;
  // its literals are broken after the escapes because a following b or B would be read as another
  // hex digit.
  const std::vector<Case> cases = {
      {"JOHN SMITH", "JOHN", "SMITH"},
      {"MARY ANN LEE", "MARY", "ANNLEE"},
      {" JOHN SMITH", "", "JOHNSMITH"},
      {"john smith", "JOHN", "SMITH"},
      {"JOHN", "JOHN", ""},
      {"JOHN  SMITH ", "JOHN", "SMITH"},
      {"", "", ""},
      {"\x84rger \x81"
       "ber",
       "\x8E"
       "RGER",
       "\x9A"
       "BER"},
  };
  door::DoorSession session;
  for (const Case c : cases) {
    SCOPED_TRACE(c.full);
    session.doorState = {};
    // With a one-word name such as JOHN the last name must be emptied, not left as it was.
    session.doorState.userLastName = "stale";
    session.SplitName(c.full);
    EXPECT_EQ(session.doorState.userFirstName.str(), c.first);
    EXPECT_EQ(session.doorState.userLastName.str(), c.last);
  }
}

TEST_F(DropFileTest, LocalLogin) {
  struct Case {
    const char* name;
    std::string argument1;
    std::string typed;
    std::string first, last;
    std::uint8_t node;
    bool asksLastName;
  };
  // A last name typed at its own prompt keeps its blanks (DE LA CRUZ), unlike one split from a
  // full name. Argument 1 sets the node only if it is a number above 0, and the low 8 bits are
  // kept: 258 - 256 = 2.
  const std::vector<Case> cases = {
      {"empty answer is the sysop", "node.cfg", "\r", "HANS", "MEIER", 1, false},
      {"two words", "node.cfg", "john smith\r", "JOHN", "SMITH", 1, false},
      {"one word asks for the last name", "node.cfg", "Maria\rde la Cruz\r", "MARIA", "DE LA CRUZ",
       1, true},
      {"one word and no last name", "node.cfg", "Cher\r\r", "CHER", "", 1, true},
      {"node from argument 1", "3", "\r", "HANS", "MEIER", 3, false},
      {"node 0 stays 1", "0", "\r", "HANS", "MEIER", 1, false},
      {"negative node ignored", "-4", "\r", "HANS", "MEIER", 1, false},
      {"node keeps its low 8 bits", "258", "\r", "HANS", "MEIER", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    session.doorState.sysopFirstName = "Hans";
    session.doorState.sysopLastName = "Meier";
    // A value other than 120 shows that the login sets the limit itself.
    session.doorState.timeLimitMinutes = 5;
    pc::SetCommandLine({"vostrel", c.argument1});
    // Reset leaves the screen alone; setting the text mode gives an empty one, so that the prompts
    // stand at the rows checked below.
    vm.machine.console.TextMode(pc::kColorTextMode);
    // All keys are queued before the run, since nobody can type while the prompts wait.
    vm.machine.keyboard.PushText(c.typed);
    ASSERT_EQ(Run([&] { (void)session.ReadDropFile(door::kDropFileLocalLogin, "C:\\BBS"); }), 0);
    const door::DoorState& s = session.doorState;
    EXPECT_EQ(s.userFirstName.str(), c.first);
    EXPECT_EQ(s.userLastName.str(), c.last);
    EXPECT_EQ(s.nodeNumber, c.node);
    EXPECT_EQ(s.timeLimitMinutes, 120);
    EXPECT_TRUE(s.localMode);
    EXPECT_EQ(s.dropFileDir, "C:\\BBS");
    EXPECT_EQ(ConsoleLine(1), "Please enter your name.");
    // Comparing both sides checks two things: the second prompt appears when it is due and stays
    // away when it is not.
    EXPECT_EQ(ConsoleLine(3) == "Please enter your last name:", c.asksLastName);
    if (c.asksLastName) {
      EXPECT_EQ(ConsoleRow(4)[0], '>');
    }
    // An unread key would mean that a prompt was skipped. In "Cher\r\r" the second Enter is the
    // empty answer to the last-name prompt.
    EXPECT_FALSE(vm.machine.keyboard.HasKey());
  }
}

}  // namespace
