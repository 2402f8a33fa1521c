#pragma once
// Host lines: where a COM port's caller really is. The UART model and the FOSSIL driver talk to
// a HostLine and know nothing of sockets or terminals; the lines know nothing of the UART.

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

// Opens the line a VOSTREL_COMn setting describes: stdio, fd:N, tcp-listen:HOST:PORT,
// tcp:HOST:PORT, pty, /dev/..., with the options telnet and utf8 after commas. On a malformed
// setting it returns null and puts one line describing the fault into error.
std::unique_ptr<HostLine> OpenHostLine(std::string_view setting, std::string& error);

// Decorators, also used by OpenHostLine.
std::unique_ptr<HostLine> MakeTelnetLine(std::unique_ptr<HostLine> inner);
std::unique_ptr<HostLine> MakeUtf8Line(std::unique_ptr<HostLine> inner);

}  // namespace pc
