// A caller's line that the BBS hands over as an open descriptor: it goes behind a COM port, a
// line set for that port already wins, and the descriptor outlives the machine, so that the
// BBS takes the caller back.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "pc/classic/dos.h"
#include "pc/machine.h"
#include "support/line_io.h"
#include "support/virtual_pc.h"

namespace {

// Checks how a descriptor opened elsewhere is put behind a COM port of a virtual PC, with socket
// pairs, a pseudo-terminal and deliberately unsuitable handles standing in for what a BBS passes
// on. The attach call is given no machine, so each test builds its VirtualPc first and then looks
// for the line on that machine. Where the state after the run matters, the machine lives in an
// inner block, and the checks that follow it see the descriptor once the line has ended. The tests
// close the descriptors themselves, since attaching leaves ownership with the caller.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

TEST(HandedOverLineTest, SocketServesAsATelnetLineAndStaysOpen) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  {
    support::VirtualPc vpc;
    std::string error;
    ASSERT_EQ(pc::AttachHandedOverLine(1, pc::HandedOverLine::Socket, pair[0], error),
              pc::AttachResult::Attached)
        << error;
    EXPECT_NE(pc::PortLineName(1).find("socket"), std::string::npos);
    pc::HostLine* line = vpc.machine.Line(1);
    ASSERT_NE(line, nullptr);
    // Telnet: an IAC from the program goes out doubled.
    EXPECT_EQ(support::SendText(*line, "hi\xFF"), 3u);
    // Gives the line its turn to pass on queued output; the read below blocks, so it would hang if
    // nothing had been written.
    line->Service();
    char got[64] = {};
    const ssize_t n = read(pair[1], got, sizeof got);
    ASSERT_GT(n, 0);
    // Searches rather than compares, because telnet option negotiation can come ahead of the text.
    EXPECT_NE(std::string(got, static_cast<std::size_t>(n)).find("hi\xFF\xFF"), std::string::npos);
  }
  EXPECT_TRUE(IsOpen(pair[0])) << "the BBS's descriptor is never closed";
  EXPECT_EQ(write(pair[0], "x", 1), 1);
  close(pair[0]);
  close(pair[1]);
}

TEST(HandedOverLineTest, SerialDeviceGetsItsModesBackAndStaysOpen) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  // The terminal must start in line mode, or finding ICANON clear later would prove nothing.
  ASSERT_NE(before.c_lflag & ICANON, 0u);
  {
    support::VirtualPc vpc;
    std::string error;
    ASSERT_EQ(pc::AttachHandedOverLine(2, pc::HandedOverLine::SerialDevice, slave, error),
              pc::AttachResult::Attached)
        << error;
    termios during{};
    tcgetattr(slave, &during);
    EXPECT_EQ(during.c_lflag & ICANON, 0u) << "raw while the door runs";
  }
  EXPECT_TRUE(IsOpen(slave));
  termios after{};
  ASSERT_EQ(tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  close(slave);
  close(master);
}

TEST(HandedOverLineTest, RefusedHandlesSayWhy) {
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
  int port = 0;
  const int listener = support::ListenOnLoopback(port);
  ASSERT_GE(listener, 0);
  const int datagram = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(datagram, 0);
  // Taken last, so that none of the descriptors opened above can reuse the freed number.
  const int closedFd = dup(pipeFds[0]);
  close(closedFd);
  struct Case {
    const char* name;
    int port;
    pc::HandedOverLine kind;
    int handle;
    // Only a fragment of the expected message, matched anywhere in the error text.
    std::string reason;
  };
  const Case cases[] = {
      {"a descriptor that is not open", 1, pc::HandedOverLine::Socket, closedFd, "is not open"},
      {"a pipe is no socket", 1, pc::HandedOverLine::Socket, pipeFds[0], "is not a socket"},
      {"a listening socket has no caller yet", 1, pc::HandedOverLine::Socket, listener,
       "is a listening socket"},
      {"a datagram socket keeps no connection", 1, pc::HandedOverLine::Socket, datagram,
       "is not a stream socket"},
      {"a pipe is no serial device", 1, pc::HandedOverLine::SerialDevice, pipeFds[0],
       "is not a serial device"},
      {"a negative handle", 1, pc::HandedOverLine::Socket, -1, "is not open"},
      {"no such port", 5, pc::HandedOverLine::Socket, pipeFds[0], "no COM port 5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh machine for each case, so no case can depend on what an earlier one left on a port.
    support::VirtualPc vpc;
    std::string error;
    EXPECT_EQ(pc::AttachHandedOverLine(c.port, c.kind, c.handle, error), pc::AttachResult::Failed);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(vpc.machine.Line(1), nullptr);
  }
  // A refusal must leave the handle open too, as it still belongs to the caller.
  for (int fd : {pipeFds[0], listener, datagram}) EXPECT_TRUE(IsOpen(fd));
  close(pipeFds[0]);
  close(pipeFds[1]);
  close(listener);
  close(datagram);
}

TEST(HandedOverLineTest, ALineSetForThePortWins) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  support::VirtualPc vpc;
  pc::MemoryLine& set = vpc.AttachMemoryLine(1);
  std::string error;
  // The same kind of socket attaches in the first test, so the occupied port is the sole reason
  // here, reported apart from Failed.
  EXPECT_EQ(pc::AttachHandedOverLine(1, pc::HandedOverLine::Socket, pair[0], error),
            pc::AttachResult::PortTaken);
  EXPECT_EQ(vpc.machine.Line(1), &set);
  close(pair[0]);
  close(pair[1]);
}

}  // namespace
