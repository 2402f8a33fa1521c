#pragma once
// An in-memory host line for tests.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "pc/host/host_line.h"

namespace pc {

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

}  // namespace pc
