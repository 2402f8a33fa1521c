#pragma once
// The base of the line options (telnet, utf8): a line wrapped around another.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "pc/host/host_line.h"

namespace pc {

// The base of the decorators: forwards everything to the inner line, passes the caller's
// bytes through Decode and the program's through Encode. Encoded bytes and answers the inner
// line does not take at once are kept whole and pushed on first, so nothing is lost and the
// order holds. Both queues have a bound: a byte of the caller's is decoded only while the
// decoded bytes and the bytes waiting for the caller are under theirs, and the inner line is
// read only once what was read from it is decoded, so a caller who sends and never reads waits
// in the socket as flow control makes them wait. One byte's answer may be of any length.
class FilterLine : public HostLine {
 public:
  // Decoded bytes kept for the program from which no more of the caller's bytes are decoded.
  static constexpr std::size_t kInputLimit = 4096;
  // Bytes kept for the caller from which no more of the caller's bytes are decoded. The
  // program's own sends are taken only while nothing waits, so they stay under it as long as
  // one encoded send does; an answer goes over it by what it has beyond the room left.
  static constexpr std::size_t kPendingLimit = 1024;

  explicit FilterLine(std::unique_ptr<HostLine> inner) : inner_(std::move(inner)) {}
  ~FilterLine() override;
  FilterLine(const FilterLine&) = delete;
  FilterLine& operator=(const FilterLine&) = delete;

  std::size_t Receive(std::uint8_t* data, std::size_t max) override;
  bool HasInput() override;
  std::size_t Send(const std::uint8_t* data, std::size_t n) override;
  bool Carrier() override { return inner_->Carrier(); }
  void DropCarrier() override { inner_->DropCarrier(); }
  void Flush() override;
  void SetSpeed(std::uint32_t speedBps) override { inner_->SetSpeed(speedBps); }
  bool HasOwnRate() const override { return inner_->HasOwnRate(); }
  void SetModemLines(bool dtr, bool rts) override { inner_->SetModemLines(dtr, rts); }
  int WaitFd() const override { return inner_->WaitFd(); }
  void Service() override;
  bool OutputWaiting() const override { return !pending_.empty() || inner_->OutputWaiting(); }
  std::string Description() const override { return inner_->Description(); }
  bool AwaitsCaller() override { return inner_->AwaitsCaller(); }
  std::string DeviceName() const override { return inner_->DeviceName(); }

  // Bytes taken for the caller that the inner line has not taken yet.
  std::size_t PendingForCaller() const { return pending_.size(); }

 protected:
  // Turns one byte from the caller into what the program gets, through Deliver and Reply.
  virtual void Decode(std::uint8_t byte) = 0;
  // Appends the caller's form of the program's bytes.
  virtual void Encode(const std::uint8_t* data, std::size_t n, std::string& out) = 0;

  void Deliver(std::uint8_t byte) { input_.push_back(byte); }
  // Bytes the line itself sends to the caller (such as protocol answers), in order.
  void Reply(std::string_view bytes);

 private:
  bool HasRoom() const { return input_.size() < kInputLimit && pending_.size() < kPendingLimit; }
  void Pull();
  void Push();

  std::unique_ptr<HostLine> inner_;
  std::deque<std::uint8_t> input_;
  std::string pending_;
  // The bytes last read from the inner line; those from decoded_ on wait for room.
  std::array<std::uint8_t, 256> read_{};
  std::size_t readCount_ = 0, decoded_ = 0;
};

}  // namespace pc
