// The drop files that other BBSes write: DOOR32.SYS, DOOR.SYS and DORINFOn.DEF, found after
// TRIBBS.SYS in the drop-file directory, each read with CR LF, LF or CR line ends alike.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "../terminal/door_fixture.h"
#include "door/drop_file.h"
#include "pc/classic/crt.h"
#include "terminal/console_helpers.h"

namespace {

using door::HandedOverLine;
using door_test::DoorFixture;

// A file of numbered lines (from 1); lines not given are "x".
std::string DropFile(int count, const std::vector<std::pair<int, std::string>>& lines,
                     std::string_view lineEnd) {
  std::vector<std::string> all(static_cast<std::size_t>(count), "x");
  for (const auto& [number, text] : lines) all[static_cast<std::size_t>(number - 1)] = text;
  std::string file;
  // The last line gets its line end too, so the file never stops in the middle of a line.
  for (const std::string& l : all) file += l + std::string(lineEnd);
  return file;
}

// What the door's state must hold after the read. The defaults describe a call with no line handed
// over and no node named, so most rows can stop at the local flag.
struct Expected {
  std::string first, last, alias;
  std::int16_t minutes;
  std::uint8_t comPort;
  // Sixteen bits hold at most 65535, so a 115200 caller is expected as 57600 here and as 115200 in
  // lineSpeed.
  std::uint16_t baudRate;
  std::uint32_t lineSpeed;  // whole, as the port runs at it
  bool local;
  HandedOverLine handedOver = HandedOverLine::None;
  std::int32_t handle = 0;
  std::uint16_t node = 1;  // on the status line and in the log
};

// One drop file and the state it must give. lineCount is separate from the highest line given, so
// a row can describe a file that was written short.
struct FormatCase {
  const char* name;
  const char* fileName;  // as the BBS wrote it
  int lineCount;
  std::vector<std::pair<int, std::string>> lines;
  Expected expected;
};

// "Jürgen Müller" as a Linux BBS writes it, in UTF-8, and what the door keeps (code page 437).
const std::string kUtf8Name = "J\xC3\xBCrgen M\xC3\xBCller";
// The name is converted and then put in capitals: the UTF-8 pair C3 BC is ü, and its capital in
// code page 437 is the single byte 9A. A hex escape takes in every hex digit that follows it, so
// this literal works only because R is not one; a name with a letter from A to F there would have
// to be split.
const std::string kCp437Upper = "J\x9ARGEN";

const std::vector<FormatCase> kFormats = {
    {"door32 telnet socket",
     "door32.sys",
     11,
     {{1, "2"},
      {2, "7"},
      {3, "38400"},
      {4, "Mystic 1.12"},
      {5, "12"},
      {6, kUtf8Name},
      {7, "Juergi"},
      {8, "20"},
      {9, "45"},
      {10, "1"},
      {11, "3"}},
     {kCp437Upper, "M\x9ALLER", "Juergi", 45, 1, 38400, 38400, false, HandedOverLine::TelnetSocket,
      7, 3}},
    {"door32 serial device",
     "DOOR32.SYS",
     11,
     {{1, "1"}, {2, "5"}, {3, "19200"}, {6, "Sam Serial"}, {7, "sammy"}, {9, "30"}},
     {"SAM", "SERIAL", "sammy", 30, 1, 19200, 19200, false, HandedOverLine::SerialDevice, 5}},
    {"door32 local",
     "Door32.Sys",
     11,
     {{1, "0"}, {2, "0"}, {3, "0"}, {6, "Lola Local"}, {7, "lola"}, {9, "60"}},
     {"LOLA", "LOCAL", "lola", 60, 0, 0, 0, true}},
    {"door32 socket without a speed runs at 57600",
     "door32.sys",
     11,
     {{1, "2"}, {2, "4"}, {3, "0"}, {6, "Nora Null"}, {7, "n"}, {9, "10"}},
     {"NORA", "NULL", "n", 10, 1, 57600, 57600, false, HandedOverLine::TelnetSocket, 4}},
    {"door32 speed beyond 16 bits: 57600 in the fields, 115200 whole",
     "door32.sys",
     11,
     {{1, "2"}, {2, "4"}, {3, "115200"}, {6, "Fay Fast"}, {7, "f"}, {9, "1500"}},
     {"FAY", "FAST", "f", 999, 1, 57600, 115200, false, HandedOverLine::TelnetSocket, 4}},
    {"door.sys remote",
     "DOOR.SYS",
     52,
     {{1, "COM2:"}, {2, "19200"}, {4, "3"}, {10, "Dora Door"}, {19, "25"}, {20, "GR"}, {36, "DD"}},
     {"DORA", "DOOR", "DD", 25, 2, 19200, 19200, false, HandedOverLine::None, 0, 3}},
    {"door.sys speed beyond 16 bits: 57600 in the fields, 115200 whole",
     "DOOR.SYS",
     52,
     {{1, "COM1:"}, {2, "115200"}, {10, "Fred Fast"}, {19, "5"}},
     {"FRED", "FAST", "x", 5, 1, 57600, 115200, false}},
    {"door.sys local",
     "door.sys",
     52,
     {{1, "COM0:"}, {2, "0"}, {10, "Lars Local"}, {19, "90"}, {36, "lars"}},
     {"LARS", "LOCAL", "lars", 90, 0, 0, 0, true}},
    {"door.sys written short",
     "Door.Sys",
     20,
     {{1, "com1:"}, {2, "2400"}, {10, "Kurt Kurz"}, {19, "15"}},
     {"KURT", "KURZ", "", 15, 1, 2400, 2400, false}},
    {"dorinfo1 remote",
     "DORINFO1.DEF",
     13,
     {{1, "Test BBS"},
      {2, "Ada"},
      {3, "Sysop"},
      {4, "COM1"},
      {5, "38400 BAUD,N,8,1"},
      {6, "0"},
      {7, "Rita"},
      {8, "Rbbs"},
      {9, "Town"},
      {10, "1"},
      {11, "10"},
      {12, "33"},
      {13, "-1"}},
     {"RITA", "RBBS", "Rita Rbbs", 33, 1, 38400, 38400, false}},
    {"dorinfo1 local",
     "dorinfo1.def",
     12,
     {{4, "COM0"}, {5, "0 BAUD,N,8,1"}, {7, "Lena"}, {8, "Lokal"}, {12, "50"}},
     {"LENA", "LOKAL", "Lena Lokal", 50, 0, 0, 0, true}},
};

// Drop files that name their caller after themselves: DORINFO3.DEF's caller is CALLER DORINFO3.
void WriteCallers(support::TempDir& dir, const std::vector<const char*>& files) {
  // The loop variable is a std::string, so each C string is turned into one here and can be passed
  // to UpperCase and compared by its text.
  for (const std::string file : files) {
    const std::string upper = terminal::UpperCase(file);
    // The name without its extension is the last name, which is how the tests can tell which file
    // was read: "door32.sys" gives "Caller DOOR32".
    const std::string caller = "Caller " + upper.substr(0, upper.find('.'));
    if (upper == "TRIBBS.SYS") {
      dir.Write(file, DropFile(19, {{2, caller}}, "\r\n"));
    } else if (upper == "DOOR32.SYS") {
      // Type 0 makes the call local, so these files need neither a handle nor a speed.
      dir.Write(file, DropFile(11, {{1, "0"}, {6, caller}}, "\r\n"));
    } else if (upper == "DOOR.SYS") {
      dir.Write(file, DropFile(36, {{1, "COM0:"}, {10, caller}}, "\r\n"));
    } else {
      dir.Write(file, DropFile(13, {{4, "COM0"}, {7, "Caller"}, {8, caller.substr(7)}}, "\r\n"));
    }
  }
}

// A way of ending lines, with bytes that may stand ahead of the first one.
struct LineEndCase {
  const char* name;
  const char* lineEnd;
  const char* start = "";  // before line 1
};
const LineEndCase kLineEnds[] = {{"CR LF", "\r\n"},
                                 {"LF", "\n"},
                                 {"CR", "\r"},
                                 {"LF after a UTF-8 byte-order mark", "\n", "\xEF\xBB\xBF"}};

// The tests run their cases on one session, so Reset comes before each read, and whatever a case
// sets in doorState goes in after Reset, which would wipe it.
class DropFileFormatsTest : public DoorFixture {
 protected:
  // The drop file alone says what the call is: no line is set for COM1 (no VOSTREL_COM1).
  DropFileFormatsTest() { vm.machine.AttachLine(1, nullptr); }
  // Puts the state back to its initial values, with a limit high enough that the time in the drop
  // file decides unless it is above 999. Clearing the screen matters as much: the tests look for
  // messages on it, and one left by an earlier case would match.
  void Reset() {
    session.doorState = {};
    session.doorState.maxTimeMinutes = 999;
    pc::ClrScr();
  }
  // Reads the BBS's drop file from a directory; gives the exit code.
  int Read(const support::TempDir& dir) {
    // The stop that ReadDropFile may return is dropped here; tests that check the refusal itself
    // call ReadDropFile directly.
    return Run([&] { (void)session.ReadDropFile(door::kDropFileTribbs, dir.str()); });
  }
};

// Every format is read with every line end, and the result must not depend on the line end. The
// state is compared field by field, so a failure names the field, and the trace names the row and
// the line end.
TEST_F(DropFileFormatsTest, EachFormatGivesTheCallerAndTheLineWithAnyLineEnd) {
  for (const FormatCase& c : kFormats) {
    for (const LineEndCase& end : kLineEnds) {
      SCOPED_TRACE(std::string(c.name) + ", " + end.name);
      support::TempDir dir;
      // The start bytes come once, ahead of the whole file, while the line end is repeated after
      // each line.
      dir.Write(c.fileName, end.start + DropFile(c.lineCount, c.lines, end.lineEnd));
      Reset();
      ASSERT_EQ(Read(dir), 0);
      const door::DoorState& s = session.doorState;
      const Expected& e = c.expected;
      EXPECT_EQ(s.userFirstName.str(), e.first);
      EXPECT_EQ(s.userLastName.str(), e.last);
      EXPECT_EQ(s.userAlias.str(), e.alias);
      EXPECT_EQ(s.timeLimitMinutes, e.minutes);
      EXPECT_EQ(s.comPort, e.comPort);
      EXPECT_EQ(s.baudRate, e.baudRate);
      EXPECT_EQ(s.lineSpeed, e.lineSpeed);
      EXPECT_EQ(s.localMode, e.local);
      EXPECT_EQ(s.handedOverLine, e.handedOver);
      EXPECT_EQ(s.lineHandle, e.handle);
      EXPECT_EQ(s.nodeNumber, e.node);
      EXPECT_EQ(s.nodeFromDropFile, e.node != 1);
      std::string upper = c.fileName;
      // toupper takes an int that must be in the range of unsigned char, and char may be signed,
      // hence the two casts.
      for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      // The state and the message give the name in capitals however the BBS wrote it: "Door32.Sys"
      // is stored as "DOOR32.SYS".
      EXPECT_EQ(s.dropFileName.str(), upper);
      EXPECT_EQ(ConsoleLine(1), "Opening \"" + upper + "\".");
    }
  }
}

// With several drop files in one directory, the caller's last name proves whose contents were
// used, and dropFileName proves which name was recorded.
TEST_F(DropFileFormatsTest, TheFirstFileThereIsRead) {
  struct Case {
    const char* name;
    std::vector<const char*> files;  // each file names its caller after itself
    std::uint8_t configNode;
    const char* reads;
  };
  // The files are listed out of their order of precedence, so that taking the first one written
  // would fail. In the last case node 2 finds no DORINFO2.DEF and must fall back to DORINFO1.DEF,
  // not to node 3's file.
  const std::vector<Case> cases = {
      {"TRIBBS.SYS before the others", {"DOOR32.SYS", "TRIBBS.SYS", "DOOR.SYS"}, 1, "TRIBBS.SYS"},
      {"DOOR32.SYS before DOOR.SYS", {"DOOR.SYS", "DORINFO1.DEF", "DOOR32.SYS"}, 1, "DOOR32.SYS"},
      {"DOOR.SYS before DORINFO1.DEF", {"DORINFO1.DEF", "DOOR.SYS"}, 1, "DOOR.SYS"},
      {"the node's own DORINFOn.DEF", {"DORINFO1.DEF", "DORINFO2.DEF"}, 2, "DORINFO2.DEF"},
      {"DORINFO1.DEF when the node's is missing",
       {"DORINFO1.DEF", "DORINFO3.DEF"},
       2,
       "DORINFO1.DEF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    WriteCallers(dir, c.files);
    Reset();
    // Set after Reset, which replaces the whole state, and before the read, which needs it to
    // choose the DORINFOn.DEF.
    session.doorState.configNode = c.configNode;
    ASSERT_EQ(Read(dir), 0);
    const std::string reads = c.reads;
    // WriteCallers made the last name from the file name, so "DORINFO2.DEF" must give "DORINFO2".
    EXPECT_EQ(session.doorState.userLastName.str(), reads.substr(0, reads.find('.')));
    EXPECT_EQ(session.doorState.dropFileName.str(), reads);
  }
}

// A path that ends in a drop file's name picks that file, against both the usual precedence and
// the node number: node 2 may read DORINFO3.DEF. Any other file name is refused, even though
// node1.drop holds lines that would read.
TEST_F(DropFileFormatsTest, APathThatNamesTheFileReadsThatFileByItsName) {
  struct Case {
    const char* name;
    const char* path;  // after the directory
    std::uint8_t configNode;
    const char* reads;  // the file read, or empty for a refusal
    const char* error;  // the refusal, after "ERROR: " and the directory
  };
  // Every file names its caller after itself; TRIBBS.SYS, which a directory's lookup reads
  // first, is there too.
  const std::vector<const char*> files = {"TRIBBS.SYS",   "door32.sys",   "DOOR.SYS",
                                          "DORINFO1.DEF", "DORINFO3.DEF", "node1.drop"};
  // The empty path leaves only the directory and its separator, so the usual lookup applies and
  // TRIBBS.SYS is read. Each case that expects a refusal needs an @ in its error, since the test
  // replaces it without checking that it was found.
  const std::vector<Case> cases = {
      {"DOOR32.SYS before TRIBBS.SYS", "DOOR32.SYS", 1, "DOOR32.SYS", ""},
      {"a name in another case", "door.sys", 1, "DOOR.SYS", ""},
      {"TRIBBS.SYS itself", "tribbs.sys", 1, "TRIBBS.SYS", ""},
      {"another node's DORINFOn.DEF", "DORINFO3.DEF", 2, "DORINFO3.DEF", ""},
      {"DORINFO1.DEF on node 3", "DORINFO1.DEF", 3, "DORINFO1.DEF", ""},
      {"a final separator makes it a directory", "", 1, "TRIBBS.SYS", ""},
      {"a drop file that is not there", "DORINFO2.DEF", 2, "", "Cannot load @DORINFO2.DEF"},
      {"a file of another name", "node1.drop", 1, "",
       "Line 9 of the configuration: @node1.drop is not a drop file (TRIBBS.SYS, DOOR32.SYS, "
       "DOOR.SYS, DORINFOn.DEF)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    WriteCallers(dir, files);
    Reset();
    session.doorState.configNode = c.configNode;
    // Declared inside the loop, so a stop from one case cannot pass for the next one's.
    std::optional<door::Stop> stop;
    const std::string path = dir.str() + "/" + c.path;
    // A refusal is handed back as a stop and does not end the program, so the exit code is 0 for
    // both outcomes.
    ASSERT_EQ(Run([&] { stop = session.ReadDropFile(door::kDropFileTribbs, path); }), 0);
    const std::string reads = c.reads;
    if (reads.empty()) {
      ASSERT_TRUE(stop);
      EXPECT_EQ(stop->reason, door::StopReason::Refused);
      std::string error = c.error;
      error.replace(error.find('@'), 1, dir.str() + "/");
      std::string shown;
      // The message holds the temporary directory's path and can run over the row's end, so the
      // rows are joined without a break before the search.
      for (int row = 1; row <= 3; ++row) shown += ConsoleRow(row);
      EXPECT_NE(shown.find("ERROR: " + error), std::string::npos) << shown;
    } else {
      EXPECT_FALSE(stop);
      EXPECT_EQ(session.doorState.userLastName.str(), reads.substr(0, reads.find('.')));
      EXPECT_EQ(session.doorState.dropFileName.str(), reads);
    }
  }
}

// A line that does not read as its format has it is named with its file and its number, on
// the local screen, and the call goes on as the line reads (a local call for a line that
// names no port); a line that reads says nothing.
TEST_F(DropFileFormatsTest, ALineThatDoesNotReadIsNamed) {
  // named is the beginning of the message, enough to pin the file, the line number and the text as
  // it was read.
  struct Case {
    const char* file;
    int lineCount;
    std::vector<std::pair<int, std::string>> lines;
    std::string named;  // "" for nothing named
    bool local;
  };
  const std::vector<Case> cases = {
      {"DOOR32.SYS",
       11,
       {{1, "telnet"}, {3, "38400"}},
       "DOOR32.SYS line 1: \"telnet\" is not 0",
       true},
      {"DOOR32.SYS", 11, {{1, ""}}, "DOOR32.SYS line 1: \"\" is not 0", true},
      {"DOOR32.SYS", 11, {{1, "3"}}, "DOOR32.SYS line 1: \"3\" is not 0", true},
      {"DOOR32.SYS", 11, {{1, "0"}}, "", true},
      {"DOOR32.SYS", 11, {{1, "2 "}, {2, "5"}}, "DOOR32.SYS line 1: \"2 \" is not 0", true},
      {"DOOR32.SYS",
       11,
       {{1, "2"}, {2, "socket"}, {3, "38400"}},
       "DOOR32.SYS line 2: \"socket\" is not a descriptor number",
       false},
      {"DOOR32.SYS", 11, {{1, "1"}, {2, ""}}, "DOOR32.SYS line 2: \"\" is not a descriptor", false},
      {"DOOR32.SYS",
       11,
       {{1, "2"}, {2, "-1"}},
       "DOOR32.SYS line 2: \"-1\" is not a descriptor",
       false},
      {"DOOR32.SYS",
       11,
       {{1, "2"}, {2, "5 6"}},
       "DOOR32.SYS line 2: \"5 6\" is not a descriptor",
       false},
      {"DOOR32.SYS", 11, {{1, "2"}, {2, " 5"}, {3, "38400"}}, "", false},
      {"DOOR.SYS",
       52,
       {{1, "COMX:"}, {2, "38400"}},
       "DOOR.SYS line 1: \"COMX:\" is not a port",
       true},
      {"DOOR.SYS", 52, {{1, "COM0:"}, {2, "0"}}, "", true},
      {"DOOR.SYS", 52, {{1, "com2"}, {2, "38400"}}, "", false},
      {"DORINFO1.DEF",
       13,
       {{4, "serial"}, {5, "2400 BAUD,N,8,1"}},
       "DORINFO1.DEF line 4: \"serial\" is not a port",
       true},
  };
  for (const Case& c : cases) {
    // The trace uses the first line given, so each case must give at least one.
    SCOPED_TRACE(std::string(c.file) + " " + c.lines.front().second);
    support::TempDir dir;
    dir.Write(c.file, DropFile(c.lineCount, c.lines, "\r\n"));
    Reset();
    ASSERT_EQ(Read(dir), 0);
    const std::string screen = ScreenText();
    if (c.named.empty()) {
      // The words " is not " are common to the messages in the table, so their absence shows that
      // no line was named.
      EXPECT_EQ(screen.find(" is not "), std::string::npos) << screen;
    } else {
      EXPECT_NE(screen.find(c.named), std::string::npos) << screen;
    }
    EXPECT_EQ(session.doorState.localMode, c.local);
  }
}

// The report has two parts: the error with the file's name, then a detail with either the names
// searched for or the reason a file could not be read.
TEST_F(DropFileFormatsTest, NoDropFileReadSaysWhereAndWhy) {
  struct Case {
    const char* name;
    const char* unreadable;  // a directory in the place of a drop file; "": none there
    std::uint8_t configNode;
    std::string error, detail;
  };
  // Node 3 searches for its own DORINFO3.DEF and then DORINFO1.DEF, while for node 1 these are the
  // same file and the name appears once.
  const std::vector<Case> cases = {
      {"none there", "", 1, "ERROR: Cannot load TRIBBS.SYS",
       "Searched DIR/ for TRIBBS.SYS, DOOR32.SYS, DOOR.SYS, DORINFO1.DEF (in any case)"},
      {"none there for node 3", "", 3, "ERROR: Cannot load TRIBBS.SYS",
       "Searched DIR/ for TRIBBS.SYS, DOOR32.SYS, DOOR.SYS, DORINFO3.DEF, DORINFO1.DEF (in any "
       "case)"},
      {"TRIBBS.SYS unreadable", "tribbs.sys", 1, "ERROR: Cannot load TRIBBS.SYS",
       "Cannot read DIR/tribbs.sys: DOS error 5 (access denied)"},
      {"door32.sys unreadable", "door32.sys", 1, "ERROR: Cannot load DOOR32.SYS",
       "Cannot read DIR/door32.sys: DOS error 5 (access denied)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    // A directory can be found under the name but not read as a file, which gives the access error
    // without changing permissions.
    if (*c.unreadable != '\0') std::filesystem::create_directory(dir.path() / c.unreadable);
    // The cases run as node 1 or 3, so this file must be passed over; if it were read, no error
    // would appear.
    dir.Write("DORINFO2.DEF", DropFile(13, {{4, "COM0"}}, "\r\n"));  // another node's
    Reset();
    session.doorState.configNode = c.configNode;
    EXPECT_EQ(Read(dir), 0);
    // Puts the real directory in place of the three letters DIR: "Searched DIR/ for" becomes
    // "Searched ", the path, and "/ for".
    const std::string detail = c.detail.substr(0, c.detail.find("DIR")) + dir.str() +
                               c.detail.substr(c.detail.find("DIR") + 3);
    const std::string screen = ScreenText();
    const std::size_t error = screen.find(c.error);
    ASSERT_NE(error, std::string::npos) << screen;
    // The search starts at the error, so the detail has to come after it on the screen.
    EXPECT_NE(screen.find(detail, error), std::string::npos) << screen;
  }
}

// No drop file loaded from a path that cannot give one: the report names what to mend, the
// drive's setting, or, for a drop file named by the path that is not there, the drop files its
// directory holds (any node's, in any case), or that it holds none.
TEST_F(DropFileFormatsTest, NoDropFileSaysWhatToMend) {
  struct Case {
    const char* name;
    std::string path;  // @ for the directory
    bool option;       // given as --dropfile, else as line 9
    std::vector<const char*> files;
    std::string error, detail;  // @ for the directory
  };
  // A missing TRIBBS.SYS is reported by its bare name, other files by the path as given. The list
  // of files found is expected with DORINFO2.DEF ahead of door.sys, capitals before small letters,
  // and without notes.txt.
  const std::vector<Case> cases = {
      {"line 9 on a drive without its setting",
       "D:\\BBS\\NODE1",
       false,
       {},
       "ERROR: Cannot load TRIBBS.SYS",
       "Line 9 of the configuration: D:\\BBS\\NODE1 names drive D:, and no setting maps that "
       "drive: VOSTREL_DRIVE_D=/host/dir maps it"},
      {"--dropfile naming a file on a drive without its setting",
       "d:\\bbs\\door32.sys",
       true,
       {},
       "ERROR: Cannot load d:\\bbs\\door32.sys",
       "--dropfile: d:\\bbs\\door32.sys names drive D:, and no setting maps that drive: "
       "VOSTREL_DRIVE_D=/host/dir maps it"},
      {"--dropfile naming a file that is not there",
       "@DOOR32.SYS",
       true,
       {"door.sys", "DORINFO2.DEF", "notes.txt"},
       "ERROR: Cannot load @DOOR32.SYS",
       "--dropfile: @DOOR32.SYS is not there; @ holds these drop files: DORINFO2.DEF, door.sys"},
      {"line 9 naming a TRIBBS.SYS that is not there",
       "@tribbs.sys",
       false,
       {"notes.txt"},
       "ERROR: Cannot load TRIBBS.SYS",
       "Line 9 of the configuration: @tribbs.sys is not there; @ holds no drop file"},
      {"--dropfile naming a file in a directory that is not there",
       "@gone/DOOR.SYS",
       true,
       {},
       "ERROR: Cannot load @gone/DOOR.SYS",
       "--dropfile: @gone/DOOR.SYS is not there; the directory @gone/ does not exist"},
  };
  // A mapping for drive D: in the environment of the test run would change the first two cases.
  unsetenv("VOSTREL_DRIVE_D");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir;
    // Fills in the directory with its separator at every @, since one text can name it twice:
    // "@DOOR32.SYS is not there; @ holds".
    const auto place = [&](std::string text) {
      for (std::size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, dir.str() + "/");
      return text;
    };
    // These files are listed by name and never read, so one layout serves for all of them.
    for (const char* file : c.files) dir.Write(file, DropFile(13, {{4, "COM0"}}, "\r\n"));
    std::filesystem::create_directory(dir.path() / "DOOR.SYS");  // a directory is no drop file
    Reset();
    const std::string path = place(c.path);
    if (c.option) {
      // ReadDropFile gets the same path either way; the command line is what tells it that the
      // path was given as --dropfile.
      pc::SetCommandLine({"vostrel", "--dropfile", path, "node.cfg"});
    } else {
      pc::SetCommandLine({"vostrel", "node.cfg"});
    }
    std::optional<door::Stop> stop;
    ASSERT_EQ(Run([&] { stop = session.ReadDropFile(door::kDropFileTribbs, path); }), 0);
    ASSERT_TRUE(stop);
    const std::string screen = ScreenText();
    const std::size_t error = screen.find(place(c.error));
    ASSERT_NE(error, std::string::npos) << screen;
    EXPECT_NE(screen.find(place(c.detail), error), std::string::npos) << screen;
  }
  // The command line outlives the test, so it is put back for the tests that run after this one.
  pc::SetCommandLine({"vostrel"});
}

// A DOOR32.SYS local call while a line is set for COM1 (VOSTREL_COM1): the setting says where
// the caller is, and wins; the sysop reads the disagreement on the local screen and in the log.
// A local call without a line stays local; a handed-over line is the drop file's as before.
TEST_F(DropFileFormatsTest, ALineSetForComOneWinsOverADoor32LocalCall) {
  // The log goes to the fixture's own directory, where doorDir.Read finds it again.
  const std::string logPath = doorDir.str() + "/vostrel.log";
  setenv("VOSTREL_LOG", logPath.c_str(), 1);
  vm.machine.eventLog.enabled = true;
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::string>> lines;
    bool lineSet;
    bool local;
    std::uint32_t lineSpeed;
    HandedOverLine handedOver;
    std::string warning;  // "" for none
    // Only the --line case replaces these; the program's name is put in front when the command
    // line is built.
    std::vector<std::string> arguments = {"node.cfg"};
  };
  const std::string warning =
      "Warning: DOOR32.SYS line 1 (\"@\") makes the call local, but VOSTREL_COM1 sets the "
      "caller's line (a line): the caller is served on COM1, as the setting says";
  // The line --line names stands behind COM1 until the port the drop file names is known.
  const std::string lineWarning =
      "Warning: DOOR32.SYS line 1 (\"@\") makes the call local, but --line sets the caller's "
      "line (a line): the caller is served on COM1, as the setting says";
  const std::vector<Case> cases = {
      {"a local call, no line set", {{1, "0"}}, false, true, 0, HandedOverLine::None, ""},
      {"a local call, a line set",
       {{1, "0"}, {3, "0"}},
       true,
       false,
       57600,
       HandedOverLine::None,
       warning},
      {"a local call with a speed, a line set",
       {{1, "0"}, {3, "19200"}},
       true,
       false,
       19200,
       HandedOverLine::None,
       warning},
      {"a type that reads as local, a line set",
       {{1, "local"}, {3, "0"}},
       true,
       false,
       57600,
       HandedOverLine::None,
       warning},
      {"a local call, a line given by --line",
       {{1, "0"}},
       true,
       false,
       57600,
       HandedOverLine::None,
       lineWarning,
       {"--line", "stdio", "node.cfg"}},
      {"a socket handed over, a line set",
       {{1, "2"}, {2, "5"}, {3, "38400"}},
       true,
       false,
       38400,
       HandedOverLine::TelnetSocket,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without a log, so a warning from the case before cannot match.
    std::filesystem::remove(logPath);
    support::TempDir dir;
    dir.Write("door32.sys", DropFile(11, c.lines, "\r\n"));
    if (c.lineSet) {
      vm.AttachMemoryLine(1);
    } else {
      // The attached line stays with the machine from case to case, so a case without one has to
      // take it off.
      vm.machine.AttachLine(1, nullptr);
    }
    std::vector<std::string> commandLine = {"vostrel"};
    commandLine.insert(commandLine.end(), c.arguments.begin(), c.arguments.end());
    pc::SetCommandLine(commandLine);
    Reset();
    ASSERT_EQ(Read(dir), 0);
    const door::DoorState& s = session.doorState;
    EXPECT_EQ(s.localMode, c.local);
    // A local call has port 0; the caller served on the set line, or over the socket, is on port
    // 1.
    EXPECT_EQ(s.comPort, c.local ? 0 : 1);
    EXPECT_EQ(s.lineSpeed, c.lineSpeed);
    EXPECT_EQ(s.handedOverLine, c.handedOver);
    std::string expected = c.warning;
    if (const std::size_t at = expected.find('@'); at != std::string::npos)
      expected.replace(at, 1, c.lines.front().second);
    const std::string screen = ScreenText();
    // The warning is checked in both places because the log can be read after the screen has moved
    // on.
    const std::string log = doorDir.Read("vostrel.log");
    if (expected.empty()) {
      EXPECT_EQ(screen.find("Warning:"), std::string::npos) << screen;
      EXPECT_EQ(log.find("Warning:"), std::string::npos) << log;
    } else {
      EXPECT_NE(screen.find(expected), std::string::npos) << screen;
      EXPECT_NE(log.find(expected), std::string::npos) << log;
    }
  }
  // Undoes the command line and the log setting, which belong to the whole process and not to this
  // fixture.
  pc::SetCommandLine({"vostrel"});
  unsetenv("VOSTREL_LOG");
}

// The byte 94 is a UTF-8 continuation byte with no lead byte before it, so the text cannot be
// UTF-8 and its bytes must be kept as they are. Converting it anyway would damage names from a BBS
// that already writes code page 437.
TEST_F(DropFileFormatsTest, TextThatIsNotUtf8StaysCodePage437) {
  support::TempDir dir;
  // "Jörg Öl" in code page 437, which is not well-formed UTF-8.
  dir.Write("DOOR32.SYS", DropFile(11, {{1, "0"}, {6, "J\x94rg \x99l"}, {7, "J\x94rg"}}, "\n"));
  Reset();
  ASSERT_EQ(Read(dir), 0);
  // Capitals follow code page 437 here too: ö (94) becomes Ö (99), and the Ö that opens the last
  // name stays. The alias keeps its small ö.
  EXPECT_EQ(session.doorState.userFirstName.str(), "J\x99RG");
  EXPECT_EQ(session.doorState.userLastName.str(), "\x99L");
  EXPECT_EQ(session.doorState.userAlias.str(), "J\x94rg");
}

}  // namespace
