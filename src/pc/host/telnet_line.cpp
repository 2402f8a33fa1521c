// The telnet option: the line speaks telnet (RFC 854). Output doubles IAC; input has the
// commands and negotiations stripped, and CR LF or CR NUL from the client arrive as one CR,
// the Enter the door expects.
//
// Negotiation: at the start the server offers to echo and to suppress go-ahead and asks the
// client to suppress go-ahead; it agrees to nothing else. Each option keeps a state on both
// sides (no, yes, asked for, refused), and an answer is sent only where the state changes, so
// two sides can never answer each other for ever (RFC 1143) and a request the caller repeats
// gets one answer, not one each time.
//
// Subnegotiations: the line takes part in none (it agrees to no option that has one), so the
// bytes of every IAC SB are dropped as they come, however many, and none is kept. One ends at
// IAC SE, and also at IAC followed by any other command, which cannot stand inside one (RFC
// 855: an IAC of its data is doubled); that command is then carried out. An IAC followed by a
// byte that is no command (a client that did not double an IAC of its data) stays inside. So
// that a client whose SE was lost is heard again without having to send a command of its own,
// the line asks for a timing mark (IAC DO TIMING-MARK, RFC 860) when a subnegotiation begins,
// one at a time: a client answers a DO of an option that is off with WILL or WONT (RFC 1143),
// and that answer, which comes after everything the client sent before it, ends a
// subnegotiation still open. Its answer to one that did end comes after the end and changes
// nothing.

#include "pc/host/telnet_line.h"

#include <array>
#include <cstddef>
#include <string>

#include "pc/host/filter_line.h"

namespace pc {

namespace {

enum TelnetCommand : std::uint8_t {
  kSe = 240,  // end of subnegotiation
  kSb = 250,  // start of subnegotiation
  kWill = 251,
  kWont = 252,
  kDo = 253,
  kDont = 254,
  kIac = 255,
};

enum TelnetOption : std::uint8_t {
  kEcho = 1,
  kSuppressGoAhead = 3,
  kTimingMark = 6,
};

// The lowest byte that is a command after IAC.
constexpr std::uint8_t kLowestCommand = kSe;

// Refused: off, and a request to switch it on has been answered with a refusal already.
enum class OptionState : std::uint8_t { No, Yes, Asked, Refused };

class TelnetLine : public FilterLine {
 public:
  explicit TelnetLine(std::unique_ptr<HostLine> inner) : FilterLine(std::move(inner)) {
    ours_[kEcho] = OptionState::Asked;
    ours_[kSuppressGoAhead] = OptionState::Asked;
    theirs_[kSuppressGoAhead] = OptionState::Asked;
    Command(kWill, kEcho);
    Command(kWill, kSuppressGoAhead);
    Command(kDo, kSuppressGoAhead);
  }

 protected:
  void Decode(std::uint8_t byte) override {
    switch (state_) {
      case State::Data:
        if (byte == kIac) {
          state_ = State::Command;
        } else {
          Data(byte);
        }
        break;
      case State::Command:
        StartCommand(byte);
        break;
      case State::Option:
        Negotiate(verb_, byte);
        state_ = State::Data;
        break;
      case State::Sub:
        if (byte == kIac) state_ = State::SubIac;
        break;
      case State::SubIac:
        // IAC IAC, or IAC and a byte that is no command, is data of the subnegotiation; SE
        // ends it, and so does any other command, which is carried out.
        if (byte == kIac || byte < kLowestCommand) {
          state_ = State::Sub;
        } else if (byte == kSe) {
          state_ = State::Data;
        } else {
          StartCommand(byte);
        }
        break;
    }
  }

  void Encode(const std::uint8_t* data, std::size_t n, std::string& out) override {
    for (std::size_t i = 0; i < n; ++i) {
      out.push_back(static_cast<char>(data[i]));
      if (data[i] == kIac) out.push_back(static_cast<char>(kIac));
    }
  }

 private:
  enum class State : std::uint8_t { Data, Command, Option, Sub, SubIac };

  static bool WeWill(std::uint8_t option) { return option == kEcho || option == kSuppressGoAhead; }
  static bool WeWantThem(std::uint8_t option) { return option == kSuppressGoAhead; }

  // The byte after IAC.
  void StartCommand(std::uint8_t byte) {
    state_ = State::Data;
    if (byte == kIac) {
      Data(kIac);
    } else if (byte >= kWill) {
      verb_ = byte;
      state_ = State::Option;
    } else if (byte == kSb) {
      state_ = State::Sub;
      AskForTimingMark();
    }
    // Other commands (NOP, go-ahead, break, ...) carry nothing for the program.
  }

  void Data(std::uint8_t byte) {
    // The client ends a line with CR LF or CR NUL: one Enter.
    if (afterCr_ && (byte == '\n' || byte == 0)) {
      afterCr_ = false;
      return;
    }
    afterCr_ = byte == '\r';
    Deliver(byte);
  }

  // A client answers the request with WILL or WONT, a command that ends a subnegotiation whose
  // end was lost. One request at a time, so that a flood of subnegotiations gets one.
  void AskForTimingMark() {
    if (timingMarkAsked_) return;
    timingMarkAsked_ = true;
    Command(kDo, kTimingMark);
  }

  void Negotiate(std::uint8_t verb, std::uint8_t option) {
    // The answer to the line's own request for a timing mark: no state, and no answer.
    if (option == kTimingMark && (verb == kWill || verb == kWont) && timingMarkAsked_) {
      timingMarkAsked_ = false;
      return;
    }
    switch (verb) {
      case kDo:
        Enable(ours_[option], WeWill(option), kWill, kWont, option);
        break;
      case kDont:
        Disable(ours_[option], kWont, option);
        break;
      case kWill:
        Enable(theirs_[option], WeWantThem(option), kDo, kDont, option);
        break;
      case kWont:
        Disable(theirs_[option], kDont, option);
        break;
    }
  }

  // The other side asks for an option to be on.
  void Enable(OptionState& state, bool wanted, std::uint8_t agree, std::uint8_t refuse,
              std::uint8_t option) {
    switch (state) {
      case OptionState::Yes:
      case OptionState::Refused:
        break;
      case OptionState::Asked:
        state = OptionState::Yes;  // the answer to our own request
        break;
      case OptionState::No:
        if (wanted) {
          state = OptionState::Yes;
          Command(agree, option);
        } else {
          state = OptionState::Refused;
          Command(refuse, option);
        }
        break;
    }
  }

  // The other side asks for an option to be off, or refuses it.
  void Disable(OptionState& state, std::uint8_t acknowledge, std::uint8_t option) {
    if (state == OptionState::Yes) Command(acknowledge, option);
    state = OptionState::No;
  }

  void Command(std::uint8_t verb, std::uint8_t option) {
    const char bytes[] = {static_cast<char>(kIac), static_cast<char>(verb),
                          static_cast<char>(option)};
    Reply(std::string_view(bytes, sizeof bytes));
  }

  State state_ = State::Data;
  std::uint8_t verb_ = 0;
  bool timingMarkAsked_ = false;  // IAC DO TIMING-MARK sent, its answer not yet come
  bool afterCr_ = false;
  std::array<OptionState, 256> ours_{};    // options on the server's side
  std::array<OptionState, 256> theirs_{};  // options on the client's side
};

}  // namespace

std::unique_ptr<HostLine> MakeTelnetLine(std::unique_ptr<HostLine> inner) {
  return std::make_unique<TelnetLine>(std::move(inner));
}

}  // namespace pc
