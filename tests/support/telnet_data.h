#pragma once
// The client's end of a telnet line: the data bytes among what the server sent. IAC IAC is one
// 255; negotiations (IAC WILL, WONT, DO, DONT and an option), subnegotiations and the other
// two-byte commands are left out. The state carries over between calls, so a command split
// between two reads is still taken whole. It counts the server's requests for a timing mark
// (IAC DO TIMING-MARK), which a client answers.

#include <cstdint>
#include <string>
#include <string_view>

namespace support {

class TelnetData {
 public:
  // Appends the data bytes of the server's bytes to out.
  void Take(std::string_view bytes, std::string& out);
  int TimingMarksAsked() const { return timingMarksAsked_; }

 private:
  enum class State : std::uint8_t { Data, Command, Option, Sub, SubIac };
  State state_ = State::Data;
  std::uint8_t verb_ = 0;  // the negotiation whose option comes next
  int timingMarksAsked_ = 0;
};

}  // namespace support
