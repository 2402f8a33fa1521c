// Host lines: the real lines on sockets, pseudo-terminals and standard input and output, each
// driven from the caller's end.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pc/host/descriptor_line.h"
#include "support/line_io.h"
#include "support/tmux_session.h"

namespace {

using support::ReceiveAll;
using support::SendText;

// Services the line until done() holds, waiting on its descriptor in between; false when it
// never does (the bound only keeps a broken line from hanging the test).
bool ServiceUntil(pc::HostLine& line, const std::function<bool()>& done) {
  for (int round = 0; round < 4000; ++round) {
    line.Service();
    if (done()) return true;
    pollfd p{line.WaitFd(), POLLIN, 0};
    poll(&p, 1, 5);
  }
  return false;
}

// Takes what waits on the caller's end of a descriptor, without blocking.
std::string PeerTake(int fd) {
  std::string got;
  char chunk[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return got;
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return got;
    got.append(chunk, static_cast<std::size_t>(n));
  }
}

// Services the line until the caller's end has read want bytes.
std::string PeerReceive(pc::HostLine& line, int fd, std::size_t want) {
  std::string got;
  ServiceUntil(line, [&] {
    got += PeerTake(fd);
    return got.size() >= want;
  });
  return got;
}

std::string LineReceive(pc::HostLine& line, std::size_t want) {
  std::string got;
  ServiceUntil(line, [&] {
    got += ReceiveAll(line);
    return got.size() >= want;
  });
  return got;
}

void PeerWrite(int fd, std::string_view bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// ---------------------------------------------------------------------------------------------
// Sockets.

class SocketPairTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
  void TearDown() override {
    for (const int fd : ends) {
      if (fd >= 0) close(fd);
    }
  }
  std::string Setting(std::string_view options = "") const {
    return "fd:" + std::to_string(ends[0]) + std::string(options);
  }
  int ends[2] = {-1, -1};  // the line's end, the caller's end
};

TEST_F(SocketPairTest, HandedOverSocketCarriesBothWaysUntilTheCallerHangsUp) {
  const int flagsBefore = fcntl(ends[0], F_GETFL);
  {
    std::string error;
    auto line = pc::OpenHostLine(Setting(), error);
    ASSERT_TRUE(line) << error;
    EXPECT_TRUE(line->Carrier());
    EXPECT_FALSE(line->HasInput());
    EXPECT_EQ(line->WaitFd(), ends[0]);

    PeerWrite(ends[1], "typed\r");
    EXPECT_EQ(LineReceive(*line, 6), "typed\r");
    EXPECT_EQ(SendText(*line, "\x1B[2J\xCD\xFF"), 6u);
    EXPECT_EQ(PeerReceive(*line, ends[1], 6), "\x1B[2J\xCD\xFF");

    // What the caller sent before hanging up still arrives; then the carrier is gone.
    PeerWrite(ends[1], "bye");
    close(ends[1]);
    ends[1] = -1;
    ASSERT_TRUE(ServiceUntil(*line, [&] { return !line->Carrier(); }));
    EXPECT_EQ(ReceiveAll(*line), "bye");
    EXPECT_EQ(line->WaitFd(), -1);
    // The line is gone: what the program still sends is taken, so it does not wait for ever.
    EXPECT_EQ(SendText(*line, "late"), 4u);
  }
  // The BBS's descriptor is neither closed nor changed.
  EXPECT_GE(fcntl(ends[0], F_GETFD), 0);
  EXPECT_EQ(fcntl(ends[0], F_GETFL), flagsBefore);
}

// RTS low: the line reads nothing more from its descriptor (the caller's bytes wait in the
// socket) and offers no descriptor to wait on; with RTS up again they come, in order. Through
// an option the same holds.
TEST_F(SocketPairTest, LowRtsLeavesTheCallersBytesInTheSocket) {
  for (const std::string_view options : {"", ",telnet"}) {
    SCOPED_TRACE(options);
    std::string error;
    auto line = pc::OpenHostLine(Setting(options), error);
    ASSERT_TRUE(line) << error;
    line->SetModemLines(true, false);
    EXPECT_EQ(line->WaitFd(), -1);
    PeerWrite(ends[1], "held");
    for (int i = 0; i < 5; ++i) line->Service();
    EXPECT_FALSE(line->HasInput());
    int waiting = 0;
    ioctl(ends[0], FIONREAD, &waiting);
    EXPECT_EQ(waiting, 4);
    line->SetModemLines(true, true);
    EXPECT_EQ(line->WaitFd(), ends[0]);
    EXPECT_EQ(LineReceive(*line, 4), "held");
  }
}

TEST_F(SocketPairTest, DropCarrierLeavesTheDescriptorToTheBbs) {
  std::string error;
  auto line = pc::OpenHostLine(Setting(), error);
  ASSERT_TRUE(line) << error;
  line->DropCarrier();
  EXPECT_FALSE(line->Carrier());
  line.reset();
  EXPECT_GE(fcntl(ends[0], F_GETFD), 0);
}

// A caller who does not read holds the program back: the line takes up to its queue's bound
// and then less, and everything it took arrives in order once the caller reads again.
TEST_F(SocketPairTest, SlowCallerHoldsTheProgramBackWithoutLosingBytes) {
  const int small = 4096;
  setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string error;
  auto line = pc::OpenHostLine(Setting(), error);
  ASSERT_TRUE(line) << error;
  auto* descriptorLine = dynamic_cast<pc::DescriptorLine*>(line.get());
  ASSERT_NE(descriptorLine, nullptr);

  std::string taken;
  std::uint32_t counter = 0;
  for (int round = 0; round < 10000; ++round) {
    std::string chunk(1000, '\0');
    for (char& c : chunk) c = static_cast<char>(counter++ % 251);
    const std::size_t n = SendText(*line, chunk);
    taken += chunk.substr(0, n);
    if (n < chunk.size()) break;
    line->Service();
  }
  EXPECT_EQ(descriptorLine->QueuedOutput(), pc::DescriptorLine::kOutputQueueLimit);
  EXPECT_GE(taken.size(), pc::DescriptorLine::kOutputQueueLimit);
  EXPECT_EQ(SendText(*line, "x"), 0u);

  const std::string received = PeerReceive(*line, ends[1], taken.size());
  EXPECT_EQ(received.size(), taken.size());
  EXPECT_TRUE(received == taken);
  EXPECT_EQ(descriptorLine->QueuedOutput(), 0u);
  EXPECT_EQ(SendText(*line, "x"), 1u);
}

// As the line ends it drains what it holds for a bounded time in all: a caller who reads a
// trickle does not hold the end of the run for as long as the trickle lasts.
TEST_F(SocketPairTest, TheEndDrainsACallerWhoReadsATrickleForABoundedTime) {
  const int small = 4096;
  setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::string error;
  auto line = pc::OpenHostLine(Setting(), error);
  ASSERT_TRUE(line) << error;
  std::size_t taken = 0;
  for (std::size_t n = 1; n > 0; taken += n) n = SendText(*line, std::string(1000, 'x'));
  std::atomic<bool> ended{false};
  std::atomic<std::size_t> read{0};
  std::thread caller([&] {
    while (!ended) {
      char chunk[64];
      const ssize_t n = recv(ends[1], chunk, sizeof chunk, MSG_DONTWAIT);
      if (n > 0) read += static_cast<std::size_t>(n);
      usleep(10000);
    }
  });
  line.reset();
  ended = true;
  caller.join();
  // What the line handed on before it gave up: what the caller read, and what still waits in
  // the socket.
  const std::size_t delivered = read + PeerTake(ends[1]).size();
  EXPECT_GT(read.load(), 0u);
  EXPECT_LT(delivered, taken);
}

// telnet and utf8 in either order: UTF-8 inside telnet on the wire.
TEST_F(SocketPairTest, TelnetAndUtf8InEitherOrder) {
  for (const char* options : {",telnet,utf8", ",utf8,telnet"}) {
    SCOPED_TRACE(options);
    std::string error;
    auto line = pc::OpenHostLine(Setting(options), error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(PeerReceive(*line, ends[1], 9), "\xFF\xFB\x01\xFF\xFB\x03\xFF\xFD\x03");
    EXPECT_EQ(SendText(*line, "\x82\r\n"), 3u);  // é in code page 437
    EXPECT_EQ(PeerReceive(*line, ends[1], 4), "\xC3\xA9\r\n");
    PeerWrite(ends[1], "\xFF\xFD\x01\xC3\xA9\r\n");
    EXPECT_EQ(LineReceive(*line, 2), "\x82\r");
    line->Service();
    EXPECT_EQ(PeerTake(ends[1]), "");  // the agreement to echo needs no answer
  }
}

// Reads until want bytes came, the other end closed or nothing came for a long while.
std::string BlockingRead(int fd, std::size_t want) {
  std::string got;
  char chunk[256];
  while (got.size() < want) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    got.append(chunk, static_cast<std::size_t>(n));
  }
  return got;
}

// TCP_NODELAY of a socket; -1 when it cannot be read.
int NoDelay(int fd) {
  int on = 0;
  socklen_t length = sizeof on;
  return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 ? on : -1;
}

TEST(TcpLineTest, ListeningLineServesTheFirstCallerOnly) {
  const int port = support::FreeTcpPort();
  std::string callerGot;
  std::thread caller([&] {
    const int fd = support::ConnectWithRetry(port);
    if (fd < 0) return;
    PeerWrite(fd, "hello");
    callerGot = BlockingRead(fd, 5);
    close(fd);
  });
  std::string error;
  auto line = pc::OpenHostLine("tcp-listen:127.0.0.1:" + std::to_string(port), error);
  if (!line) {
    caller.join();
    FAIL() << error;
  }
  EXPECT_TRUE(line->Carrier());
  EXPECT_EQ(NoDelay(line->WaitFd()), 1) << "a key's echo leaves at once";
  EXPECT_EQ(LineReceive(*line, 5), "hello");
  EXPECT_EQ(SendText(*line, "world"), 5u);
  EXPECT_TRUE(ServiceUntil(*line, [&] { return !line->Carrier(); }));
  caller.join();
  EXPECT_EQ(callerGot, "world");

  // The listening socket went when the first caller came.
  const int second = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  EXPECT_NE(connect(second, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(errno, ECONNREFUSED);
  close(second);
}

TEST(TcpLineTest, ConnectingLineLosesTheCarrierOnAReset) {
  int port = 0;
  const int listener = support::ListenOnLoopback(port);
  ASSERT_GE(listener, 0);

  std::string error;
  auto line = pc::OpenHostLine("tcp:127.0.0.1:" + std::to_string(port), error);
  ASSERT_TRUE(line) << error;
  const int peer = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(peer, 0);

  EXPECT_EQ(NoDelay(line->WaitFd()), 1);
  PeerWrite(peer, "ping");
  EXPECT_EQ(LineReceive(*line, 4), "ping");
  EXPECT_EQ(SendText(*line, "pong"), 4u);
  line->Flush();
  EXPECT_EQ(BlockingRead(peer, 4), "pong");

  const linger reset{1, 0};
  setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(peer);
  EXPECT_TRUE(ServiceUntil(*line, [&] { return !line->Carrier(); }));
}

// A TCP socket the BBS hands over sends at once while the door has it, and goes back to the
// BBS as it came.
TEST(TcpLineTest, HandedOverTcpSocketSendsAtOnceAndGoesBackAsItCame) {
  int port = 0;
  const int listener = support::ListenOnLoopback(port);
  ASSERT_GE(listener, 0);
  const int caller = support::ConnectWithRetry(port);
  ASSERT_GE(caller, 0);
  const int bbsSide = accept(listener, nullptr, nullptr);
  close(listener);
  ASSERT_GE(bbsSide, 0);
  ASSERT_EQ(NoDelay(bbsSide), 0);
  {
    std::string error;
    auto line = pc::OpenHostLine("fd:" + std::to_string(bbsSide), error);
    ASSERT_TRUE(line) << error;
    EXPECT_EQ(NoDelay(bbsSide), 1);
    EXPECT_EQ(SendText(*line, "door"), 4u);
  }
  EXPECT_EQ(NoDelay(bbsSide), 0);
  EXPECT_EQ(BlockingRead(caller, 4), "door") << "drained as the line ended";
  close(bbsSide);
  close(caller);
}

// ---------------------------------------------------------------------------------------------
// Pseudo-terminals.

TEST(PtyLineTest, CallerOpensTheSlaveTypesAndHangsUp) {
  std::string error;
  auto line = pc::OpenHostLine("pty", error);
  ASSERT_TRUE(line) << error;
  const std::string prefix = "Caller's line on ";
  const std::string description = line->Description();
  ASSERT_EQ(description.rfind(prefix + "/dev/pts/", 0), 0u) << description;
  const std::string slavePath = description.substr(prefix.size());

  EXPECT_EQ(line->DeviceName(), slavePath);

  // Nobody there yet: no carrier, and no hang-up either.
  for (int look = 0; look < 3; ++look) {
    line->Service();
    EXPECT_FALSE(line->Carrier());
    EXPECT_TRUE(line->AwaitsCaller());
  }
  const int slave = open(slavePath.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  line->Service();
  EXPECT_TRUE(line->Carrier());
  EXPECT_FALSE(line->AwaitsCaller());

  // Raw both ways: CR stays CR, Ctrl-C is a byte, LF goes out without a CR.
  PeerWrite(slave, "hi\r\x03");
  EXPECT_EQ(LineReceive(*line, 4), "hi\r\x03");
  EXPECT_EQ(SendText(*line, "a\nb"), 3u);
  line->Flush();
  EXPECT_EQ(BlockingRead(slave, 3), "a\nb");

  close(slave);
  EXPECT_TRUE(ServiceUntil(*line, [&] { return !line->Carrier(); }));
  EXPECT_EQ(line->WaitFd(), -1);
  EXPECT_FALSE(line->AwaitsCaller()) << "a caller who hung up is not awaited again";
}

// A real serial device is played by a pty's slave side; the test holds the master, where a
// modem would be.
class SerialDeviceLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    path = ptsname(master);
    std::string error;
    line = pc::OpenHostLine(path, error);
    ASSERT_TRUE(line) << error;
  }
  void TearDown() override {
    line.reset();
    if (master >= 0) close(master);
  }
  termios DeviceSettings() const {
    termios t{};
    tcgetattr(master, &t);
    return t;
  }
  int master = -1;
  std::string path;
  std::unique_ptr<pc::HostLine> line;
};

TEST_F(SerialDeviceLineTest, DeviceIsRaw8N1AndKeepsDtrUpWhenClosed) {
  const termios t = DeviceSettings();
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | HUPCL | CRTSCTS), 0u);
  EXPECT_NE(t.c_cflag & CLOCAL, 0u);
  EXPECT_NE(t.c_cflag & CREAD, 0u);
}

TEST_F(SerialDeviceLineTest, SpeedIsTheNearestTheDeviceKnows) {
  const std::pair<std::uint32_t, speed_t> cases[] = {
      {2400, B2400}, {9600, B9600}, {38000, B38400}, {115200, B115200},
      {300, B300},   {45, B50},     {16000, B19200}, {1000000, B230400},
  };
  for (const auto& [bps, speed] : cases) {
    SCOPED_TRACE(bps);
    line->SetSpeed(bps);
    const termios t = DeviceSettings();
    EXPECT_EQ(cfgetospeed(&t), speed);
    EXPECT_EQ(cfgetispeed(&t), speed);
  }
  // Speed 0 would hang up: the device keeps its speed.
  line->SetSpeed(0);
  const termios t = DeviceSettings();
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B230400));
}

TEST_F(SerialDeviceLineTest, CarriesBothWaysUntilTheDeviceHangsUp) {
  // A pty has no modem lines: the carrier counts as up, and setting DTR and RTS changes nothing.
  line->SetModemLines(true, true);
  line->Service();
  EXPECT_TRUE(line->Carrier());
  PeerWrite(master, "AT\r");
  EXPECT_EQ(LineReceive(*line, 3), "AT\r");
  EXPECT_EQ(SendText(*line, "OK\r\n"), 4u);
  line->Flush();
  EXPECT_EQ(BlockingRead(master, 4), "OK\r\n");
  close(master);
  master = -1;
  EXPECT_TRUE(ServiceUntil(*line, [&] { return !line->Carrier(); }));
}

// The device is left as the door found it, whatever its modes were: speed, hang-up on close,
// modem lines and flow control come back with the end of the line.
TEST(SerialDeviceModesTest, DeviceGetsItsModesBackAtTheEnd) {
  struct Case {
    const char* name;
    speed_t speed;
    tcflag_t setFlags;
    tcflag_t clearFlags;
  };
  const Case cases[] = {
      {"2400 hupcl -clocal crtscts", B2400, HUPCL | CRTSCTS, CLOCAL},
      {"115200 -hupcl clocal -crtscts", B115200, CLOCAL, HUPCL | CRTSCTS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string path = ptsname(master);
    // The test keeps the slave open, as a getty or the sysop's stty would have set it up.
    const int slave = open(path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    cfsetispeed(&before, c.speed);
    cfsetospeed(&before, c.speed);
    before.c_cflag = (before.c_cflag | c.setFlags) & ~c.clearFlags;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    {
      std::string error;
      auto line = pc::OpenHostLine(path, error);
      ASSERT_TRUE(line) << error;
      line->SetSpeed(9600);
      termios during{};
      ASSERT_EQ(tcgetattr(slave, &during), 0);
      EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B9600));
      EXPECT_NE(during.c_cflag & CLOCAL, 0u);
      EXPECT_EQ(during.c_cflag & (HUPCL | CRTSCTS), 0u);
    }
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(cfgetospeed(&after), c.speed);
    EXPECT_EQ(cfgetispeed(&after), c.speed);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    close(slave);
    close(master);
  }
}

// ---------------------------------------------------------------------------------------------
// Standard input and output, in a child process whose descriptors 0 and 1 can be replaced.

// Collects the first failed check of a child; the child reports it and exits with 1.
class ChildChecks {
 public:
  void Check(bool ok, const std::string& what) {
    if (!ok && failure_.empty()) failure_ = what;
  }
  [[noreturn]] void Exit() const {
    if (!failure_.empty()) {
      std::fprintf(stderr, "%s\n", failure_.c_str());
      _exit(1);
    }
    _exit(0);
  }

 private:
  std::string failure_;
};

bool NonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

enum class PipeEnd { CallerStopsReading, CallerStopsWriting };

[[noreturn]] void StdioOnPipes(PipeEnd hangUp) {
  ChildChecks checks;
  int toLine[2];
  int fromLine[2];
  if (pipe(toLine) != 0 || pipe(fromLine) != 0) _exit(2);
  dup2(toLine[0], STDIN_FILENO);
  dup2(fromLine[1], STDOUT_FILENO);
  close(toLine[0]);
  close(fromLine[1]);
  {
    std::string error;
    auto line = pc::OpenHostLine("stdio", error);
    checks.Check(line != nullptr, "open: " + error);
    if (!line) checks.Exit();
    checks.Check(NonBlocking(STDIN_FILENO), "input not switched to non-blocking");
    PeerWrite(toLine[1], "key");
    checks.Check(LineReceive(*line, 3) == "key", "input did not arrive");
    checks.Check(SendText(*line, "text") == 4, "output not taken");
    checks.Check(PeerReceive(*line, fromLine[0], 4) == "text", "output did not arrive");
    if (hangUp == PipeEnd::CallerStopsReading) {
      // Writing into a pipe nobody reads raises SIGPIPE, which must not end the program.
      close(fromLine[0]);
      SendText(*line, "more");
      line->Service();
    } else {
      close(toLine[1]);
      ServiceUntil(*line, [&] { return !line->Carrier(); });
    }
    checks.Check(!line->Carrier(), "carrier still up after the hang-up");
  }
  checks.Check(!NonBlocking(STDIN_FILENO) && !NonBlocking(STDOUT_FILENO),
               "descriptor flags not restored");
  checks.Exit();
}

[[noreturn]] void StdioOnTerminal() {
  ChildChecks checks;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(2);
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  if (slave < 0) _exit(2);
  dup2(slave, STDIN_FILENO);
  dup2(slave, STDOUT_FILENO);
  termios before{};
  tcgetattr(STDIN_FILENO, &before);
  checks.Check((before.c_lflag & ICANON) != 0, "terminal not in line mode to begin with");
  {
    std::string error;
    auto line = pc::OpenHostLine("stdio", error);
    checks.Check(line != nullptr, "open: " + error);
    if (!line) checks.Exit();
    termios raw{};
    tcgetattr(STDIN_FILENO, &raw);
    checks.Check((raw.c_lflag & (ICANON | ECHO | ISIG)) == 0, "terminal not raw");
    PeerWrite(master, "a\r\x03");
    checks.Check(LineReceive(*line, 3) == "a\r\x03", "typed bytes changed on the way");
    SendText(*line, "b\n");
    checks.Check(PeerReceive(*line, master, 2) == "b\n", "sent bytes changed on the way");
  }
  termios after{};
  tcgetattr(STDIN_FILENO, &after);
  checks.Check(after.c_lflag == before.c_lflag && after.c_oflag == before.c_oflag,
               "terminal mode not restored");
  checks.Check(!NonBlocking(STDIN_FILENO), "descriptor flags not restored");
  checks.Exit();
}

TEST(StdioLineTest, PipesCarryBothWaysAndAHangUpOnEitherSideLosesTheCarrier) {
  EXPECT_EXIT(StdioOnPipes(PipeEnd::CallerStopsReading), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(StdioOnPipes(PipeEnd::CallerStopsWriting), ::testing::ExitedWithCode(0), "");
}

TEST(StdioLineTest, TerminalIsRawWhileTheLineLasts) {
  EXPECT_EXIT(StdioOnTerminal(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
