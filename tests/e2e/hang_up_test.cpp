// Hang-ups with a caller on a TCP line through the UART driver: the caller hanging up and a
// stop signal coming during the leave (as socat sends one), a caller relayed by socat hanging
// up with the signal straight after, and the sysop's terminal hanging up while the caller chats
// on.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chat_records.h"
#include "support/bbs_fixture.h"
#include "support/child_process.h"
#include "support/pane_node.h"
#include "support/tmux_session.h"

namespace {

using support::BbsFixture;
using support::TmuxSession;

constexpr auto kWaitBound = std::chrono::seconds(30);

bool WaitUntil(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + kWaitBound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The caller at the far end of a node's tcp-listen line: connects once the node listens, keeps
// everything the node sends, types and hangs up.
class TcpCaller {
 public:
  explicit TcpCaller(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    WaitUntil([&] {
      fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
      close(fd_);
      fd_ = -1;
      return false;
    });
    if (fd_ >= 0) reader_ = std::thread([this] { Read(); });
  }
  ~TcpCaller() {
    HangUp();
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
  }
  TcpCaller(const TcpCaller&) = delete;
  TcpCaller& operator=(const TcpCaller&) = delete;

  bool Connected() const { return fd_ >= 0; }
  void Type(const std::string& text) {
    for (char c : text) {
      // One key at a time, as a person types.
      ASSERT_EQ(send(fd_, &c, 1, MSG_NOSIGNAL), 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  void HangUp() {
    if (fd_ >= 0 && !hungUp_.exchange(true)) shutdown(fd_, SHUT_RDWR);
  }
  // Everything received, once the node has closed the line.
  bool WaitForEnd() const {
    return WaitUntil([this] { return ended_.load(); });
  }
  std::string Received() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  void Read() {
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      const std::lock_guard<std::mutex> lock(mutex_);
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    ended_ = true;
  }

  int fd_ = -1;
  std::atomic<bool> hungUp_ = false;
  std::atomic<bool> ended_ = false;
  std::mutex mutex_;
  std::string received_;
  std::thread reader_;
};

// A node whose console is a pseudo-terminal that is also its controlling terminal, as when the
// sysop starts it from a terminal of his own. The test reads what the console shows and can
// hang the terminal up.
class ConsoleNode {
 public:
  ConsoleNode(const std::string& config, const std::map<std::string, std::string>& settings) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    const std::string slave = ptsname(master_);
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ioctl(master_, TIOCSWINSZ, &size);

    node_ = std::make_unique<support::ChildProcess>(support::ChildSetup{
        .argv = {VOSTREL_BINARY, config}, .environment = settings, .terminal = slave});
    reader_ = std::thread([this] { Drain(); });
  }
  ~ConsoleNode() { HangUp(); }
  ConsoleNode(const ConsoleNode&) = delete;
  ConsoleNode& operator=(const ConsoleNode&) = delete;

  bool Started() const { return node_ && node_->Started(); }
  // Closes the terminal's other end: the terminal hangs up, and the node's session gets SIGHUP.
  void HangUp() {
    stopReading_ = true;
    if (reader_.joinable()) reader_.join();
    if (master_ >= 0) close(master_);
    master_ = -1;
  }
  bool Running() { return node_ && node_->Running(); }
  int ExitStatus() const { return node_ ? node_->ExitStatus() : -1; }

 private:
  // The console's output is read all along, so that the node never waits on a full terminal.
  void Drain() {
    char buffer[4096];
    while (!stopReading_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0 && read(master_, buffer, sizeof buffer) <= 0) break;
    }
  }

  int master_ = -1;
  std::unique_ptr<support::ChildProcess> node_;  // killed and reaped if still running
  std::atomic<bool> stopReading_ = false;
  std::thread reader_;
};

class HangUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!support::TmuxAvailable()) GTEST_SKIP() << "needs tmux";
  }
  // Node 1 with a caller on a TCP line at 38400 bit/s, through the internal UART driver.
  std::map<std::string, std::string> RemoteSettings(int port) const {
    return {{"VOSTREL_SPEAKER", "none"},
            {"VOSTREL_COM1", "tcp-listen:127.0.0.1:" + std::to_string(port)}};
  }
  std::string RemoteConfig(int speed) const {
    return bbs.AddNode({.node = 1,
                        .callerName = "CARL CALLER",
                        .comPort = 1,
                        .callerSpeed = 38400,
                        .speed = speed});
  }
  std::unique_ptr<TmuxSession> StartLocalNode() const {
    const std::string config = bbs.AddNode({.node = 2, .callerName = "BOB BAKER"});
    return std::make_unique<TmuxSession>(
        "local-node", support::ShellQuote(VOSTREL_BINARY) + " " + support::ShellQuote(config),
        std::map<std::string, std::string>{{"VOSTREL_SPEAKER", "none"}});
  }
  bool CallerJoined() const {
    const chat::NodeRecord r = e2e::ReadChatRecord(bbs.ChatDat(), 1);
    return r.active == 1 && r.name.str() == "CARL CALLER";
  }
  // Node 2 shows window 1 without its participant: the leave announcement and a bare header.
  static bool WindowOneLeft(const std::vector<std::string>& rows) {
    bool announced = false;
    for (const std::string& row : rows)
      announced |= row.find("CARL CALLER has left chat.") != std::string::npos;
    return announced && !rows.empty() && rows[0].find("CARL CALLER") == std::string::npos;
  }

  BbsFixture bbs;
};

// socat EXEC: sends SIGTERM when the caller hangs up, which lands in the leave's pause after
// "Carrier Dropped…". The leave runs to its end: the others see it, the record is freed.
TEST_F(HangUpTest, StopDuringTheLeaveAfterTheCallerHungUp) {
  const int port = support::FreeTcpPort();
  // Speed 10: the leave's pause lasts 2 seconds.
  support::PaneNode node1("remote-node", {VOSTREL_BINARY, RemoteConfig(10)}, RemoteSettings(port));
  const std::unique_ptr<TmuxSession> node2 = StartLocalNode();
  TcpCaller caller(port);
  ASSERT_TRUE(caller.Connected());
  ASSERT_TRUE(WaitUntil([&] { return CallerJoined(); }));
  ASSERT_TRUE(node2->WaitForText("CARL CALLER══ Channel 1")) << node2->ScreenText();

  caller.HangUp();
  ASSERT_TRUE(WaitUntil([&] {
    const chat::NodeRecord r = e2e::ReadChatRecord(bbs.ChatDat(), 1);
    return r.active == 1 && r.slot1.str() == "CARL CALLER has left chat.";
  })) << node1.session().ScreenText();
  node1.Signal(SIGTERM);

  ASSERT_TRUE(node1.WaitForExit()) << node1.session().ScreenText();
  EXPECT_EQ(node1.ExitStatus(), 0) << node1.session().ScreenText();
  EXPECT_TRUE(e2e::RecordFree(bbs.ChatDat(), 1));
  EXPECT_TRUE(node1.session().WaitForText("Carrier Dropped, returning to BBS."));
  EXPECT_TRUE(node1.session().WaitForText("Error : 0")) << node1.session().ScreenText();
  EXPECT_TRUE(node2->WaitFor(WindowOneLeft)) << node2->ScreenText();

  node2->Type("/END");
  node2->Key("Enter");
  EXPECT_TRUE(node2->WaitForExit());
}

// The one process socat runs for its caller, once it is there.
pid_t ChildOf(pid_t parent) {
  pid_t child = 0;
  WaitUntil([&] {
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                           "/children");
    return static_cast<bool>(children >> child);
  });
  return child;
}

// The end line of the run's log, without its time stamp and subject.
std::string EndReason(const std::string& log) {
  const std::string marker = ": end: ";
  const std::size_t at = log.rfind(marker);
  if (at == std::string::npos) return {};
  const std::size_t start = at + marker.size();
  return log.substr(start, log.find(" (exit code", start) - start);
}

// A BBS that relays its caller through socat (TCP-LISTEN, EXEC: of the door on a pty): when the
// caller hangs up, socat closes the pty and sends SIGTERM straight after. The log tells the
// lost carrier then; SIGTERM with the caller still there stays a stop signal.
TEST_F(HangUpTest, StopSignalThatFollowsAHangUpIsTheLostCarrier) {
  if (access("/usr/bin/socat", X_OK) != 0) GTEST_SKIP() << "needs socat";
  enum class Action { CallerHangsUp, SignalAlone };
  struct Case {
    const char* name;
    Action action;
    std::string reason;
  };
  const Case cases[] = {
      {"the caller hangs up", Action::CallerHangsUp, "Carrier Dropped, returning to BBS."},
      {"SIGTERM with the caller on", Action::SignalAlone, "Stopped by SIGTERM"},
  };
  const std::string config = RemoteConfig(2);
  const std::string logPath = bbs.dir.str() + "/vostrel.log";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bbs.dir.Write("vostrel.log", "");
    const int port = support::FreeTcpPort();
    support::ChildProcess relay(support::ChildSetup{
        .argv = {"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                 "EXEC:" + std::string(VOSTREL_BINARY) + " " + config + ",pty,raw,echo=0"},
        .environment = {
            {"VOSTREL_SPEAKER", "none"}, {"VOSTREL_COM1", "stdio"}, {"VOSTREL_LOG", logPath}}});
    ASSERT_TRUE(relay.Started());
    TcpCaller caller(port);
    ASSERT_TRUE(caller.Connected());
    ASSERT_TRUE(WaitUntil([&] { return CallerJoined(); })) << bbs.dir.Read("vostrel.log");
    if (c.action == Action::CallerHangsUp) {
      caller.HangUp();
    } else {
      const pid_t door = ChildOf(relay.Pid());
      ASSERT_GT(door, 0);
      kill(door, SIGTERM);
    }
    ASSERT_TRUE(relay.WaitForExit(kWaitBound));
    ASSERT_TRUE(WaitUntil([&] { return e2e::RecordFree(bbs.ChatDat(), 1); }));
    ASSERT_TRUE(WaitUntil([&] { return !EndReason(bbs.dir.Read("vostrel.log")).empty(); }));
    const std::string log = bbs.dir.Read("vostrel.log");
    EXPECT_EQ(EndReason(log), c.reason) << log;
    if (c.action == Action::CallerHangsUp) {
      EXPECT_EQ(log.find("Stopped by SIGTERM"), std::string::npos) << log;
    }
  }
}

// The sysop's terminal goes (its window closed) while the caller is on: the node serves the
// caller on without a console, and the caller's /END still ends with the closing lines whole.
TEST_F(HangUpTest, SysopsTerminalHangsUpWhileTheCallerChatsOn) {
  const int port = support::FreeTcpPort();
  std::map<std::string, std::string> settings = RemoteSettings(port);
  settings["VOSTREL_CONSOLE"] = "tty";
  ConsoleNode node1(RemoteConfig(2), settings);
  ASSERT_TRUE(node1.Started());
  const std::unique_ptr<TmuxSession> node2 = StartLocalNode();
  TcpCaller caller(port);
  ASSERT_TRUE(caller.Connected());
  ASSERT_TRUE(WaitUntil([&] { return CallerJoined(); }));
  ASSERT_TRUE(node2->WaitForText("CARL CALLER══ Channel 1")) << node2->ScreenText();

  node1.HangUp();
  caller.Type("still here");
  EXPECT_TRUE(node2->WaitFor([](const std::vector<std::string>& rows) {
    return rows.size() > 1 && rows[1].rfind("║still here ", 0) == 0;
  })) << node2->ScreenText();
  EXPECT_TRUE(node1.Running());
  EXPECT_TRUE(CallerJoined());

  caller.Type("\r/END\r");
  ASSERT_TRUE(WaitUntil([&] { return !node1.Running(); }));
  EXPECT_EQ(node1.ExitStatus(), 0);
  EXPECT_TRUE(e2e::RecordFree(bbs.ChatDat(), 1));
  ASSERT_TRUE(caller.WaitForEnd());
  const std::string received = caller.Received();
  const std::string end = "Returning to Test BBS\r\n";
  EXPECT_TRUE(received.size() >= end.size() &&
              received.compare(received.size() - end.size(), end.size(), end) == 0)
      << received.substr(received.size() > 60 ? received.size() - 60 : 0);

  node2->Type("/END");
  node2->Key("Enter");
  EXPECT_TRUE(node2->WaitForExit());
}

}  // namespace
