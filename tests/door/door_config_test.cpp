
/*
 * Checks how a door session reads its configuration file and how it reports one it cannot open. A
 * test writes a file into a temporary directory, sets the emulated command line, calls
 * ReadDoorConfig inside Run, and then looks at the session's state or the local screen. The path
 * to read is passed as an argument, while switches and options come from the command line, so the
 * command line has to be set before the read. The session outlives a single table row, so values
 * from one row are still there for the next unless the test resets them.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../terminal/door_fixture.h"
#include "pc/classic/crt.h"
#include "pc/classic/system.h"
#include "support/file_permissions.h"

namespace {

using door_test::DoorFixture;

class DoorConfigTest : public DoorFixture {
 protected:
  // Uses one fixed name, so the rows of a table share a path and differ only in content.
  std::string WriteConfig(std::string_view content) {
    return dir.Write("node1.cfg", content).string();
  }
  support::TempDir dir;
};

// The rows show that a switch is a slash and one letter in either case, with anything after the
// letter ignored: "/LOCAL" acts as /L. A bare "/", a dash, or a slash further inside an argument
// sets nothing.
TEST_F(DoorConfigTest, SwitchesOnTheCommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    bool localLogin;
    bool fossil;
  };
  const std::vector<Case> cases = {
      {{"node1.cfg"}, false, false},
      {{"node1.cfg", "/l"}, true, false},
      {{"node1.cfg", "/L"}, true, false},
      {{"node1.cfg", "/LOCAL"}, true, false},
      {{"node1.cfg", "/F"}, false, true},
      {{"node1.cfg", "/f"}, false, true},
      {{"node1.cfg", "/L", "/F"}, true, true},
      {{"/Fnode1.cfg"}, false, true},  // the configuration path itself
      {{"node1.cfg", "/"}, false, false},
      {{"node1.cfg", "/X", "L", "-L", "x/F"}, false, false},
      // The options' values are no switches; the configuration path after them still is one.
      {{"node1.cfg", "--dropfile", "/Fido/node2", "--node", "2"}, false, false},
      {{"--dropfile=/Local/node2", "node1.cfg"}, false, false},
      {{"--node", "2", "/Fnode1.cfg", "/l"}, true, true},
  };
  // One file serves all rows, since only the command line varies. The "node1.cfg" in the rows is
  // never opened; it is there to be scanned for switches.
  const std::string path = WriteConfig("Hans\r\nMeier\r\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back());
    // Clears what the row before left, then sets the FOSSIL flag on purpose. A row that expects
    // false passes only if the reader writes the flag even when no /F is given.
    session.doorState = {};
    session.doorState.useFossil = true;  // the reader fixes it
    // The first element is the program's name, as in argv; the real arguments follow it.
    std::vector<std::string> commandLine = {"vostrel"};
    commandLine.insert(commandLine.end(), c.arguments.begin(), c.arguments.end());
    pc::SetCommandLine(commandLine);
    ASSERT_EQ(Run([&] { (void)session.ReadDoorConfig(path); }), 0);
    const door::DoorState& s = session.doorState;
    // Without /L the drop file type is left at TRIBBS; the start can still pick another type
    // later.
    EXPECT_EQ(s.dropFileType, c.localLogin ? door::kDropFileLocalLogin : door::kDropFileTribbs);
    EXPECT_EQ(s.useFossil, c.fossil);
    // The status line colours and the time limit hold whatever switches are given.
    EXPECT_EQ(s.statusFore, 0);
    EXPECT_EQ(s.statusBack, 7);
    EXPECT_EQ(s.maxTimeMinutes, 999);
  }
}

// CR, LF and CR LF each end a line, also when mixed in one file, and a CR LF pair counts once:
// otherwise "Hans\r\nMeier" would give an empty last name.
TEST_F(DoorConfigTest, SysopNameFromTheFirstTwoLines) {
  struct Case {
    const char* name;
    std::string content;
    std::string first, last;
  };
  // Forty characters, so a cut to 30 ends at "0123". The ten left over must be dropped with their
  // line; if they ran on, the last name would come out as "456789abcd".
  const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  const std::vector<Case> cases = {
      {"two lines", "Hans\r\nMeier\r\nBBS\r\n", "Hans", "Meier"},
      {"carriage returns only", "Hans\rMeier\r", "Hans", "Meier"},
      {"line feeds only", "Hans\nMeier\n", "Hans", "Meier"},
      {"mixed line ends", "Hans\nMeier\r\nBBS\r", "Hans", "Meier"},
      {"one line", "Hans\r\n", "Hans", ""},
      {"empty file", "", "", ""},
      {"long lines cut to 30", forty + "\r\n" + forty + "\r\n", forty.substr(0, 30),
       forty.substr(0, 30)},
      {"Ctrl-Z ends the file", "Hans\r\n\x1aMeier\r\n", "Hans", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = WriteConfig(c.content);
    // The state is not reset between rows, so an expected empty last name also proves that the
    // reader overwrites the "Meier" read before it.
    ASSERT_EQ(Run([&] { (void)session.ReadDoorConfig(path); }), 0);
    EXPECT_EQ(session.doorState.sysopFirstName.str(), c.first);
    EXPECT_EQ(session.doorState.sysopLastName.str(), c.last);
  }
}

TEST_F(DoorConfigTest, NodeNumberFromLineEight) {
  struct Case {
    const char* name;
    std::string line8;
    const char* lineEnd;
    std::uint8_t node;
    std::vector<std::string> options = {};
  };
  const std::vector<Case> cases = {
      {"--node in place of line 8", "3", "\n", 2, {"--node", "2"}},
      {"--node where line 8 holds none", "", "\n", 4, {"--node=4"}},
      {"CR LF", "3", "\r\n", 3},
      {"LF", "2", "\n", 2},
      {"CR", "4", "\r", 4},
      {"blanks and a comment", "  2 second", "\n", 2},
      {"no number", "two", "\n", 0},
      {"zero", "0", "\n", 0},
      {"beyond a byte", "300", "\n", 0},
      {"missing", "", "\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    const std::vector<std::string> lines = {"Hans", "Meier", "BBS", "38400", "1", "2", "/bbs"};
    for (const std::string& l : lines) text += l + c.lineEnd;
    if (!c.line8.empty()) text += c.line8 + c.lineEnd + "/drop" + c.lineEnd;
    const std::string path = WriteConfig(text);
    std::vector<std::string> commandLine = {"vostrel", path};
    commandLine.insert(commandLine.end(), c.options.begin(), c.options.end());
    pc::SetCommandLine(commandLine);
    session.doorState = {};
    ASSERT_EQ(Run([&] { (void)session.ReadDoorConfig(path); }), 0);
    EXPECT_EQ(session.doorState.configNode, c.node);
    EXPECT_EQ(session.doorState.sysopLastName.str(), "Meier");
  }
}

// The refusal comes back as a Stop while Run still returns 0, so the caller of ReadDoorConfig has
// to look at the result to learn that the start is over.
TEST_F(DoorConfigTest, MissingFileIsReportedWithBellsAndAPause) {
  const std::string path = dir.str() + "/missing.cfg";
  std::uint64_t startMs = 0;
  std::optional<door::Stop> stop;
  const int code = Run([&] {
    // Starting on row 3 shows that the report is written at the cursor and does not clear the
    // screen first.
    pc::GotoXY(1, 3);
    startMs = vm.machine.clock.NowMs();
    stop = session.ReadDoorConfig(path);
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(stop) << "the start ends with a stop";
  EXPECT_EQ(stop->reason, door::StopReason::Refused);
  EXPECT_EQ(ConsoleLine(3), "ERROR: Configuration file, " + path + ", is missing!");
  EXPECT_EQ(Beeps(), 4);
  // Measured on the emulated machine's clock, so the pause can be compared exactly.
  EXPECT_EQ(vm.machine.clock.NowMs() - startMs, 2000u);
  EXPECT_EQ(line.sent, "");
}

// The report of a configuration that does not open keeps its words; a file that is simply not
// there says no more, any other failure says its cause on the line below.
TEST_F(DoorConfigTest, AConfigurationThatDoesNotOpenSaysWhy) {
  // Kept for the whole test because the last row relies on mode 0200 to shut the reader out, which
  // does not stop a user with root's rights.
  const support::FileModesHold modes;
  // The effective ids are looked up because a file the test creates belongs to the effective user.
  // Owner and running user are therefore the same, and the name appears twice in the expected
  // text.
  const passwd* user = getpwuid(geteuid());
  const group* userGroup = getgrgid(getegid());
  ASSERT_TRUE(user != nullptr && userGroup != nullptr);
  const std::string who = std::string(user->pw_name) + ", group " + userGroup->gr_name;
  struct Case {
    const char* name;
    std::string path;
    // Puts in place whatever the row wants to find at the path, just before the read.
    std::function<void(const std::string&)> make;
    std::string detail;  // "" for none
  };
  const std::vector<Case> cases = {
      {"a file that is not there", dir.str() + "/missing.cfg", [](const std::string&) {}, ""},
      {"a drive without its setting", "D:\\BBS\\NODE1.CFG", [](const std::string&) {},
       "D:\\BBS\\NODE1.CFG names drive D:, and no setting maps that drive: "
       "VOSTREL_DRIVE_D=/host/dir maps it"},
      {"a directory in its place", dir.str() + "/dir.cfg",
       [](const std::string& p) { std::filesystem::create_directory(p); },
       "Cannot read " + dir.str() + "/dir.cfg: DOS error 5 (access denied); it is a directory"},
      {"a file no one may read", dir.str() + "/shut.cfg",
       [](const std::string& p) {
         std::ofstream(p) << "Hans\r\n";
         ASSERT_EQ(chmod(p.c_str(), 0200), 0);
       },
       "Cannot read " + dir.str() + "/shut.cfg: DOS error 5 (access denied); no one may read it " +
           "(mode 0200, owner " + who + "); the door runs as user " + who},
  };
  // A mapping inherited from the environment would change the report for drive D:.
  unsetenv("VOSTREL_DRIVE_D");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make(c.path);
    // Sends the cursor home, so each row's report starts on row 1.
    pc::ClrScr();
    std::optional<door::Stop> stop;
    ASSERT_EQ(Run([&] { stop = session.ReadDoorConfig(c.path); }), 0);
    ASSERT_TRUE(stop);
    EXPECT_EQ(ConsoleLine(1), "ERROR: Configuration file, " + c.path + ", is missing!");
    // The detail may wrap onto the rows below.
    EXPECT_EQ(Trimmed(ConsoleRow(2) + ConsoleRow(3) + ConsoleRow(4)), c.detail);
  }
}

TEST_F(DoorConfigTest, ReportDoorErrorRingsTwiceBeforeAndTwiceAfterTheMessage) {
  // Where the cursor stood at each bell tells the bells' place around the message line.
  static std::vector<std::pair<int, int>> bellsAt;
  // The list is static so that the bell hook needs no capture of a local that dies with the test.
  // Being static it also keeps its entries when the test is repeated in one process, hence the
  // clearing.
  bellsAt.clear();
  vm.machine.console.bell = [] { bellsAt.emplace_back(pc::WhereX(), pc::WhereY()); };
  std::uint64_t startMs = 0;
  ASSERT_EQ(Run([&] {
              startMs = vm.machine.clock.NowMs();
              session.ReportDoorError("Something");
            }),
            0);
  EXPECT_EQ(ConsoleLine(1), "ERROR: Something");
  // Two bells at the start of row 1, before the message, and two at the start of row 2, where the
  // message's line end leaves the cursor.
  const std::vector<std::pair<int, int>> expected = {{1, 1}, {1, 1}, {1, 2}, {1, 2}};
  EXPECT_EQ(bellsAt, expected);
  EXPECT_EQ(vm.machine.clock.NowMs() - startMs, 2000u);
}

}  // namespace
