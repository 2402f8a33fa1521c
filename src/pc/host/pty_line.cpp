// The caller on a new pseudo-terminal: whoever opens its slave side (screen, cu, minicom, a
// test) is the caller.
//
// Carrier: up from the start. It is lost for good when the master reports a hang-up (EIO on a
// read or write, POLLHUP) after it has once been seen without one. Some kernels report a
// hang-up until the slave is first opened, others do not; either way a hang-up only counts
// once somebody was there, and the line needs no slave descriptor of its own (which would hide
// the caller's hang-up).

#include "pc/host/pty_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "pc/cp437.h"
#include "pc/host/descriptor_line.h"

namespace pc {

namespace {

class PtyLine : public DescriptorLine {
 public:
  PtyLine(int master, std::string slavePath) : DescriptorLine(master, master, true) {
    SetDescription("Caller's line on " + slavePath);
    ArmHangUp(false);
    WatchForPeer();
  }

  void Service() override {
    WatchForPeer();
    DescriptorLine::Service();
  }

 private:
  void WatchForPeer() {
    if (HangUpArmed()) return;
    pollfd p{InFd(), POLLIN, 0};
    if (poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) ArmHangUp(true);
  }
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
  return std::make_unique<PtyLine>(master, name);
}

}  // namespace pc
