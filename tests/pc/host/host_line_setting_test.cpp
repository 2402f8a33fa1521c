// Host lines: the memory line, and the settings that name a line, read and opened, with the
// fault each malformed or unopenable one names.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "pc/host/host_line.h"
#include "pc/host/memory_line.h"
#include "support/line_io.h"
#include "support/tmux_session.h"

namespace {

using support::SendText;

// A descriptor number that is certainly not open.
int ClosedDescriptor() {
  // dup takes the lowest free number and close gives it back, so the result names nothing only
  // until the process next opens a descriptor. Call this after everything else the test opens, and
  // use the number before anything new is opened.
  const int fd = dup(STDERR_FILENO);
  close(fd);
  return fd;
}

// ---------------------------------------------------------------------------------------------

TEST(MemoryLineTest, QueuesTypedBytesAndKeepsSentOnes) {
  pc::MemoryLine line;
  line.Type("abc");
  // Smaller than the three bytes typed, so the reads come out as 2, 1 and 0 bytes, and HasInput
  // stays true until the last byte is taken.
  std::uint8_t buffer[2];
  EXPECT_EQ(line.Receive(buffer, sizeof buffer), 2u);
  EXPECT_EQ(std::string(buffer, buffer + 2), "ab");
  EXPECT_TRUE(line.HasInput());
  EXPECT_EQ(line.Receive(buffer, sizeof buffer), 1u);
  EXPECT_EQ(buffer[0], 'c');
  EXPECT_EQ(line.Receive(buffer, sizeof buffer), 0u);
  EXPECT_FALSE(line.HasInput());

  EXPECT_EQ(SendText(line, "hi"), 2u);
  // A stopped line takes nothing and reports 0. The refused bytes are not kept for later either:
  // what was sent reads "hi!" afterwards, without "lost?".
  line.stopped = true;
  EXPECT_EQ(SendText(line, "lost?"), 0u);
  line.stopped = false;
  EXPECT_EQ(SendText(line, "!"), 1u);
  EXPECT_EQ(line.TakeSent(), "hi!");
  // Taking the sent bytes also empties the store, so a second take finds nothing.
  EXPECT_EQ(line.TakeSent(), "");
}

// ---------------------------------------------------------------------------------------------

struct GoodSetting {
  const char* setting;
  pc::HostLineKind kind;
  // -1 for every kind but fd:N; likewise host, port and path stay empty or 0 where the setting has
  // none.
  int fd;
  const char* host;
  std::uint16_t port;
  const char* path;
  bool telnet;
  bool utf8;
};

// The rows also fix the edges: descriptor 0 is valid, 65535 is the highest port, the brackets
// around an IPv6 address are not part of the host, options come in any order, and a repeated
// option counts once.
TEST(HostLineSettingTest, ReadsEveryKindAndOption) {
  using K = pc::HostLineKind;
  const GoodSetting cases[] = {
      {"stdio", K::Stdio, -1, "", 0, "", false, false},
      {"fd:5", K::Descriptor, 5, "", 0, "", false, false},
      {"fd:0,telnet", K::Descriptor, 0, "", 0, "", true, false},
      {"tcp-listen:127.0.0.1:4000,telnet", K::TcpListen, -1, "127.0.0.1", 4000, "", true, false},
      {"tcp:bbs.example.org:23,utf8,telnet", K::TcpConnect, -1, "bbs.example.org", 23, "", true,
       true},
      {"tcp:[::1]:65535", K::TcpConnect, -1, "::1", 65535, "", false, false},
      {"pty,utf8", K::Pty, -1, "", 0, "", false, true},
      {"/dev/ttyS0", K::SerialDevice, -1, "", 0, "/dev/ttyS0", false, false},
      {"/dev/ttyUSB1,telnet,telnet", K::SerialDevice, -1, "", 0, "/dev/ttyUSB1", true, false},
  };
  for (const GoodSetting& c : cases) {
    SCOPED_TRACE(c.setting);
    // A fresh setting for each row, so that no field left from the row before can pass for a
    // parsed one.
    pc::HostLineSetting parsed;
    std::string error;
    ASSERT_TRUE(pc::ParseHostLineSetting(c.setting, parsed, error)) << error;
    EXPECT_EQ(parsed.kind, c.kind);
    EXPECT_EQ(parsed.fd, c.fd);
    EXPECT_EQ(parsed.host, c.host);
    EXPECT_EQ(parsed.port, c.port);
    EXPECT_EQ(parsed.path, c.path);
    EXPECT_EQ(parsed.telnet, c.telnet);
    EXPECT_EQ(parsed.utf8, c.utf8);
  }
}

struct BadSetting {
  const char* setting;
  // The start of the expected message. One row spells a message out in full, and later rows with
  // the same fault give only the part that differs, such as the quoted value.
  const char* error;
};

// Each fault gives one line that names it; opening gives the same line and no line.
TEST(HostLineSettingTest, MalformedSettingsNameTheFault) {
  const BadSetting cases[] = {
      {"",
       "empty setting (expected stdio, fd:N, tcp-listen:HOST:PORT, tcp:HOST:PORT, pty or "
       "/dev/...)"},
      {"serial",
       "unknown line \"serial\" (expected stdio, fd:N, tcp-listen:HOST:PORT, "
       "tcp:HOST:PORT, pty or /dev/...)"},
      {"STDIO", "unknown line \"STDIO\""},
      {"pty:1", "unknown line \"pty:1\""},
      {",telnet", "unknown line \"\""},
      {"fd", "missing descriptor number (expected fd:N)"},
      {"fd:", "bad descriptor \"\" (expected fd:N with N a descriptor number)"},
      {"fd:x3", "bad descriptor \"x3\""},
      {"fd:-1", "bad descriptor \"-1\""},
      {"fd:99999999999", "bad descriptor \"99999999999\""},
      {"tcp", "missing HOST:PORT after tcp (expected tcp:HOST:PORT)"},
      {"tcp-listen", "missing HOST:PORT after tcp-listen (expected tcp-listen:HOST:PORT)"},
      {"tcp:localhost", "missing port in \"localhost\" (expected tcp:HOST:PORT)"},
      {"tcp-listen::4000", "missing host in \":4000\" (expected tcp-listen:HOST:PORT)"},
      {"tcp:localhost:", "bad port \"\" (expected a number from 1 to 65535)"},
      {"tcp:localhost:0", "bad port \"0\""},
      {"tcp:localhost:65536", "bad port \"65536\""},
      {"tcp:localhost:23x", "bad port \"23x\""},
      {"tcp:localhost:+23", "bad port \"+23\""},
      {"tcp:[::1:23", "malformed address \"[::1:23\" (expected tcp:HOST:PORT)"},
      {"/dev/", "missing device name after /dev/"},
      {"/dev/ttyS0\nrm", "control character in the setting"},
      {"stdio,", "empty option after a comma (expected telnet or utf8)"},
      {"stdio,telnet,ansi", "unknown option \"ansi\" (expected telnet or utf8)"},
      {"pty,Telnet", "unknown option \"Telnet\""},
  };
  for (const BadSetting& c : cases) {
    SCOPED_TRACE(c.setting);
    pc::HostLineSetting parsed;
    std::string error;
    EXPECT_FALSE(pc::ParseHostLineSetting(c.setting, parsed, error));
    // rfind from position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
    // Matters for the row with a newline in its setting: the message must not carry that newline
    // along.
    EXPECT_EQ(error.find('\n'), std::string::npos);
    std::string openError;
    EXPECT_EQ(pc::OpenHostLine(c.setting, openError), nullptr);
    EXPECT_EQ(openError, error);
  }
}

TEST(HostLineSettingTest, LinesThatCannotBeOpenedNameTheFault) {
  const int refusedPort = support::FreeTcpPort();
  // A port somebody else listens on already.
  int port = 0;
  // Fills in port with the number it listens on. The socket has to stay open until the loop is
  // over, or the tcp-listen row would find its port free.
  const int busy = support::ListenOnLoopback(port);
  ASSERT_GE(busy, 0);
  const std::string busyPort = std::to_string(port);
  // Taken after the listener exists, which could otherwise be given this very number. Its row
  // comes first in the table, before the other rows open descriptors of their own.
  const int closedFd = ClosedDescriptor();

  // The text after the last colon is the system's own wording for errno, as glibc gives it on
  // Linux. /dev/null can be opened but is no terminal, hence the ioctl error.
  const std::string settings[][2] = {
      {"fd:" + std::to_string(closedFd), "descriptor " + std::to_string(closedFd) + " is not open"},
      {"/dev/vostrel-no-such-device",
       "cannot open /dev/vostrel-no-such-device: No such file or directory"},
      {"/dev/null,telnet", "/dev/null is not a serial device: Inappropriate ioctl for device"},
      {"tcp:127.0.0.1:" + std::to_string(refusedPort),
       "cannot connect to 127.0.0.1:" + std::to_string(refusedPort) + ": Connection refused"},
      {"tcp-listen:127.0.0.1:" + busyPort,
       "cannot listen on 127.0.0.1:" + busyPort + ": Address already in use"},
  };
  for (const auto& [setting, expected] : settings) {
    SCOPED_TRACE(setting);
    std::string error;
    EXPECT_EQ(pc::OpenHostLine(setting, error), nullptr);
    // The whole message is compared here, not just its start.
    EXPECT_EQ(error, expected);
  }
  close(busy);
}

}  // namespace
