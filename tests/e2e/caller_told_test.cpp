// What the door says as a run ends, read where the caller reads it: the bytes that leave the
// caller's socket or terminal go through a terminal emulator (libvterm). The time limit in the
// middle of the chat on every kind of line, through the UART driver and through FOSSIL; and
// every failure before the chat, which tells the caller one line and returns to the BBS with
// exit code 0. The node runs as a BBS starts it, without a console; its log tells what the
// sysop sees.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/bbs_fixture.h"
#include "support/child_process.h"
#include "support/console_pty.h"
#include "support/line_io.h"
#include "support/screen_reader.h"
#include "support/telnet_data.h"
#include "support/tmux_session.h"

namespace {

using support::BbsFixture;
using Clock = std::chrono::steady_clock;

constexpr const char* kFakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
constexpr char kTimeLimitLine[] = "(*** Time limit exceeded ***)";
constexpr char kNotAvailable[] = "The chat is not available right now. Please tell the sysop.";

// How the caller reaches the node.
enum class LineKind {
  TelnetListener,  // VOSTREL_COM1=tcp-listen:...,telnet; the caller connects
  Stdio,           // VOSTREL_COM1=stdio on the node's terminal, which the caller holds
  Door32Socket,    // the BBS hands the caller's telnet socket over in DOOR32.SYS
  TcpLine,         // VOSTREL_COM1=tcp:...; the node connects to the caller's end
};

// The caller's end: a descriptor read without blocking, telnet commands taken out where the
// line speaks telnet; what arrived, as the caller's terminal shows it.
class CallerEnd {
 public:
  CallerEnd(int fd, bool telnet, bool owned) : fd_(fd), telnet_(telnet), owned_(owned) {}
  ~CallerEnd() {
    if (owned_ && fd_ >= 0) close(fd_);
  }
  CallerEnd(const CallerEnd&) = delete;
  CallerEnd& operator=(const CallerEnd&) = delete;

  void Type(const std::string& text) const {
    ASSERT_EQ(write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // Reads what has come within a few milliseconds.
  void Pump() {
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, 20) > 0 && (p.revents & POLLIN)) {
      char chunk[4096];
      const ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return;
      const std::string_view bytes(chunk, static_cast<std::size_t>(n));
      if (telnet_) {
        telnetData_.Take(bytes, data_);
      } else {
        data_.append(bytes);
      }
    }
  }
  // Pumps until the predicate holds or the bound (which only stops a hung test) runs out.
  bool WaitFor(const std::function<bool()>& done,
               std::chrono::seconds bound = std::chrono::seconds(20)) {
    const auto end = Clock::now() + bound;
    while (Clock::now() < end) {
      Pump();
      if (done()) return true;
    }
    return done();
  }
  // The caller's screen from the last clear screen on; rows without their trailing blanks.
  std::vector<std::string> Rows() const {
    support::ScreenReader screen;
    const std::size_t lastClear = data_.rfind('\f');
    screen.Feed(lastClear == std::string::npos ? data_ : data_.substr(lastClear));
    std::vector<std::string> rows;
    for (int row = 1; row <= screen.Rows(); ++row) {
      std::string text = screen.Row(row);
      text.erase(text.find_last_not_of(' ') + 1);
      rows.push_back(text);
    }
    return rows;
  }
  bool Shows(const std::string& text) const {
    for (const std::string& row : Rows()) {
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  }
  std::string ScreenText() const {
    std::string text;
    for (const std::string& row : Rows()) text += row + "\n";
    return text;
  }

 private:
  int fd_;
  bool telnet_;
  bool owned_;
  support::TelnetData telnetData_;
  std::string data_;
};

// A node with its caller on a line of the given kind, started as a BBS starts it.
class CalledNode {
 public:
  CalledNode(const BbsFixture& bbs, const std::string& config, LineKind kind, bool fossil,
             std::map<std::string, std::string> environment,
             std::vector<std::string> options = {}) {
    support::ChildSetup setup{.argv = {VOSTREL_BINARY, config},
                              .environment = std::move(environment)};
    setup.argv.insert(setup.argv.end(), options.begin(), options.end());
    setup.environment["VOSTREL_CONSOLE"] = "none";
    setup.environment["VOSTREL_SPEAKER"] = "none";
    setup.environment["VOSTREL_LOG"] = bbs.dir.str() + "/vostrel.log";
    if (fossil) {
      setup.argv.push_back("/F");
      setup.environment["VOSTREL_FOSSIL"] = "1";
    }
    switch (kind) {
      case LineKind::TelnetListener: {
        const int port = support::FreeTcpPort();
        setup.environment["VOSTREL_COM1"] =
            "tcp-listen:127.0.0.1:" + std::to_string(port) + ",telnet";
        Start(setup);
        caller_ = std::make_unique<CallerEnd>(support::ConnectWithRetry(port), true, true);
        break;
      }
      case LineKind::Stdio:
        setup.environment["VOSTREL_COM1"] = "stdio";
        setup.terminal = pty_.slave;
        Start(setup);
        caller_ = std::make_unique<CallerEnd>(pty_.master, false, false);
        break;
      case LineKind::Door32Socket: {
        int port = 0;
        const int listener = support::ListenOnLoopback(port);
        const int callerFd = support::ConnectWithRetry(port);
        // Accepted without close-on-exec: the node inherits it.
        bbsFd_ = accept(listener, nullptr, nullptr);
        close(listener);
        std::filesystem::remove(bbs.dir.path() / "node1" / "TRIBBS.SYS");
        bbs.dir.Write("node1/door32.sys", "2\n" + std::to_string(bbsFd_) +
                                              "\n38400\nTest BBS 1.0\n7\nCarl Caller\nCarl\n"
                                              "20\n1\n1\n1\n");
        Start(setup);
        caller_ = std::make_unique<CallerEnd>(callerFd, true, true);
        break;
      }
      case LineKind::TcpLine: {
        int port = 0;
        const int listener = support::ListenOnLoopback(port);
        setup.environment["VOSTREL_COM1"] = "tcp:127.0.0.1:" + std::to_string(port);
        Start(setup);
        pollfd p{listener, POLLIN, 0};
        const int fd = poll(&p, 1, 20000) > 0 ? accept(listener, nullptr, nullptr) : -1;
        close(listener);
        caller_ = std::make_unique<CallerEnd>(fd, false, true);
        break;
      }
    }
  }
  ~CalledNode() {
    if (bbsFd_ >= 0) close(bbsFd_);
  }
  CalledNode(const CalledNode&) = delete;
  CalledNode& operator=(const CalledNode&) = delete;

  CallerEnd& caller() { return *caller_; }
  support::ChildProcess& process() { return *process_; }
  // Waits until the node has ended, reading the caller's end meanwhile; then what is left.
  bool End() {
    const bool ended = process_->WaitForExit(std::chrono::seconds(30), [this] { caller_->Pump(); });
    caller_->Pump();
    return ended;
  }

 private:
  void Start(const support::ChildSetup& setup) {
    process_ = std::make_unique<support::ChildProcess>(setup);
  }
  support::ConsolePty pty_;
  int bbsFd_ = -1;
  std::unique_ptr<support::ChildProcess> process_;
  std::unique_ptr<CallerEnd> caller_;
};

const char* KindName(LineKind kind) {
  switch (kind) {
    case LineKind::TelnetListener:
      return "TelnetListener";
    case LineKind::Stdio:
      return "Stdio";
    case LineKind::Door32Socket:
      return "Door32Socket";
    case LineKind::TcpLine:
      return "TcpLine";
  }
  return "";
}

// A program built with AddressSanitizer wants its runtime first among the preloaded libraries;
// libfaketime comes before it here, which it is told to accept.
std::string AsanOptionsWithPreload() {
  const char* given = std::getenv("ASAN_OPTIONS");
  const std::string options = given != nullptr ? given : "";
  return (options.empty() ? "" : options + ":") + "verify_asan_link_order=0";
}

struct TimeLimitCase {
  LineKind kind;
  bool fossil;
};

void PrintTo(const TimeLimitCase& c, std::ostream* os) {
  *os << KindName(c.kind) << (c.fossil ? ", FOSSIL" : ", UART driver");
}

class TimeLimitTest : public ::testing::TestWithParam<TimeLimitCase> {};

// The caller chats with a limit of one minute; the node runs under libfaketime, whose clock the
// test moves on by a minute and a few seconds (the steady clock with it). The closing line is
// on the caller's screen, beside what the caller typed, before the line closes.
TEST_P(TimeLimitTest, TheCallerReadsThatTheTimeIsUp) {
  if (!std::filesystem::exists(kFakeTimeLibrary)) GTEST_SKIP() << "libfaketime is not installed";
  const TimeLimitCase& c = GetParam();
  BbsFixture bbs;
  const std::string config = bbs.AddNode(
      {.node = 1, .callerName = "CARL CALLER", .comPort = 1, .callerSpeed = 38400, .minutes = 1});
  const std::string timeFile = bbs.dir.str() + "/clock";
  const auto setClock = [&](const char* time) {
    std::ofstream(timeFile, std::ios::trunc) << "@" << time << "\n";
  };
  setClock("2026-12-25 03:00:00");
  CalledNode node(bbs, config, c.kind, c.fossil,
                  {{"TZ", "UTC"},
                   {"LD_PRELOAD", kFakeTimeLibrary},
                   {"FAKETIME_TIMESTAMP_FILE", timeFile},
                   {"FAKETIME_NO_CACHE", "1"},
                   {"ASAN_OPTIONS", AsanOptionsWithPreload()}});
  ASSERT_TRUE(node.process().Started());
  CallerEnd& caller = node.caller();
  ASSERT_TRUE(caller.WaitFor([&] { return caller.Shows("CARL CALLER"); })) << caller.ScreenText();
  caller.Type("hello");
  ASSERT_TRUE(caller.WaitFor([&] { return caller.Shows("hello"); })) << caller.ScreenText();

  setClock("2026-12-25 03:01:05");
  ASSERT_TRUE(node.End()) << caller.ScreenText();
  EXPECT_EQ(node.process().ExitStatus(), 0);
  EXPECT_TRUE(caller.Shows(kTimeLimitLine)) << caller.ScreenText();
  EXPECT_TRUE(caller.Shows("hello")) << caller.ScreenText();
  EXPECT_NE(bbs.dir.Read("vostrel.log").find("end: (*** Time limit exceeded ***) (exit code 0)"),
            std::string::npos)
      << bbs.dir.Read("vostrel.log");
}

INSTANTIATE_TEST_SUITE_P(Lines, TimeLimitTest,
                         ::testing::Values(TimeLimitCase{LineKind::TelnetListener, false},
                                           TimeLimitCase{LineKind::TelnetListener, true},
                                           TimeLimitCase{LineKind::Stdio, false},
                                           TimeLimitCase{LineKind::Stdio, true},
                                           TimeLimitCase{LineKind::Door32Socket, false},
                                           TimeLimitCase{LineKind::Door32Socket, true},
                                           TimeLimitCase{LineKind::TcpLine, false},
                                           TimeLimitCase{LineKind::TcpLine, true}),
                         [](const ::testing::TestParamInfo<TimeLimitCase>& p) {
                           return std::string(KindName(p.param.kind)) +
                                  (p.param.fossil ? "Fossil" : "Uart");
                         });

// Replaces the text of one line (counted from 1) of a configuration file.
void SetConfigLine(const std::string& path, int lineNo, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  for (int i = 1; i < lineNo; ++i) start = all.find("\r\n", start) + 2;
  const std::size_t end = all.find("\r\n", start);
  all.replace(start, end - start, text);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << all;
}

// Every failure before the chat that a caller can be told of: the caller's screen holds the one
// line under the start's two empty ones, the log ends with the sysop's reason, and the node
// returns to the BBS with exit code 0.
TEST(FailureBeforeTheChatTest, TellsTheCallerOneLine) {
  struct Case {
    const char* name;
    support::NodeSetup node;
    std::vector<std::string> options;
    std::function<void(const BbsFixture&, const std::string& config)> prepare;
    std::string callerLine;  // code page 437
    std::string reason;      // the log's end line gives it
  };
  const auto chatDir = [](const std::string& dir) {
    return [dir](const BbsFixture& bbs, const std::string& config) {
      SetConfigLine(config, 10, bbs.dir.str() + dir);
    };
  };
  const std::vector<Case> cases = {
      {"the chat directory is missing",
       {},
       {},
       chatDir("/nochat/"),
       kNotAvailable,
       "Cannot write {dir}/nochat/CHAT.DAT: DOS error 3 (path not found)"},
      {"the chat directory is a file",
       {},
       {},
       [](const BbsFixture& bbs, const std::string& config) {
         bbs.dir.Write("plain", "not a directory");
         SetConfigLine(config, 10, bbs.dir.str() + "/plain/");
       },
       kNotAvailable,
       "Cannot write {dir}/plain/CHAT.DAT: DOS error"},
      {"CHAT.DAT is a directory",
       {},
       {},
       [](const BbsFixture& bbs, const std::string&) {
         std::filesystem::create_directories(bbs.dir.path() / "chat" / "CHAT.DAT");
       },
       kNotAvailable,
       "Cannot write {dir}/chat/CHAT.DAT: DOS error"},
      {"--node beyond line 6",
       {},
       {"--node", "3"},
       {},
       kNotAvailable,
       "--node 3: out of 1 to 2 (line 6 of the configuration)"},
      {"in German",
       {.language = 1},
       {},
       chatDir("/nochat/"),
       "Der Chat ist gerade nicht verf\x81gbar. Bitte sag dem Sysop Bescheid.",
       "Cannot write {dir}/nochat/CHAT.DAT: DOS error 3 (path not found)"},
      {"line 8 beyond line 6",
       {.node = 3},
       {},
       {},
       "Node number 3 outside 1 to 2",
       "Node number 3 outside 1 to 2"},
      {"line 6 above 4",
       {.nodeCount = 5},
       {},
       {},
       "Maximal 4 Nodes allowed",
       "Maximal 4 Nodes allowed"},
      {"the sysop's window",
       {.node = 2, .sysopInChat = "Y"},
       {},
       {},
       "window 2 is the sysop's when line 15 is Y: give this node a window from 1 to 1, or raise "
       "line 6 to 3",
       "window 2 is the sysop's when line 15 is Y: give this node a window from 1 to 1, or raise "
       "line 6 to 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BbsFixture bbs;
    support::NodeSetup setup = c.node;
    setup.callerName = "CARL CALLER";
    setup.callerSpeed = 38400;
    const std::string config = bbs.AddNode(setup);
    if (c.prepare) c.prepare(bbs, config);
    CalledNode node(bbs, config, LineKind::TelnetListener, false, {}, c.options);
    ASSERT_TRUE(node.process().Started());
    ASSERT_TRUE(node.End());
    EXPECT_EQ(node.process().ExitStatus(), 0);
    const std::vector<std::string> rows = node.caller().Rows();
    std::vector<std::string> expected(rows.size());
    for (std::size_t at = 0, row = 2; at < c.callerLine.size(); at += 80, ++row) {
      expected[row] = c.callerLine.substr(at, 80);
      expected[row].erase(expected[row].find_last_not_of(' ') + 1);
    }
    EXPECT_EQ(rows, expected) << node.caller().ScreenText();
    std::string reason = c.reason;
    if (const std::size_t at = reason.find("{dir}"); at != std::string::npos)
      reason.replace(at, 5, bbs.dir.str());
    const std::string log = bbs.dir.Read("vostrel.log");
    EXPECT_NE(log.find("end: " + reason), std::string::npos) << log;
    EXPECT_NE(log.find("(exit code 0)"), std::string::npos) << log;
  }
}

// A running node holds the window: the second run on it says so to its caller.
TEST(FailureBeforeTheChatTest, AWindowThatARunningNodeHoldsIsSaidToTheCaller) {
  BbsFixture bbs;
  // The first run: a local call without a console, which stays until it is stopped.
  const std::string firstConfig = bbs.dir.str() + "/first.cfg";
  std::filesystem::copy_file(bbs.AddNode({.node = 1, .callerName = "ADA LOCAL"}), firstConfig);
  std::filesystem::create_directories(bbs.dir.path() / "first");
  std::filesystem::copy_file(bbs.dir.path() / "node1" / "TRIBBS.SYS",
                             bbs.dir.path() / "first" / "TRIBBS.SYS");
  SetConfigLine(firstConfig, 9, bbs.dir.str() + "/first");
  support::ChildProcess first(
      {.argv = {VOSTREL_BINARY, firstConfig},
       .environment = {{"VOSTREL_CONSOLE", "none"}, {"VOSTREL_SPEAKER", "none"}}});
  ASSERT_TRUE(first.Started());
  // In the chat, and a few beats of its own.
  const auto end = Clock::now() + std::chrono::seconds(20);
  const auto activeInChatDat = [&] {
    std::ifstream in(bbs.ChatDat(), std::ios::binary);
    in.seekg(194);
    return in.get() == 1;
  };
  while (Clock::now() < end && !activeInChatDat()) usleep(20000);
  ASSERT_TRUE(activeInChatDat());
  usleep(1500000);

  const std::string config =
      bbs.AddNode({.node = 1, .callerName = "CARL CALLER", .callerSpeed = 38400});
  CalledNode node(bbs, config, LineKind::TelnetListener, false, {});
  ASSERT_TRUE(node.End());
  EXPECT_EQ(node.process().ExitStatus(), 0);
  const std::string line =
      "Node 1 is already in the chat: another running node has the same node number";
  const std::vector<std::string> rows = node.caller().Rows();
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[2], line) << node.caller().ScreenText();
  EXPECT_NE(bbs.dir.Read("vostrel.log").find("end: " + line), std::string::npos)
      << bbs.dir.Read("vostrel.log");
  first.Stop(std::chrono::seconds(10));
}

}  // namespace
