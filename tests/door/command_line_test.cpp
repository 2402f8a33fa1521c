// The command line: the configuration's path and the classic switches as they always were,
// and the options --node, --dropfile, --line and --bbs-node anywhere among them.

#include "door/command_line.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Each row gives the raw arguments and the parts the parser must sort them into. An option's value
// is taken whole, so "/Fido" after --dropfile is a path and not the /F switch, and only the first
// equals sign splits: "--dropfile=/srv/my bbs/n=1" yields "/srv/my bbs/n=1".
TEST(CommandLineTest, OptionsInAnyOrderAndForm) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // What is left once the options and their values are taken out, switches included, in the
    // order given.
    std::vector<std::string> plain;
    // An option that is not given leaves its optional empty, which keeps "not given" apart from
    // any number or text.
    std::optional<std::int16_t> node;
    std::optional<std::string> dropFile;
    // The empty defaults let a row that uses neither --line nor --bbs-node end after its drop
    // file.
    std::optional<std::string> callerLine = {};
    std::optional<std::uint16_t> bbsNode = {};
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
      {"every option, as a BBS's set-up line fills them in",
       {"all.cfg", "--node", "2", "--bbs-node", "12", "--line", "tcp:127.0.0.1:4711", "--dropfile",
        "/bbs/12/DOOR32.SYS"},
       {"all.cfg"},
       2,
       "/bbs/12/DOOR32.SYS",
       "tcp:127.0.0.1:4711",
       12},
      {"the line and the BBS's node with equals signs, the line with options",
       {"--line=tcp-listen:[::1]:2323,telnet,utf8", "--bbs-node=65535", "all.cfg", "/F"},
       {"all.cfg", "/F"},
       {},
       {},
       "tcp-listen:[::1]:2323,telnet,utf8",
       65535},
      {"a descriptor handed over, the lowest node",
       {"--line", "fd:7", "all.cfg", "--bbs-node", "1"},
       {"all.cfg"},
       {},
       {},
       "fd:7",
       1},
      {"a serial device", {"all.cfg", "--line=/dev/ttyS0"}, {"all.cfg"}, {}, {}, "/dev/ttyS0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const door::CommandLine line = door::ParseCommandLine(c.arguments);
    // An empty error is the sign of success; the other fields are checked only in this test, where
    // parsing succeeds.
    EXPECT_EQ(line.error, "");
    EXPECT_EQ(line.plain, c.plain);
    // The configuration's path is simply the first plain argument, whatever it looks like: {"/F",
    // "all.cfg", "/L"} yields "/F". With no arguments it is empty, and front() must not be called
    // on the empty list.
    EXPECT_EQ(line.ConfigPath(), c.plain.empty() ? "" : c.plain.front());
    EXPECT_EQ(line.node, c.node);
    EXPECT_EQ(line.dropFile, c.dropFile);
    EXPECT_EQ(line.callerLine, c.callerLine);
    EXPECT_EQ(line.bbsNode, c.bbsNode);
  }
}

// Every row must fail with exactly its text, which starts with the option's name as it was typed:
// "--Node=2" is reported as "--Node", so option names are case-sensitive and the value after the
// equals sign stays out of the name.
TEST(CommandLineTest, ABadOptionIsRefusedInOneLineThatNamesIt) {
  struct Case {
    std::vector<std::string> arguments;
    const char* error;
  };
  // A following argument that starts with two dashes is not taken as a value, so "--node
  // --dropfile /d" reports a missing number. A single dash is a value: "-1" is read and refused
  // for its range. An empty value after the equals sign counts as missing too. Numbers must fill
  // the whole value, so " 2" and "12 " are refused, and 99999999999, too large for 32 bits, gets
  // the same words as 5. For --bbs-node the limit is what its 16-bit field holds: 65535 passes in
  // the test above and 65536 fails here. A repeated option is refused even when both values agree,
  // as with "--bbs-node 2" twice.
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
       "--drop-file: unknown option (there are --node N, --dropfile PATH, --line SPEC and "
       "--bbs-node N)"},
      {{"all.cfg", "--Node=2"},
       "--Node: unknown option (there are --node N, --dropfile PATH, --line SPEC and "
       "--bbs-node N)"},
      // The line is checked as a VOSTREL_COMn setting is, and named as the option.
      {{"all.cfg", "--line"},
       "--line: missing the caller's line (stdio, fd:N, tcp-listen:HOST:PORT, tcp:HOST:PORT, "
       "pty or /dev/...)"},
      {{"--line=", "all.cfg"},
       "--line: missing the caller's line (stdio, fd:N, tcp-listen:HOST:PORT, tcp:HOST:PORT, "
       "pty or /dev/...)"},
      {{"all.cfg", "--line", "--node", "1"},
       "--line: missing the caller's line (stdio, fd:N, tcp-listen:HOST:PORT, tcp:HOST:PORT, "
       "pty or /dev/...)"},
      {{"all.cfg", "--line", "carrier-pigeon"},
       "--line: unknown line \"carrier-pigeon\" (expected stdio, fd:N, tcp-listen:HOST:PORT, "
       "tcp:HOST:PORT, pty or /dev/...)"},
      {{"all.cfg", "--line", "tcp-listen:127.0.0.1:99999"},
       "--line: bad port \"99999\" (expected a number from 1 to 65535)"},
      {{"all.cfg", "--line", "tcp:127.0.0.1"},
       "--line: missing port in \"127.0.0.1\" (expected tcp:HOST:PORT)"},
      {{"all.cfg", "--line=fd:{fd}"},
       "--line: bad descriptor \"{fd}\" (expected fd:N with N a descriptor number)"},
      {{"all.cfg", "--line", "stdio,ssh"},
       "--line: unknown option \"ssh\" (expected telnet or utf8)"},
      {{"all.cfg", "--line", "fd:3\nfd:4"}, "--line: control character in the setting"},
      {{"--line", "stdio", "all.cfg", "--line=pty"}, "--line: given twice"},
      {{"all.cfg", "--bbs-node"}, "--bbs-node: missing the BBS's node number (1 to 65535)"},
      {{"all.cfg", "--bbs-node", "%#"},
       "--bbs-node: expected the BBS's node number from 1 to 65535, not '%#'"},
      {{"all.cfg", "--bbs-node", "0"},
       "--bbs-node: expected the BBS's node number from 1 to 65535, not '0'"},
      {{"all.cfg", "--bbs-node=65536"},
       "--bbs-node: expected the BBS's node number from 1 to 65535, not '65536'"},
      {{"all.cfg", "--bbs-node", "-3"},
       "--bbs-node: expected the BBS's node number from 1 to 65535, not '-3'"},
      {{"all.cfg", "--bbs-node", "12 "},
       "--bbs-node: expected the BBS's node number from 1 to 65535, not '12 '"},
      {{"--bbs-node", "2", "all.cfg", "--bbs-node", "2"}, "--bbs-node: given twice"},
  };
  for (const Case& c : cases) {
    // The rows have no names, so the joined arguments identify a failing one.
    std::string shown;
    for (const std::string& a : c.arguments) shown += " " + a;
    SCOPED_TRACE(shown);
    const door::CommandLine line = door::ParseCommandLine(c.arguments);
    EXPECT_EQ(line.error, c.error);
    // One input holds a line feed itself, "fd:3\nfd:4". Its message must not quote the value, or
    // the report would break into two lines.
    EXPECT_EQ(line.error.find('\n'), std::string::npos);
  }
}

}  // namespace
