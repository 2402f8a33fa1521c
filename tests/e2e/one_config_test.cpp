// One configuration file serves every node: three nodes started from it with --node and
// --dropfile, each with a drop file of another kind (DOOR32.SYS and DOOR.SYS named as files,
// TRIBBS.SYS found in its directory), chat with each other; each shows the BBS's node number
// where its drop file or --bbs-node gives one. --line names the caller's line with no
// VOSTREL_COMn setting, and the README's set-up lines for the BBSes start the door as those
// BBSes would. A bad option is refused before anything starts.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/bbs_fixture.h"
#include "support/child_process.h"
#include "support/line_io.h"
#include "support/telnet_caller.h"
#include "support/tmux_session.h"

namespace {

using support::ShellQuote;
using support::TmuxSession;

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// A drop file of count lines, "0" where not given.
std::string DropFile(int count, const std::vector<std::pair<int, std::string>>& given) {
  std::vector<std::string> lines(static_cast<std::size_t>(count), "0");
  for (const auto& [number, text] : given) lines[static_cast<std::size_t>(number - 1)] = text;
  return Lines(lines);
}

class OneConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
    std::filesystem::create_directories(bbs.dir.path() / "bbs" / "mwork");
    std::filesystem::create_directories(bbs.dir.path() / "chat");
    const std::string root = bbs.dir.str();
    // Lines 8 and 9 name a window and a directory that no node uses: the options replace them.
    bbs.dir.Write("all.cfg",
                  Lines({"Ada", "Sysop", "Test BBS", "38400", "1", "3", root + "/bbs", "2",
                         root + "/nowhere", root + "/chat/", "2", "1", "N", "0", "N"}));
    // Local calls, so that each pane is its node's console and keyboard.
    bbs.dir.Write(
        "temp/n7/door32.sys",
        DropFile(11, {{1, "0"}, {6, "Alice Archer"}, {7, "alice"}, {9, "60"}, {11, "7"}}));
    bbs.dir.Write("temp/n8/DOOR.SYS",
                  DropFile(36, {{1, "COM0:"}, {4, "8"}, {10, "Bob Baker"}, {19, "60"}}));
    bbs.dir.Write("temp/n9/TRIBBS.SYS", DropFile(19, {{2, "Carl Cook"}, {7, "60"}}));
  }
  std::string Command(const std::vector<std::string>& arguments) const {
    std::string command = ShellQuote(VOSTREL_BINARY);
    for (const std::string& a : arguments) command += " " + ShellQuote(a);
    return command;
  }
  std::string Path(const std::string& relative) const { return bbs.dir.str() + "/" + relative; }
  std::map<std::string, std::string> Environment() const {
    return {{"VOSTREL_SPEAKER", "none"}, {"VOSTREL_LOG", Path("vostrel.log")}};
  }
  static void End(TmuxSession& node) {
    node.Type("/END");
    node.Key("Enter");
    EXPECT_TRUE(node.WaitForExit());
    EXPECT_EQ(node.ExitStatus(), 0);
  }
  support::BbsFixture bbs;
};

TEST_F(OneConfigTest, ThreeNodesFromOneConfigurationChat) {
  const std::string config = Path("all.cfg");
  TmuxSession node1("onecfg1",
                    Command({config, "--node", "1", "--dropfile", Path("temp/n7/door32.sys")}),
                    Environment());
  ASSERT_TRUE(node1.WaitForText("ALICE ARCHER══ Channel 1")) << node1.ScreenText();
  TmuxSession node2("onecfg2",
                    Command({"--dropfile=" + Path("temp/n8/DOOR.SYS"), "--node=2", config}),
                    Environment());
  ASSERT_TRUE(node2.WaitForText("BOB BAKER══ Channel 1")) << node2.ScreenText();
  TmuxSession node3(
      "onecfg3", Command({"--node", "3", config, "--dropfile", Path("temp/n9"), "--bbs-node", "9"}),
      Environment());
  ASSERT_TRUE(node3.WaitForText("CARL COOK══ Channel 1")) << node3.ScreenText();

  // Each node is in its own window: all three names show on every screen.
  for (TmuxSession* node : {&node1, &node2, &node3}) {
    for (const char* name : {"ALICE ARCHER══", "BOB BAKER══", "CARL COOK══"})
      EXPECT_TRUE(node->WaitForText(name)) << name << "\n" << node->ScreenText();
  }
  // The status line names the BBS's node from DOOR32.SYS and DOOR.SYS, and from --bbs-node
  // where TRIBBS.SYS gives none.
  const auto statusShows = [](const TmuxSession& node, const std::string& text) {
    return node.WaitFor([&](const std::vector<std::string>& rows) {
      return rows.size() == 25 && rows[24].find(text) != std::string::npos;
    });
  };
  EXPECT_TRUE(statusShows(node1, "Vostrel V2.0 - Node 7")) << node1.ScreenText();
  EXPECT_TRUE(statusShows(node2, "Vostrel V2.0 - Node 8")) << node2.ScreenText();
  EXPECT_TRUE(statusShows(node3, "Vostrel V2.0 - Node 9")) << node3.ScreenText();

  // A typed line on one node shows on the others.
  node1.Type("from one");
  EXPECT_TRUE(node2.WaitForText("║from one ")) << node2.ScreenText();
  EXPECT_TRUE(node3.WaitForText("║from one ")) << node3.ScreenText();
  node3.Type("from three");
  EXPECT_TRUE(node1.WaitForText("║from three ")) << node1.ScreenText();
  EXPECT_TRUE(node2.WaitForText("║from three ")) << node2.ScreenText();
  node1.Key("Enter");
  node3.Key("Enter");

  End(node1);
  End(node2);
  End(node3);
  const std::string log = bbs.dir.Read("vostrel.log");
  for (const char* start : {"node 7, ALICE ARCHER: start: local call (DOOR32.SYS)",
                            "node 8, BOB BAKER: start: local call (DOOR.SYS)",
                            "node 9, CARL COOK: start: local call (TRIBBS.SYS)"})
    EXPECT_NE(log.find(start), std::string::npos) << start << "\n" << log;
}

TEST_F(OneConfigTest, ABadOptionIsRefusedInOneLine) {
  struct Case {
    std::vector<std::string> arguments;
    int exitStatus;
    std::string line;  // on standard error, or on the local console for a refused start
  };
  const std::string config = Path("all.cfg");
  int taken = 0;
  const int holder = support::ListenOnLoopback(taken);
  ASSERT_GE(holder, 0);
  const std::string takenPort = std::to_string(taken);
  const std::vector<Case> cases = {
      {{config, "--node", "x"}, 2, "--node: expected a window number from 1 to 4, not 'x'\n"},
      {{config, "--dropfile"},
       2,
       "--dropfile: missing its path (the drop file or its directory)\n"},
      {{config, "--line", "tcp-listen:127.0.0.1:99999,telnet"},
       2,
       "--line: bad port \"99999\" (expected a number from 1 to 65535)\n"},
      {{"--line=telnet", config},
       2,
       "--line: unknown line \"telnet\" (expected stdio, fd:N, tcp-listen:HOST:PORT, "
       "tcp:HOST:PORT, pty or /dev/...)\n"},
      // A line of the right form that cannot be opened stops the program the same way.
      {{config, "--line", "tcp-listen:127.0.0.1:" + takenPort},
       2,
       "--line: cannot listen on 127.0.0.1:" + takenPort + ": Address already in use\n"},
      {{config, "--bbs-node", "0"},
       2,
       "--bbs-node: expected the BBS's node number from 1 to 65535, not '0'\n"},
      {{config, "--bbs-node=65536"},
       2,
       "--bbs-node: expected the BBS's node number from 1 to 65535, not '65536'\n"},
      // Refused by the join, which comes after the drop file is read.
      {{"--node", "4", config, "--dropfile", Path("temp/n9")},
       0,
       "--node 4: out of 1 to 3 (line 6 of the configuration)"},
      {{config, "--node", "1", "--dropfile", Path("all.cfg")},
       0,
       "--dropfile: " + config + " is not a drop file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> argv = {VOSTREL_BINARY};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    support::ChildProcess child(
        {.argv = argv,
         .environment = {{"VOSTREL_CONSOLE", "none"}, {"VOSTREL_SPEAKER", "none"}},
         .output = support::Sink::kKept,
         .errors = support::Sink::kKept});
    const support::ChildEnd end = child.Finish();
    EXPECT_EQ(end.exitStatus, c.exitStatus);
    if (c.exitStatus == 2) {
      EXPECT_EQ(end.errors, c.line) << "one line, nothing started";
    } else {
      EXPECT_NE(end.errors.find(c.line), std::string::npos) << "the log line\n" << end.errors;
    }
  }
  close(holder);
}

// The caller's line named on the command line, VOSTREL_COMn settings beside it or not: a
// telnet caller on --line's tcp-listen is served on the port the drop file names, and a line
// that a setting names for that port or for COM1 is not opened (it would wait for a caller of
// its own first).
TEST_F(OneConfigTest, TheLineOnTheCommandLineServesATelnetCaller) {
  struct Case {
    const char* name;
    const char* setting;  // the VOSTREL_COMn beside --line, or null
    int dropFilePort;
  };
  const std::vector<Case> cases = {
      {"with no setting", nullptr, 1},
      {"over VOSTREL_COM1", "VOSTREL_COM1", 1},
      {"on the port the drop file names, over its setting", "VOSTREL_COM2", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string port = std::to_string(c.dropFilePort);
    bbs.dir.Write("temp/line/TRIBBS.SYS",
                  DropFile(19, {{2, "Lena Line"}, {7, "60"}, {12, port}, {13, "38400"}}));
    const int linePort = support::FreeTcpPort();
    const int settingPort = support::FreeTcpPort();
    ASSERT_NE(linePort, settingPort);
    const std::string line = "tcp-listen:127.0.0.1:" + std::to_string(linePort) + ",telnet";
    std::map<std::string, std::string> environment = Environment();
    environment["VOSTREL_CONSOLE"] = "none";
    if (c.setting)
      environment[c.setting] = "tcp-listen:127.0.0.1:" + std::to_string(settingPort) + ",telnet";
    bbs.dir.Write("vostrel.log", "");
    support::ChildProcess door({.argv = {VOSTREL_BINARY, Path("all.cfg"), "--node", "1",
                                         "--dropfile", Path("temp/line"), "--line", line},
                                .environment = environment});
    ASSERT_TRUE(door.Started());

    support::TelnetCaller caller(support::ConnectWithRetry(linePort));
    ASSERT_TRUE(caller.Connected());
    EXPECT_TRUE(caller.WaitForText("LENA LINE")) << caller.ScreenText();
    EXPECT_TRUE(caller.WaitForText("Vostrel V2.0")) << caller.ScreenText();
    caller.Type("typed on the line");
    EXPECT_TRUE(caller.WaitForText("typed on the line")) << caller.ScreenText();
    if (c.setting) {
      const int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(static_cast<std::uint16_t>(settingPort));
      EXPECT_NE(connect(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
          << "nobody listens where " << c.setting << " says";
      close(other);
    }
    caller.Type("\r\n/END\r\n");
    EXPECT_TRUE(caller.WaitFor([&] { return !door.Running(); })) << caller.ScreenText();
    EXPECT_EQ(door.ExitStatus(), 0);
    const std::string log = bbs.dir.Read("vostrel.log");
    EXPECT_NE(log.find("node 1, LENA LINE: start: COM" + port + " (" + line + ") at 38400 bit/s"),
              std::string::npos)
        << log;
  }
}

// The BBS parents: each starts the door with the README's set-up line for it, its placeholders
// filled in as that BBS fills them, its drop file written where it writes it, and the caller's
// line handed over its way: in the drop file (Synchronet, Mystic: door32.sys with the socket),
// by a local port the BBS listens on and the door connects to (ENiGMA½'s io: socket), or as a
// descriptor the command line names. The caller chats, leaves with /END, and where the BBS
// handed over its own socket it has the caller back on it.
class BbsParentTest : public OneConfigTest {
 protected:
  // The README's set-up lines: the first "vostrel" line after each block of comment lines,
  // by the block's first line.
  static std::string SetUpLine(const std::string& commentStart) {
    std::ifstream readme(std::string(VOSTREL_SOURCE_DIR) + "/README.md");
    std::string line;
    std::string previous;
    std::string block;
    while (std::getline(readme, line)) {
      if (line.starts_with("# ") && !previous.starts_with("# ")) block = line;
      if (line.starts_with("vostrel ") && block.starts_with(commentStart)) return line;
      previous = line;
    }
    return {};
  }
  // The line's words after the program's name, the sample configuration's path and the
  // placeholders filled in.
  std::vector<std::string> Arguments(const std::string& setUpLine,
                                     const std::map<std::string, std::string>& fill) const {
    std::istringstream words(setUpLine);
    std::vector<std::string> argv = {VOSTREL_BINARY};
    std::string word;
    words >> word;  // vostrel
    while (words >> word) {
      if (word == "/srv/bbs/chat/all.cfg") {
        argv.push_back(Path("all.cfg"));
        continue;
      }
      for (const auto& [placeholder, value] : fill) {
        for (std::size_t at = word.find(placeholder); at != std::string::npos;
             at = word.find(placeholder, at + value.size())) {
          word.replace(at, placeholder.size(), value);
        }
      }
      argv.push_back(word);
    }
    return argv;
  }
  // A connected pair on the loopback: the caller's end and the BBS's end (inherited by the
  // door unless closeOnExec).
  static std::pair<int, int> Connection(bool closeOnExec) {
    int port = 0;
    const int listener = support::ListenOnLoopback(port);
    const int callerEnd = support::ConnectWithRetry(port);
    const int bbsEnd = accept4(listener, nullptr, nullptr, closeOnExec ? SOCK_CLOEXEC : 0);
    close(listener);
    return {callerEnd, bbsEnd};
  }
  // The door's connection to the port the BBS listens on, within a bound; -1 when none came.
  static int AcceptDoor(int listener) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  }
  // The caller sees the chat under the name, types, leaves; the door ends with exit code 0.
  static void ChatAndLeave(support::TelnetCaller& caller, support::ChildProcess& door,
                           const std::string& name) {
    ASSERT_TRUE(caller.Connected());
    EXPECT_TRUE(caller.WaitForText(name)) << caller.ScreenText();
    caller.Type("hello from the BBS");
    EXPECT_TRUE(caller.WaitForText("hello from the BBS")) << caller.ScreenText();
    caller.Type("\r\n/END\r\n");
    EXPECT_TRUE(caller.WaitFor([&] { return !door.Running(); })) << caller.ScreenText();
    EXPECT_EQ(door.ExitStatus(), 0);
  }
  // The BBS writes to its socket again: the caller has it after the door's last lines.
  static void TakeTheCallerBack(support::TelnetCaller& caller, int bbsEnd) {
    const std::string back = "back at the BBS\r\n";
    ASSERT_EQ(write(bbsEnd, back.data(), back.size()), static_cast<ssize_t>(back.size()));
    EXPECT_TRUE(caller.WaitFor([&] {
      const std::string& got = caller.Received();
      return got.size() >= back.size() && got.substr(got.size() - back.size()) == back;
    })) << caller.Received();
  }
  support::ChildSetup DoorSetup(std::vector<std::string> argv) const {
    return {.argv = std::move(argv),
            .environment = {{"VOSTREL_CONSOLE", "none"},
                            {"VOSTREL_SPEAKER", "none"},
                            {"VOSTREL_LOG", Path("vostrel.log")}}};
  }
  std::string Log() const { return bbs.dir.Read("vostrel.log"); }
};

TEST_F(BbsParentTest, Synchronet) {
  const std::string setUpLine = SetUpLine("# Synchronet");
  ASSERT_NE(setUpLine, "");
  const auto [callerEnd, bbsEnd] = Connection(false);
  support::TelnetCaller caller(callerEnd);
  // Synchronet writes door32.sys in lower case in the node's directory; %# is the node number,
  // %f the drop file's path.
  const std::string dropFile =
      bbs.dir
          .Write("sbbs/node2/door32.sys", "2\n" + std::to_string(bbsEnd) +
                                              "\n38400\nSynchronet 3.20\n5\nSam Sync\nsammy\n"
                                              "50\n45\n1\n2\n")
          .string();
  support::ChildSetup setup = DoorSetup(Arguments(setUpLine, {{"%#", "2"}, {"%f", dropFile}}));
  setup.environment["SBBSNODE"] = Path("sbbs/node2/");
  setup.environment["SBBSNNUM"] = "2";
  support::ChildProcess door(setup);
  ASSERT_TRUE(door.Started());
  ChatAndLeave(caller, door, "SAM SYNC");
  TakeTheCallerBack(caller, bbsEnd);
  close(bbsEnd);
  EXPECT_NE(Log().find("node 2, SAM SYNC: start: COM1 (socket " + std::to_string(bbsEnd) +
                       " from the BBS,telnet) at 38400 bit/s, UART driver, DOOR32.SYS"),
            std::string::npos)
      << Log();
}

TEST_F(BbsParentTest, Enigma) {
  const std::string setUpLine = SetUpLine("# ENiGMA½");
  ASSERT_NE(setUpLine, "");
  // io: socket: ENiGMA½ listens on a temporary local port, {srvPort}, and relays between the
  // caller and the door that connects to it; here the test is the caller behind it.
  int srvPort = 0;
  const int listener = support::ListenOnLoopback(srvPort);
  ASSERT_GE(listener, 0);
  const std::string dropFile =
      bbs.dir
          .Write("enigma/node3/DORINFO1.DEF",
                 Lines({"Test BBS", "Ada", "Sysop", "COM1", "38400 BAUD,N,8,1", "0", "Eve",
                        "Enigma", "Town", "1", "30", "45"}))
          .string();
  support::ChildProcess door(DoorSetup(Arguments(
      setUpLine,
      {{"{node}", "3"}, {"{dropFile}", dropFile}, {"{srvPort}", std::to_string(srvPort)}})));
  ASSERT_TRUE(door.Started());
  support::TelnetCaller caller(AcceptDoor(listener));
  close(listener);
  ChatAndLeave(caller, door, "EVE ENIGMA");
  EXPECT_NE(Log().find("node 3, EVE ENIGMA: start: COM1 (tcp:127.0.0.1:" + std::to_string(srvPort) +
                       ") at 38400 bit/s, UART driver, DORINFO1.DEF"),
            std::string::npos)
      << Log();
}

TEST_F(BbsParentTest, Mystic) {
  const std::string setUpLine = SetUpLine("# Mystic");
  ASSERT_NE(setUpLine, "");
  const auto [callerEnd, bbsEnd] = Connection(false);
  support::TelnetCaller caller(callerEnd);
  const std::filesystem::path dir = bbs.dir.path() / "mystic" / "temp1";
  bbs.dir.Write("mystic/temp1/DOOR32.SYS",
                Lines({"2", std::to_string(bbsEnd), "38400", "Mystic BBS 1.12", "3", "Max Mystic",
                       "maxi", "20", "45", "1", "1"}));
  support::ChildProcess door(
      DoorSetup(Arguments(setUpLine, {{"NODE", "1"}, {"DIR", dir.string()}})));
  ASSERT_TRUE(door.Started());
  ChatAndLeave(caller, door, "MAX MYSTIC");
  TakeTheCallerBack(caller, bbsEnd);
  close(bbsEnd);
  EXPECT_NE(Log().find("node 1, MAX MYSTIC: start: COM1 (socket " + std::to_string(bbsEnd) +
                       " from the BBS,telnet) at 38400 bit/s"),
            std::string::npos)
      << Log();
}

// A BBS that names the caller's socket on the command line: descriptor 3 in the door, telnet
// on it, and the BBS keeps its own copy to take the caller back.
TEST_F(BbsParentTest, DescriptorOnTheCommandLine) {
  const std::string setUpLine = SetUpLine("# The caller's socket inherited as a descriptor");
  ASSERT_NE(setUpLine.find("--line fd:3"), std::string::npos) << setUpLine;
  const auto [callerEnd, bbsEnd] = Connection(true);
  support::TelnetCaller caller(callerEnd);
  const std::string dropFile =
      bbs.dir
          .Write(
              "bbs/node2/DOOR.SYS",
              DropFile(36,
                       {{1, "COM1:"}, {2, "38400"}, {4, "2"}, {10, "Dora Descriptor"}, {19, "45"}}))
          .string();
  support::ChildSetup setup =
      DoorSetup(Arguments(setUpLine, {{"NODE", "2"}, {"DROPFILE", dropFile}}));
  setup.descriptors = {{3, bbsEnd}};
  support::ChildProcess door(setup);
  ASSERT_TRUE(door.Started());
  ChatAndLeave(caller, door, "DORA DESCRIPTOR");
  TakeTheCallerBack(caller, bbsEnd);
  close(bbsEnd);
  EXPECT_NE(Log().find("node 2, DORA DESCRIPTOR: start: COM1 (fd:3,telnet) at 38400 bit/s"),
            std::string::npos)
      << Log();
}

}  // namespace
