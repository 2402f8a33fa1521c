// The caller on a real serial device, driven through termios: raw 8N1, the speed the UART's
// divisor sets, DTR and RTS as its MCR has them, the carrier from DCD.
//
// The terminal layer ignores the modem lines (CLOCAL): the kernel then never hangs the device
// up by itself, and the carrier reaches the program through DCD as it would through the UART's
// MSR. HUPCL is off while the door runs. Whether the door opened the device itself or the BBS
// handed it over, the device gets back the terminal modes it had at the start (its speed, HUPCL,
// CLOCAL, CRTSCTS, ...) when the line ends.

#include "pc/host/serial_device_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "pc/host/descriptor_line.h"

namespace pc {

namespace {

constexpr std::array<std::pair<std::uint32_t, speed_t>, 18> kSpeeds = {{
    {50, B50},
    {75, B75},
    {110, B110},
    {134, B134},
    {150, B150},
    {200, B200},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
}};

speed_t NearestSpeed(std::uint32_t bps) {
  auto best = kSpeeds.front();
  for (const auto& entry : kSpeeds) {
    const auto distance = [bps](std::uint32_t s) { return s > bps ? s - bps : bps - s; };
    if (distance(entry.first) < distance(best.first)) best = entry;
  }
  return best.second;
}

class SerialDeviceLine : public DescriptorLine {
 public:
  // owned: the line closes the device at the end (a device handed over by the BBS is not
  // closed). foundModes: the device's terminal modes before the line set it up, given back at
  // the end.
  SerialDeviceLine(int fd, bool owned, const termios& foundModes)
      : DescriptorLine(fd, fd, owned), foundModes_(foundModes) {
    ReadCarrier();
  }
  ~SerialDeviceLine() override {
    // The last output leaves in the door's modes before the device's own come back.
    DrainOutput();
    tcsetattr(InFd(), TCSADRAIN, &foundModes_);
  }
  SerialDeviceLine(const SerialDeviceLine&) = delete;
  SerialDeviceLine& operator=(const SerialDeviceLine&) = delete;

  bool Carrier() override { return DescriptorLine::Carrier() && dcd_; }

  void Service() override {
    DescriptorLine::Service();
    ReadCarrier();
  }

  bool HasOwnRate() const override { return true; }

  void SetSpeed(std::uint32_t speedBps) override {
    // A speed of 0 would be B0, which hangs up; the line keeps its speed instead.
    if (speedBps == 0) return;
    termios t{};
    if (tcgetattr(InFd(), &t) != 0) return;
    const speed_t speed = NearestSpeed(speedBps);
    if (cfgetospeed(&t) == speed && cfgetispeed(&t) == speed) return;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    tcsetattr(InFd(), TCSANOW, &t);
  }

  void SetModemLines(bool dtr, bool rts) override {
    DescriptorLine::SetModemLines(dtr, rts);
    int raise = 0;
    int lower = 0;
    (dtr ? raise : lower) |= TIOCM_DTR;
    (rts ? raise : lower) |= TIOCM_RTS;
    // A device without modem lines (such as a pty) refuses; there is nothing to set then.
    if (raise) ioctl(InFd(), TIOCMBIS, &raise);
    if (lower) ioctl(InFd(), TIOCMBIC, &lower);
  }

 private:
  void ReadCarrier() {
    int bits = 0;
    // A device that cannot report its modem lines (such as a pty) counts as having a carrier.
    dcd_ = ioctl(InFd(), TIOCMGET, &bits) != 0 || (bits & TIOCM_CAR) != 0;
  }

  bool dcd_ = true;
  termios foundModes_{};
};

// Raw 8N1, the modem lines ignored by the terminal layer (the carrier comes from DCD), DTR
// kept up when the device is closed. found gets the modes the device had.
bool SetRawModes(int fd, std::string_view path, termios& found, std::string& error) {
  if (tcgetattr(fd, &found) != 0) {
    error = std::string(path) + " is not a serial device: " + std::strerror(errno);
    return false;
  }
  termios t = found;
  cfmakeraw(&t);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | HUPCL | CRTSCTS);
  t.c_cflag |= CS8 | CREAD | CLOCAL;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &t) != 0) {
    error = "cannot set up " + std::string(path) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<HostLine> OpenSerialDeviceLine(const std::string& path, std::string& error) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  termios found{};
  if (!SetRawModes(fd, path, found, error)) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<SerialDeviceLine>(fd, true, found);
}

std::unique_ptr<HostLine> AdoptSerialDeviceLine(int fd, std::string& error) {
  const std::string name = "descriptor " + std::to_string(fd);
  if (fd < 0 || fcntl(fd, F_GETFD) < 0) {
    error = name + " is not open";
    return nullptr;
  }
  termios found{};
  if (!SetRawModes(fd, name, found, error)) return nullptr;
  return std::make_unique<SerialDeviceLine>(fd, false, found);
}

}  // namespace pc
