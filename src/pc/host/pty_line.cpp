// The caller on a new pseudo-terminal: whoever opens its slave side (screen, cu, minicom,
// picocom, a test) is the caller.
//
// Carrier: down until the slave is opened, up while it is open, and lost for good once it is
// closed again. The master reports a hang-up (POLLHUP, EIO) while no slave is open, but on Linux
// only after a slave was opened and closed once; the line does so itself at the start, so that
// the master says from the first moment whether a caller is there. The line keeps no slave
// descriptor of its own, which would hide the caller's hang-up.

#include "pc/host/pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "pc/cp437.h"
#include "pc/host/descriptor_line.h"

namespace pc {

namespace {

class PtyLine : public DescriptorLine {
 public:
  PtyLine(int master, std::string slavePath)
      : DescriptorLine(master, master, true), slavePath_(std::move(slavePath)) {
    SetDescription("Caller's line on " + slavePath_);
    ArmHangUp(false);
    WatchForPeer();
  }

  bool Carrier() override {
    WatchForPeer();
    return HangUpArmed() && DescriptorLine::Carrier();
  }

  void Service() override {
    WatchForPeer();
    DescriptorLine::Service();
  }

  bool AwaitsCaller() override {
    WatchForPeer();
    return !HangUpArmed();
  }

  std::string DeviceName() const override { return slavePath_; }

 private:
  // The first moment the master reports no hang-up, the caller has opened the slave.
  void WatchForPeer() {
    if (HangUpArmed()) return;
    pollfd p{InFd(), POLLIN, 0};
    if (poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) ArmHangUp(true);
  }

  std::string slavePath_;
};

}  // namespace

std::unique_ptr<HostLine> OpenPtyLine(std::string& error) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master < 0) {
    error = std::string("cannot open a pseudo-terminal: ") + std::strerror(errno);
    return nullptr;
  }
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name)) {
    error = std::string("cannot set up a pseudo-terminal: ") + std::strerror(errno);
    close(master);
    return nullptr;
  }
  // Raw mode on the slave side (set through the master), so bytes pass unchanged both ways.
  termios raw{};
  if (tcgetattr(master, &raw) == 0) {
    cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(master, TCSANOW, &raw);
  }
  // Opened and closed once, so that the master reports the hang-up of "nobody there" until the
  // caller opens the slave.
  const int slave = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) {
    error = std::string("cannot open ") + name + ": " + std::strerror(errno);
    close(master);
    return nullptr;
  }
  close(slave);
  return std::make_unique<PtyLine>(master, name);
}

}  // namespace pc
