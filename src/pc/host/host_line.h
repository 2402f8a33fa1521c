#pragma once
// Host lines: where a COM port's caller really is. The UART model and the FOSSIL driver talk to
// a HostLine and know nothing of sockets or terminals; the lines know nothing of the UART.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace pc {

class HostLine {
 public:
  virtual ~HostLine() = default;
  // Takes up to max bytes that the caller has sent, without blocking.
  virtual std::size_t Receive(std::uint8_t* data, std::size_t max) = 0;
  // True when at least one byte from the caller waits.
  virtual bool HasInput() = 0;
  // Offers bytes to the caller; returns how many the line took (fewer, or 0, when it is
  // stopped). Bytes that are taken are never lost. A line on a descriptor gathers them: they
  // are written at the next Flush or Service.
  virtual std::size_t Send(const std::uint8_t* data, std::size_t n) = 0;
  // Writes what Send gathered, with one call where the descriptor takes it all.
  virtual void Flush() {}
  virtual bool Carrier() = 0;
  // A modem hang-up (SIGHUP): the carrier is gone for good.
  virtual void DropCarrier() = 0;
  virtual void SetSpeed(std::uint32_t speedBps) { (void)speedBps; }
  // True for a line that runs at a rate of its own (a serial device); a socket, pty or
  // standard stream carries whatever rate the port is set to.
  virtual bool HasOwnRate() const { return false; }
  virtual void SetModemLines(bool dtr, bool rts) {
    (void)dtr;
    (void)rts;
  }
  // A descriptor that becomes readable when input (or a connection) arrives; -1 for none.
  virtual int WaitFd() const { return -1; }
  // Housekeeping at each time slice: accept a connection, push out queued bytes.
  virtual void Service() {}
  // True while the line holds bytes for the caller that only a later Service pushes out: a
  // sleeping machine then comes back for them soon.
  virtual bool OutputWaiting() const { return false; }
  // A line for the description of the line on the local console, such as a pty's name.
  virtual std::string Description() const { return {}; }
  // True while the line waits for its caller to come (a pty nobody has opened yet): its
  // carrier comes up when the caller does. Lines that are there from the start say false.
  virtual bool AwaitsCaller() { return false; }
  // The host device the caller opens, for the log and the sysop (a pty's /dev/pts/N); empty
  // for lines that have none.
  virtual std::string DeviceName() const { return {}; }
};

// The forms of a line setting, as the messages name them.
inline constexpr std::string_view kHostLineForms =
    "stdio, fd:N, tcp-listen:HOST:PORT, tcp:HOST:PORT, pty or /dev/...";

// A VOSTREL_COMn setting taken apart: the kind of line, where it is, and the options.
enum class HostLineKind { Stdio, Descriptor, TcpListen, TcpConnect, Pty, SerialDevice };

struct HostLineSetting {
  HostLineKind kind = HostLineKind::Stdio;
  int fd = -1;             // Descriptor
  std::string host;        // TcpListen, TcpConnect
  std::uint16_t port = 0;  // TcpListen, TcpConnect
  std::string path;        // SerialDevice
  bool telnet = false;
  bool utf8 = false;
};

// Checks the form of a setting without opening anything, so that every setting can be checked
// before the first line is opened (a tcp-listen line waits for its caller). On a malformed
// setting returns false and puts one line describing the fault into error.
bool ParseHostLineSetting(std::string_view setting, HostLineSetting& parsed, std::string& error);

// Opens the line a VOSTREL_COMn setting describes: stdio, fd:N, tcp-listen:HOST:PORT,
// tcp:HOST:PORT, pty, /dev/..., with the options telnet and utf8 after commas. On a malformed
// setting it returns null and puts one line describing the fault into error.
std::unique_ptr<HostLine> OpenHostLine(std::string_view setting, std::string& error);

}  // namespace pc
