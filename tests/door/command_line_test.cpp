// The command line: the configuration's path and the classic switches as they always were,
// and the options --node and --dropfile anywhere among them.

#include "door/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Each case pairs the raw arguments with what must be left once the options are taken out. The
// arguments in plain keep their order, and an option that was not given stays without a value,
// which is not the same as 0 or an empty path.
TEST(CommandLineTest, OptionsInAnyOrderAndForm) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> plain;
    std::optional<std::int16_t> node;
    std::optional<std::string> dropFile;
  };
  const std::vector<Case> cases = {
      {"the classic command line", {"node1.cfg", "/L", "/F"}, {"node1.cfg", "/L", "/F"}, {}, {}},
      {"none at all", {}, {}, {}, {}},
      {"options after the path",
       {"all.cfg", "--node", "2", "--dropfile", "/bbs/node2/door32.sys"},
       {"all.cfg"},
       2,
       "/bbs/node2/door32.sys"},
      {"options before the path, in the other order",
       {"--dropfile", "/bbs/node3", "--node", "3", "all.cfg"},
       {"all.cfg"},
       3,
       "/bbs/node3"},
      {"the path between them, switches around",
       {"/F", "--node", "1", "all.cfg", "--dropfile", "C:\\BBS\\NODE1\\", "/L"},
       {"/F", "all.cfg", "/L"},
       1,
       "C:\\BBS\\NODE1\\"},
      {"with equals signs",
       {"--node=4", "all.cfg", "--dropfile=/d/DOOR.SYS"},
       {"all.cfg"},
       4,
       "/d/DOOR.SYS"},
      {"a value that looks like a switch",
       {"all.cfg", "--dropfile", "/Fido"},
       {"all.cfg"},
       {},
       "/Fido"},
      {"one of them", {"all.cfg", "--node", "2"}, {"all.cfg"}, 2, {}},
      {"a path with blanks and an equals sign",
       {"--dropfile=/srv/my bbs/n=1", "all.cfg"},
       {"all.cfg"},
       {},
       "/srv/my bbs/n=1"},
  };
  // An empty error is the sign of success, so it is compared first; the other fields follow.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const door::CommandLine line = door::ParseCommandLine(c.arguments);
    EXPECT_EQ(line.error, "");
    EXPECT_EQ(line.plain, c.plain);
    // The configuration path is simply the first argument left over, whatever it looks like. For
    // "/F --node 1 all.cfg ..." that is "/F" and not "all.cfg", and with no arguments left it is
    // the empty string.
    EXPECT_EQ(line.ConfigPath(), c.plain.empty() ? "" : c.plain.front());
    EXPECT_EQ(line.node, c.node);
    EXPECT_EQ(line.dropFile, c.dropFile);
  }
}

// The messages are compared in full, so any change of wording has to be made here too. An unknown
// option is named without its value: "--Node=2" is reported as "--Node", which also shows that
// case matters.
TEST(CommandLineTest, ABadOptionIsRefusedInOneLineThatNamesIt) {
  struct Case {
    std::vector<std::string> arguments;
    const char* error;
  };
  // After --node, a following "--dropfile" counts as the next option and the value as missing,
  // while "-1" with its single dash is taken as the value and refused for its range. " 2" is
  // refused although many number readers skip blanks, and 99999999999, too large for 32 bits, must
  // not wrap round into the range 1 to 4.
  const std::vector<Case> cases = {
      {{"all.cfg", "--node"}, "--node: missing its window number (1 to 4)"},
      {{"all.cfg", "--node", "--dropfile", "/d"}, "--node: missing its window number (1 to 4)"},
      {{"all.cfg", "--node="}, "--node: missing its window number (1 to 4)"},
      {{"all.cfg", "--node", "two"}, "--node: expected a window number from 1 to 4, not 'two'"},
      {{"all.cfg", "--node", "0"}, "--node: expected a window number from 1 to 4, not '0'"},
      {{"all.cfg", "--node", "5"}, "--node: expected a window number from 1 to 4, not '5'"},
      {{"all.cfg", "--node", "-1"}, "--node: expected a window number from 1 to 4, not '-1'"},
      {{"all.cfg", "--node", " 2"}, "--node: expected a window number from 1 to 4, not ' 2'"},
      {{"all.cfg", "--node=99999999999"},
       "--node: expected a window number from 1 to 4, not '99999999999'"},
      {{"all.cfg", "--dropfile"}, "--dropfile: missing its path (the drop file or its directory)"},
      {{"--dropfile", "--node", "1", "all.cfg"},
       "--dropfile: missing its path (the drop file or its directory)"},
      {{"all.cfg", "--dropfile="}, "--dropfile: missing its path (the drop file or its directory)"},
      {{"--node", "1", "all.cfg", "--node", "2"}, "--node: given twice"},
      {{"--dropfile=/a", "--dropfile", "/b", "all.cfg"}, "--dropfile: given twice"},
      {{"all.cfg", "--drop-file", "/d"},
       "--drop-file: unknown option (there are --node N and --dropfile PATH)"},
      {{"all.cfg", "--Node=2"}, "--Node: unknown option (there are --node N and --dropfile PATH)"},
  };
  for (const Case& c : cases) {
    // These cases have no name, so the joined arguments identify the one that failed.
    std::string shown;
    for (const std::string& a : c.arguments) shown += " " + a;
    SCOPED_TRACE(shown);
    const door::CommandLine line = door::ParseCommandLine(c.arguments);
    EXPECT_EQ(line.error, c.error);
    // The whole message must fit on one line, hence the search for a line feed.
    EXPECT_EQ(line.error.find('\n'), std::string::npos);
  }
}

}  // namespace
