// The sysop's set-up mistakes, each run through the real program: what it says, where (the
// local screen, the log, standard error) and the exit code it ends with.

#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/bbs_fixture.h"
#include "support/file_permissions.h"
#include "support/tmux_session.h"

namespace {

using support::BbsFixture;
using support::ShellQuote;
using support::TmuxSession;

// The UTF-8 byte-order mark. It is a plain pointer, so one side of a + must be a std::string:
// bbs.dir.Read() gives one, while a literal after it needs std::string(kBom).
constexpr const char* kBom = "\xEF\xBB\xBF";
// The part of a window's header that follows the name, so it fits whichever caller the node has.
constexpr const char* kChatStarted = "══ Channel 1";

// The configuration's lines, written back with one line changed (from 1); 0 changes none.
void SetConfigLine(const BbsFixture& bbs, const std::string& name, int lineNo,
                   const std::string& text) {
  std::string contents = bbs.dir.Read(name);
  std::size_t start = 0;
  for (int i = 1; i < lineNo; ++i) start = contents.find("\r\n", start) + 2;
  // The end lies before the line's CRLF, so the replacement keeps the line end and the other lines
  // keep their numbers. The text must bring no CRLF of its own.
  const std::size_t end = contents.find("\r\n", start);
  contents.replace(start, end - start, text);
  bbs.dir.Write(name, contents);
}

// A listening socket on loopback, so that its port is taken.
struct TakenPort {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  TakenPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port in the address is still 0, which lets the kernel choose a free one; getsockname()
    // below then tells which it was.
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    listen(fd, 1);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    port = ntohs(address.sin_port);
  }
  // The port is taken only as long as this object lives, so it must outlast the run that is to
  // find it taken.
  ~TakenPort() { close(fd); }
  // A copy would close the same descriptor a second time.
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;
};

// The flags are checked both ways: a true one demands the message in that place, a false one
// demands that it is absent there.
struct Where {
  bool screen = false;
  bool log = false;
  bool standardError = false;
};

// One row of the table that a single test walks through. For each row make changes the files of a
// fresh fixture, RunNode starts the program with the settings make returned, and the message is
// then looked for in the three places. Since the members are filled by position, a row that sets
// runUnder or needsRoot has to give arguments too, if only as {}.
struct Mistake {
  const char* name;
  // Spoils node 1's set-up; gives the settings to run it with. DIR in the message stands for
  // the fixture's directory.
  std::function<std::map<std::string, std::string>(BbsFixture&)> make;
  // Looked for as a part of the output, so it may begin in the middle of a line, after a time or a
  // file name.
  std::string message;
  Where where;
  bool chatStarts;  // the run goes on into the chat and is left with /END
  int exitCode;
  // The program's arguments (DIR for the fixture's directory); none: node 1's configuration.
  std::vector<std::string> arguments = {};
  // A command the program runs under (DIR as above), such as another user's identity.
  std::string runUnder = "";
  bool needsRoot = false;  // another user, a mount: the case is left out for others
};

// Another user than the test's, for files the door may not write.
constexpr uid_t kOtherUser = 65534;

// Gives a command prefix, "setpriv --reuid=65534 --regid=65534 --clear-groups". The supplementary
// groups are dropped as well, because one left over from the test's user could still grant access
// to a file.
std::string AsOtherUser() {
  return "setpriv --reuid=" + std::to_string(kOtherUser) +
         " --regid=" + std::to_string(kOtherUser) + " --clear-groups";
}

// A mount namespace of its own can be made here (root in a container may lack the right).
bool MountsAllowed() {
  // Starts as a failure, so that only a command that really ran and ended with 0 counts as
  // permission.
  int status = -1;
  support::RunCommand("unshare -m true 2>/dev/null", &status);
  return status == 0;
}

// The fixture's files, readable and writable by every user, the log's directory too.
void OpenToAll(const BbsFixture& bbs) {
  // The recursive walk below yields what is in the directory but not the directory itself, which
  // therefore gets its permissions here.
  std::filesystem::permissions(bbs.dir.path(), std::filesystem::perms::all);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(bbs.dir.path()))
    std::filesystem::permissions(entry.path(), std::filesystem::perms::all);
}

// Turns "DIR/nobbs" into "/tmp/b/nobbs" for a fixture in /tmp/b. Each search starts again from the
// front, so the fixture's own path must not contain "DIR", or the loop would never end.
std::string Expand(const std::string& text, const BbsFixture& bbs) {
  std::string out = text;
  for (std::size_t at; (at = out.find("DIR")) != std::string::npos;)
    out.replace(at, 3, bbs.dir.str());
  return out;
}

// The table is built once, at the first call, before any row's fixture is known. That is why the
// rows carry DIR as text and their functions get the fixture as an argument.
const std::vector<Mistake>& Mistakes() {
  static const std::vector<Mistake> mistakes = {
      {"line 7 names no BBS directory",
       [](BbsFixture& bbs) {
         // Nothing creates this directory. The BBS directory is not needed for chatting: the row
         // expects a warning in the log and a chat that starts all the same.
         SetConfigLine(bbs, "node1.cfg", 7, bbs.dir.str() + "/nobbs");
         return std::map<std::string, std::string>{};
       },
       "Warning: no node.dat in the BBS directory \"DIR/nobbs\" (configuration line 7)",
       {.log = true},
       true,
       0},
      {"the BBS directory holds no mwork",
       [](BbsFixture& bbs) {
         // remove() takes a directory only when it is empty and throws otherwise, so the fixture
         // must leave mwork empty.
         std::filesystem::remove(bbs.dir.path() / "bbs" / "mwork");
         return std::map<std::string, std::string>{};
       },
       "Warning: no mwork directory in the BBS directory \"DIR/bbs\" (configuration line 7)",
       {.log = true},
       true,
       0},
      {"line 9 names no drop-file directory",
       [](BbsFixture& bbs) {
         // The path is given without a slash at its end, and the expected message shows it with
         // one.
         SetConfigLine(bbs, "node1.cfg", 9, bbs.dir.str() + "/nodrop");
         return std::map<std::string, std::string>{};
       },
       "Searched DIR/nodrop/ for TRIBBS.SYS, DOOR32.SYS, DOOR.SYS, DORINFO1.DEF (in any case)",
       {.screen = true, .log = true},
       false,
       0},
      {"no drop file",
       [](BbsFixture& bbs) {
         std::filesystem::remove(bbs.dir.path() / "node1" / "TRIBBS.SYS");
         return std::map<std::string, std::string>{};
       },
       "ERROR: Cannot load TRIBBS.SYS",
       {.screen = true, .log = true},
       false,
       0},
      {"line 10 names no chat directory",
       [](BbsFixture& bbs) {
         SetConfigLine(bbs, "node1.cfg", 10, bbs.dir.str() + "/nochat/");
         return std::map<std::string, std::string>{};
       },
       "Warning: the chat directory \"DIR/nochat/\" (configuration line 10) does not exist",
       {.log = true},
       false,
       0},
      {"a byte-order mark before the configuration",
       [](BbsFixture& bbs) {
         // Y gives the sysop a window, as the later row on the sysop's window shows. The text
         // looked for is a name on the screen and no complaint: a marked file has to work like a
         // plain one.
         SetConfigLine(bbs, "node1.cfg", 15, "Y");
         bbs.dir.Write("node1.cfg", kBom + bbs.dir.Read("node1.cfg"));
         return std::map<std::string, std::string>{};
       },
       "Ada Sysop",
       {.screen = true},
       true,
       0},
      {"a byte-order mark before TRIBBS.SYS",
       [](BbsFixture& bbs) {
         // The expected text is the ordinary start line with the caller's name, so the mark must
         // neither hide the file nor spoil what is read from it.
         bbs.dir.Write("node1/TRIBBS.SYS", kBom + bbs.dir.Read("node1/TRIBBS.SYS"));
         return std::map<std::string, std::string>{};
       },
       "node 1, ALICE ARCHER: start: local call (TRIBBS.SYS)",
       {.log = true},
       true,
       0},
      {"a byte-order mark before DOOR32.SYS",
       [](BbsFixture& bbs) {
         // TRIBBS.SYS has to go, so that DOOR32.SYS is the drop file the node uses. The new file's
         // name is in lower case, which the program must find too.
         std::filesystem::remove(bbs.dir.path() / "node1" / "TRIBBS.SYS");
         bbs.dir.Write("node1/door32.sys",
                       std::string(kBom) +
                           "0\r\n0\r\n0\r\nBBS\r\n1\r\nAlice Archer\r\nAlice\r\n"
                           "10\r\n60\r\n1\r\n1\r\n");
         return std::map<std::string, std::string>{};
       },
       "node 1, ALICE ARCHER: start: local call (DOOR32.SYS)",
       {.log = true},
       true,
       0},
      {"a configuration of 14 lines",
       [](BbsFixture& bbs) {
         const std::string contents = bbs.dir.Read("node1.cfg");
         bbs.dir.Write("node1.cfg", contents.substr(0, contents.rfind("N\r\n")));
         return std::map<std::string, std::string>{};
       },
       "Configuration file DIR/node1.cfg ends after line 14 of 15; the missing lines read as "
       "empty or 0",
       {.log = true},
       true,
       0},
      {"a node above the window count",
       [](BbsFixture& bbs) {
         SetConfigLine(bbs, "node1.cfg", 8, "3");
         return std::map<std::string, std::string>{};
       },
       "Window 3 is outside the chat's windows 1 to 2 (line 8 of the configuration)",
       {.screen = true, .log = true},
       false,
       0},
      {"the sysop's window given to a node",
       [](BbsFixture& bbs) {
         SetConfigLine(bbs, "node1.cfg", 6, "3");
         SetConfigLine(bbs, "node1.cfg", 8, "3");
         SetConfigLine(bbs, "node1.cfg", 15, "Y");
         return std::map<std::string, std::string>{};
       },
       // The whole line goes on: ": give this node a window from 1 to 2, or raise line 6 to 4".
       "window 3 is the sysop's when line 15 is Y",
       {.screen = true, .log = true},
       false,
       0},
      {"a directory longer than the host takes",
       [](BbsFixture& bbs) {
         // Two slashes and 4100 letters make 4102 characters, over the limit of 4063 that the
         // message names.
         SetConfigLine(bbs, "node1.cfg", 10, "/" + std::string(4100, 'd') + "/");
         return std::map<std::string, std::string>{};
       },
       // The whole line is "Configuration file CONFIG, line 10: the directory is ..."; a
       // console left by an early end keeps its last row only.
       "longer than 4063 characters "
       "(/ddddddddddddddddddddddddddddddddddddddd...)",
       {.screen = true, .log = true},
       false,
       0},
      {"CHAT.DAT another user's",
       [](BbsFixture& bbs) {
         // Has to come before CHAT.DAT is written and given mode 0644; run afterwards, it would
         // open that file to everyone and the program could write it. The rest must be open so
         // that the other user fails at this one file and nowhere earlier.
         OpenToAll(bbs);
         bbs.dir.Write("chat/CHAT.DAT", std::string(6 * 194, '\0'));
         std::filesystem::permissions(bbs.dir.path() / "chat" / "CHAT.DAT",
                                      std::filesystem::perms(0644));
         return std::map<std::string, std::string>{};
       },
       "Cannot write DIR/chat/CHAT.DAT: DOS error 5 (access denied); only its owner may write "
       "it (mode 0644, owner root, group root); the door runs as user " +
           support::UserName(kOtherUser) + ", group " + support::GroupName(kOtherUser),
       {.screen = true, .log = true},
       false,
       0,
       {},
       AsOtherUser(),
       true},
      {"the chat directory on a read-only mount",
       [](BbsFixture&) { return std::map<std::string, std::string>{}; },
       "Cannot write DIR/chat/CHAT.DAT: DOS error 5 (access denied); the directory DIR/chat is "
       "on a read-only file system",
       {.screen = true, .log = true},
       false,
       0,
       {},
       "unshare -m sh -c 'mount --bind DIR/chat DIR/chat && "
       "mount -o remount,bind,ro DIR/chat && exec \"$0\" \"$@\"'",
       true},
      {"line 9 a DOS path whose drive has no setting",
       [](BbsFixture& bbs) {
         // The backslashes are doubled for C++ only; the file gets C:\BBS\NODE1. The returned map
         // is empty, so no VOSTREL_DRIVE_C comes from this row.
         SetConfigLine(bbs, "node1.cfg", 9, "C:\\BBS\\NODE1");
         return std::map<std::string, std::string>{};
       },
       "Line 9 of the configuration: C:\\BBS\\NODE1 names drive C:, and no setting maps that "
       "drive: VOSTREL_DRIVE_C=/host/dir maps it",
       {.screen = true, .log = true},
       false,
       0},
      {"--dropfile a DOS path whose drive has no setting",
       [](BbsFixture&) { return std::map<std::string, std::string>{}; },
       "--dropfile: C:\\BBS\\NODE1\\DOOR32.SYS names drive C:, and no setting maps that drive: "
       "VOSTREL_DRIVE_C=/host/dir maps it",
       {.screen = true, .log = true},
       false,
       0,
       {"--dropfile", "C:\\BBS\\NODE1\\DOOR32.SYS", "DIR/node1.cfg"}},
      {"the configuration's path a DOS path whose drive has no setting",
       [](BbsFixture&) { return std::map<std::string, std::string>{}; },
       "C:\\BBS\\NODE1.CFG names drive C:, and no setting maps that drive: "
       "VOSTREL_DRIVE_C=/host/dir maps it",
       {.screen = true, .log = true},
       false,
       0,
       {"C:\\BBS\\NODE1.CFG"}},
      {"line 7 a DOS path whose drive has no setting",
       [](BbsFixture& bbs) {
         // As with a BBS directory that does not exist, an unmapped drive on this line is only
         // warned of, and the chat starts.
         SetConfigLine(bbs, "node1.cfg", 7, "C:\\BBS");
         return std::map<std::string, std::string>{};
       },
       "Warning: the BBS directory (configuration line 7): C:\\BBS names drive C:, and no "
       "setting maps that drive: VOSTREL_DRIVE_C=/host/dir maps it",
       {.log = true},
       true,
       0},
      {"line 10 a DOS path whose drive has no setting",
       [](BbsFixture& bbs) {
         SetConfigLine(bbs, "node1.cfg", 10, "C:\\CHAT\\");
         return std::map<std::string, std::string>{};
       },
       "Cannot write C:\\CHAT\\CHAT.DAT: DOS error 3 (path not found); C:\\CHAT\\CHAT.DAT names "
       "drive C:, and no setting maps that drive: VOSTREL_DRIVE_C=/host/dir maps it",
       {.screen = true, .log = true},
       false,
       0},
      {"--dropfile naming a drop file that is not there",
       [](BbsFixture&) { return std::map<std::string, std::string>{}; },
       "--dropfile: DIR/node1/DOOR32.SYS is not there; DIR/node1/ holds these drop files: "
       "TRIBBS.SYS",
       {.screen = true, .log = true},
       false,
       0,
       {"--dropfile", "DIR/node1/DOOR32.SYS", "DIR/node1.cfg"}},
      {"a DOOR32.SYS local call while VOSTREL_COM1 is set",
       [](BbsFixture& bbs) {
         // Without TRIBBS.SYS the node reads the DOOR32.SYS below, whose first line, 0, makes the
         // call local and so contradicts the setting returned at the end.
         std::filesystem::remove(bbs.dir.path() / "node1" / "TRIBBS.SYS");
         bbs.dir.Write(
             "node1/door32.sys",
             "0\r\n0\r\n0\r\nBBS\r\n1\r\nAlice Archer\r\nAlice\r\n10\r\n60\r\n1\r\n1\r\n");
         // The pane is the caller's terminal: the caller is served there.
         return std::map<std::string, std::string>{{"VOSTREL_COM1", "stdio,utf8"}};
       },
       "Warning: DOOR32.SYS line 1 (\"0\") makes the call local, but VOSTREL_COM1 sets the "
       "caller's line (stdio,utf8): the caller is served on COM1, as the setting says",
       {.log = true},
       true,
       0},
      {"a malformed setting",
       [](BbsFixture&) {
         // A setting that cannot be understood ends the run with code 2, where the mistakes in
         // files and paths above end it with 0, and the message goes to standard error alone.
         return std::map<std::string, std::string>{{"VOSTREL_COM1", "bogus"}};
       },
       "VOSTREL_COM1: unknown line \"bogus\" (expected stdio, fd:N, tcp-listen:HOST:PORT, "
       "tcp:HOST:PORT, pty or /dev/...)",
       {.standardError = true},
       false,
       2},
  };
  return mistakes;
}

// Runs node 1 in a pane; gives the screen, the log and the exit code.
struct NodeRun {
  // The screen is the one in the chat when the chat starts, otherwise the one left at the end.
  std::string screen, log;
  int exitCode = -1;
};

// With no arguments given, the program gets node 1's configuration. The settings come by value, so
// the two added here do not reach the caller's map, and they replace any the caller set under the
// same names.
NodeRun RunNode(const BbsFixture& bbs, std::map<std::string, std::string> settings, bool chatStarts,
                const std::vector<std::string>& arguments = {}, const std::string& runUnder = "") {
  const std::string log = bbs.dir.str() + "/vostrel.log";
  settings["VOSTREL_SPEAKER"] = "none";
  settings["VOSTREL_LOG"] = log;
  NodeRun run;
  // The prefix stays unquoted so that the shell splits it into words, while the program's path and
  // arguments are quoted. In the read-only mount's row, sh -c receives the program's path as $0
  // and the arguments as $@, and its exec starts the program with them.
  std::string command = (runUnder.empty() ? "" : runUnder + " ") + ShellQuote(VOSTREL_BINARY);
  for (const std::string& argument :
       arguments.empty() ? std::vector<std::string>{bbs.dir.str() + "/node1.cfg"} : arguments)
    command += " " + ShellQuote(argument);
  // The exit code is saved right after the program, because sleep would overwrite $?; the subshell
  // at the end hands it on as the pane's own status. Standard error goes to a file, so a message
  // found on the screen did not come from there.
  TmuxSession node("mistake",
                   command + " 2>" + ShellQuote(bbs.dir.str() + "/stderr.txt") +
                       // A run that ends at once leaves its screen for the pane to keep.
                       "; code=$?; sleep 1; (exit $code)",
                   settings);
  if (chatStarts) {
    // GoogleTest's ASSERT macros work only in functions that return void, so failures here are
    // recorded and the run goes on to its end.
    EXPECT_TRUE(node.WaitForText(kChatStarted)) << node.ScreenText();
    // Taken before /END is typed, while the chat still fills the screen.
    run.screen = node.ScreenText();
    node.Type("/END");
    node.Key("Enter");
  }
  EXPECT_TRUE(node.WaitForExit());
  if (!chatStarts) run.screen = node.ScreenText();
  run.exitCode = node.ExitStatus();
  // A run may end before it writes a log, and the missing file then counts as an empty one.
  run.log = std::filesystem::exists(log) ? bbs.dir.Read("vostrel.log") : std::string();
  return run;
}

// All rows run in this one test, each with a fixture of its own. A failed expectation does not
// stop the loop, so one run of the test reports every row that went wrong.
TEST(SysopMistakesTest, EachMistakeIsNamedWhereTheSysopLooks) {
  if (!support::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  for (const Mistake& m : Mistakes()) {
    // Adds the row's name to each failure below, since the line numbers are the same for all rows.
    SCOPED_TRACE(m.name);
    // Passes over this row alone; GTEST_SKIP would leave the whole test and the rows after it.
    if (m.needsRoot && geteuid() != 0) continue;
    // Being root is not enough for the mount's row, so the right is tried out first.
    if (m.runUnder.starts_with("unshare") && !MountsAllowed()) continue;
    BbsFixture bbs;
    bbs.AddNode({.node = 1});
    // Has to follow AddNode, whose files it changes, and come before RunNode, which starts the
    // program on them.
    const std::map<std::string, std::string> settings = m.make(bbs);
    std::vector<std::string> arguments;
    for (const std::string& argument : m.arguments) arguments.push_back(Expand(argument, bbs));
    const NodeRun run = RunNode(bbs, settings, m.chatStarts, arguments, Expand(m.runUnder, bbs));
    const std::string message = Expand(m.message, bbs);
    // The shell creates this file for the redirection even when nothing is written to it, so it
    // can be read after any run.
    const std::string errors = bbs.dir.Read("stderr.txt");
    // The screen's rows, each as wide as the screen, are joined for a message that wraps.
    std::string screen;
    // min() turns a search that finds no further newline into the end of the text, so a last row
    // without one is still taken; start then lies past the end and the loop stops.
    for (std::size_t start = 0; start < run.screen.size();) {
      const std::size_t end = std::min(run.screen.find('\n', start), run.screen.size());
      std::string row = run.screen.substr(start, end - start);
      // Blanks at a row's end may be missing from the captured text, and a message that wraps
      // there would lose the space between two words: a row of 78 letters gets two blanks. The
      // width is counted in bytes, so a row of box characters may already exceed 80, and max()
      // keeps it from being cut.
      row.resize(std::max<std::size_t>(row.size(), 80), ' ');
      screen += row;
      start = end + 1;
    }
    EXPECT_EQ(run.exitCode, m.exitCode);
    EXPECT_EQ(screen.find(message) != std::string::npos, m.where.screen) << run.screen;
    EXPECT_EQ(run.log.find(message) != std::string::npos, m.where.log) << run.log;
    EXPECT_EQ(errors.find(message) != std::string::npos, m.where.standardError) << errors;
    if (m.where.log) {
      const std::string line = message + "\n";
      // Equal first and last positions mean that the line stands in the log once. The newline ties
      // this to messages that reach the end of their line; for one that stops earlier, both
      // searches give npos and the check above alone decides.
      EXPECT_EQ(run.log.find(line), run.log.rfind(line)) << "once: " << run.log;
    }
  }
}

TEST(SysopMistakesTest, ALineThatCannotListenNamesItsSetting) {
  if (!support::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  BbsFixture bbs;
  bbs.AddNode({.node = 1});
  // Declared before the run and alive until the test ends, so the port is taken all the while the
  // program tries to listen on it.
  const TakenPort taken;
  const std::string setting = "tcp-listen:127.0.0.1:" + std::to_string(taken.port);
  const NodeRun run = RunNode(bbs, {{"VOSTREL_COM1", setting}}, false);
  EXPECT_EQ(run.exitCode, 2);
  // The whole of standard error is compared, so any further line the program wrote there would
  // fail the test.
  EXPECT_EQ(bbs.dir.Read("stderr.txt"),
            "VOSTREL_COM1: cannot listen on 127.0.0.1:" + std::to_string(taken.port) +
                ": Address already in use\n");
}

TEST(SysopMistakesTest, TwoNodesOnOneWindow) {
  if (!support::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  BbsFixture bbs;
  const std::string first = bbs.AddNode({.node = 1});
  TmuxSession running("first", ShellQuote(VOSTREL_BINARY) + " " + ShellQuote(first),
                      {{"VOSTREL_SPEAKER", "none"}});
  // The first node must be in the chat before the second starts; otherwise the second could get in
  // and the first be turned away.
  ASSERT_TRUE(running.WaitForText(kChatStarted)) << running.ScreenText();
  // No arguments means node1.cfg again, the very configuration the first node runs with.
  const NodeRun second = RunNode(bbs, {}, false);
  EXPECT_EQ(second.exitCode, 0);
  const std::string message =
      "Node 1 is already in the chat: another running node has the same node number";
  EXPECT_NE(second.screen.find(message), std::string::npos) << second.screen;
  EXPECT_NE(second.log.find(message), std::string::npos) << second.log;
  // The first node must still answer and leave in the usual way after the second was turned away.
  running.Type("/END");
  running.Key("Enter");
  EXPECT_TRUE(running.WaitForExit());
}

TEST(SysopMistakesTest, NoArgumentPrintsTheUsage) {
  int status = -1;
  // Needs no tmux: the output comes through RunCommand, and standard input is empty, so the
  // program could not wait for a key.
  const std::string out = support::RunCommand(ShellQuote(VOSTREL_BINARY) + " </dev/null", &status);
  EXPECT_EQ(status, 0);
  // A result of 0 means that the output begins with these lines; whatever follows them is left
  // open.
  EXPECT_EQ(out.rfind("Usage: vostrel [--node N] [--dropfile PATH] [--line SPEC] [--bbs-node N]\n"
                      "               CONFIG [/L] [/F]\n",
                      0),
            0u)
      << out;
}

}  // namespace
