/*
 * A state machine takes one byte at a time, passing data through and swallowing telnet commands;
 * what it must remember lies in members, so a command may end in a later call.
 */
#include "support/telnet_data.h"

namespace support {

namespace {

constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kWill = 251;
constexpr std::uint8_t kDo = 253;
constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kTimingMark = 6;

}  // namespace

void TelnetData::Take(std::string_view bytes, std::string& out) {
  for (const char c : bytes) {
    const auto byte = static_cast<std::uint8_t>(c);
    switch (state_) {
      case State::Data:
        if (byte == kIac) {
          state_ = State::Command;
        } else {
          out.push_back(c);
        }
        break;
      case State::Command:
        if (byte == kIac) {
          out.push_back(c);
          state_ = State::Data;
        } else if (byte >= kWill) {
          // Only 251 to 254 get here, since 255 was handled above; their option byte is still to
          // come.
          verb_ = byte;
          state_ = State::Option;
        } else {
          state_ = byte == kSb ? State::Sub : State::Data;
        }
        break;
      case State::Option:
        if (verb_ == kDo && byte == kTimingMark) ++timingMarksAsked_;
        state_ = State::Data;
        break;
      case State::Sub:
        if (byte == kIac) state_ = State::SubIac;
        break;
      case State::SubIac:
        // Only IAC SE ends a subnegotiation: 255 255 inside one goes back to skipping.
        state_ = byte == kSe ? State::Data : State::Sub;
        break;
    }
  }
}

}  // namespace support
