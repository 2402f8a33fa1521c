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
  // stopped). Bytes that are taken are never lost.
  virtual std::size_t Send(const std::uint8_t* data, std::size_t n) = 0;
  virtual bool Carrier() = 0;
  // A modem hang-up (SIGHUP): the carrier is gone for good.
  virtual void DropCarrier() = 0;
  virtual void SetSpeed(std::uint32_t speedBps) { (void)speedBps; }
  virtual void SetModemLines(bool dtr, bool rts) {
    (void)dtr;
    (void)rts;
  }
  // A descriptor that becomes readable when input (or a connection) arrives; -1 for none.
  virtual int WaitFd() const { return -1; }
  // Housekeeping at each time slice: accept a connection, push out queued bytes.
  virtual void Service() {}
  // A line for the description of the line on the local console, such as a pty's name.
  virtual std::string Description() const { return {}; }
};

// An in-memory line for tests: what the program sends is kept, what the caller types is
// queued, the carrier and a stopped line are set by hand.
class MemoryLine : public HostLine {
 public:
  std::size_t Receive(std::uint8_t* data, std::size_t max) override;
  bool HasInput() override { return !input.empty(); }
  std::size_t Send(const std::uint8_t* data, std::size_t n) override;
  bool Carrier() override { return carrier; }
  void DropCarrier() override { carrier = false; }
  void SetSpeed(std::uint32_t bps) override { speedBps = bps; }
  void SetModemLines(bool d, bool r) override {
    dtr = d;
    rts = r;
  }

  void Type(std::string_view bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }
  std::string TakeSent() {
    std::string s;
    s.swap(sent);
    return s;
  }

  std::deque<std::uint8_t> input;  // from the caller, not yet taken
  std::string sent;                // to the caller
  bool carrier = true;
  bool stopped = false;  // takes nothing while set
  std::uint32_t speedBps = 0;
  bool dtr = false, rts = false;
};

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

// Decorators, also used by OpenHostLine.
std::unique_ptr<HostLine> MakeTelnetLine(std::unique_ptr<HostLine> inner);
std::unique_ptr<HostLine> MakeUtf8Line(std::unique_ptr<HostLine> inner);

// The openers of the real lines, each returning null with one line in error when it fails.
std::unique_ptr<HostLine> OpenStdioLine(std::string& error);
std::unique_ptr<HostLine> OpenDescriptorLine(int fd, std::string& error);
// Waits in accept() for the first caller; the listening socket is closed once it came.
std::unique_ptr<HostLine> ListenTcpLine(const std::string& host, std::uint16_t port,
                                        std::string& error);
std::unique_ptr<HostLine> ConnectTcpLine(const std::string& host, std::uint16_t port,
                                         std::string& error);
std::unique_ptr<HostLine> OpenPtyLine(std::string& error);
std::unique_ptr<HostLine> OpenSerialDeviceLine(const std::string& path, std::string& error);

// A line on host descriptors (a socket, a pipe pair, a terminal): reads without blocking into
// an input buffer, writes what the descriptor takes now and queues the rest, flushed at each
// Service(). End of file, a reset, a broken pipe or an I/O error lose the carrier for good.
class DescriptorLine : public HostLine {
 public:
  // Bytes kept for the caller before Send takes less: a slow caller holds the program back.
  static constexpr std::size_t kOutputQueueLimit = 64 * 1024;
  static constexpr std::size_t kInputBufferLimit = 64 * 1024;

  // closeFds: the line owns the descriptors and closes them at the end. Descriptors that are
  // not sockets are switched to non-blocking mode and switched back at the end.
  DescriptorLine(int inFd, int outFd, bool closeFds);
  ~DescriptorLine() override;
  DescriptorLine(const DescriptorLine&) = delete;
  DescriptorLine& operator=(const DescriptorLine&) = delete;

  std::size_t Receive(std::uint8_t* data, std::size_t max) override;
  bool HasInput() override;
  std::size_t Send(const std::uint8_t* data, std::size_t n) override;
  bool Carrier() override { return !lost_; }
  void DropCarrier() override { lost_ = true; }
  int WaitFd() const override;
  void Service() override;
  std::string Description() const override { return description_; }

  void SetDescription(std::string text) { description_ = std::move(text); }
  std::size_t QueuedOutput() const { return output_.size() - outputDone_; }

 protected:
  int InFd() const { return inFd_; }
  int OutFd() const { return outFd_; }
  // While not armed, end of file and I/O errors mean "nobody there yet" rather than a
  // hang-up, and the line offers no descriptor to wait on (a pty master without a peer).
  void ArmHangUp(bool armed) { hangUpArmed_ = armed; }
  bool HangUpArmed() const { return hangUpArmed_; }
  // Waits a little for queued output to leave; a line ending calls it before it lets go.
  void DrainOutput();

 private:
  void ReadInput();
  void FlushOutput();
  // One read or write; returns the bytes moved, 0 for "try later", -1 after a hang-up.
  ssize_t ReadOnce(std::uint8_t* data, std::size_t max);
  ssize_t WriteOnce(const std::uint8_t* data, std::size_t n);
  void HangUp();

  int inFd_;
  int outFd_;
  bool closeFds_;
  bool inIsSocket_ = false;
  bool outIsSocket_ = false;
  int inFlags_ = -1;  // flags found at the start, restored at the end; -1: left alone
  int outFlags_ = -1;
  bool lost_ = false;
  bool hangUpArmed_ = true;
  std::deque<std::uint8_t> input_;
  std::string output_;
  std::size_t outputDone_ = 0;  // bytes of output_ already written
  std::string description_;
};

// The base of the decorators: forwards everything to the inner line, passes the caller's
// bytes through Decode and the program's through Encode. Encoded bytes the inner line does not
// take at once are kept and pushed on first, so nothing is lost and the order holds.
class FilterLine : public HostLine {
 public:
  explicit FilterLine(std::unique_ptr<HostLine> inner) : inner_(std::move(inner)) {}
  ~FilterLine() override;
  FilterLine(const FilterLine&) = delete;
  FilterLine& operator=(const FilterLine&) = delete;

  std::size_t Receive(std::uint8_t* data, std::size_t max) override;
  bool HasInput() override;
  std::size_t Send(const std::uint8_t* data, std::size_t n) override;
  bool Carrier() override { return inner_->Carrier(); }
  void DropCarrier() override { inner_->DropCarrier(); }
  void SetSpeed(std::uint32_t speedBps) override { inner_->SetSpeed(speedBps); }
  void SetModemLines(bool dtr, bool rts) override { inner_->SetModemLines(dtr, rts); }
  int WaitFd() const override { return inner_->WaitFd(); }
  void Service() override;
  std::string Description() const override { return inner_->Description(); }

 protected:
  // Turns one byte from the caller into what the program gets, through Deliver and Reply.
  virtual void Decode(std::uint8_t byte) = 0;
  // Appends the caller's form of the program's bytes.
  virtual void Encode(const std::uint8_t* data, std::size_t n, std::string& out) = 0;

  void Deliver(std::uint8_t byte) { input_.push_back(byte); }
  // Bytes the line itself sends to the caller (such as protocol answers), in order.
  void Reply(std::string_view bytes);

 private:
  void Pull();
  void Push();

  std::unique_ptr<HostLine> inner_;
  std::deque<std::uint8_t> input_;
  std::string pending_;
};

}  // namespace pc
