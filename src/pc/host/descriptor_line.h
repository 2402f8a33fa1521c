#pragma once
// Lines on host descriptors: the base of stdio, sockets, ptys and serial devices.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "pc/host/host_line.h"

namespace pc {

// A line on host descriptors (a socket, a pipe pair, a terminal): reads without blocking into
// an input buffer; gathers what the program sends and writes it at Flush() or Service(), so
// that the bytes a port hands over one by one leave in one write; what the descriptor does not
// take stays queued for the next. A TCP socket sends each write at once (TCP_NODELAY). End of
// file, a reset, a broken pipe or an I/O error lose the carrier for good.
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
  void Flush() override { FlushOutput(); }
  bool Carrier() override { return !lost_; }
  void DropCarrier() override { lost_ = true; }
  // RTS low: the descriptor is not read, so that the sender (the kernel's buffer, TCP's
  // window) waits rather than the line taking in more than the program can hold.
  void SetModemLines(bool dtr, bool rts) override;
  int WaitFd() const override;
  void Service() override;
  bool OutputWaiting() const override { return QueuedOutput() > 0; }
  std::string Description() const override { return description_; }

  void SetDescription(std::string text) { description_ = std::move(text); }
  std::size_t QueuedOutput() const { return output_.size() - outputDone_; }

 protected:
  int InFd() const { return inFd_; }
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
  bool noDelaySet_ = false;  // TCP_NODELAY was switched on here (and is switched off at the end)
  bool lost_ = false;
  bool hangUpArmed_ = true;
  bool inputHeld_ = false;  // RTS is low
  std::deque<std::uint8_t> input_;
  std::string output_;
  std::size_t outputDone_ = 0;  // bytes of output_ already written
  std::string description_;
};

// The caller on standard input and output; null with one line in error when it fails.
std::unique_ptr<HostLine> OpenStdioLine(std::string& error);

}  // namespace pc
