// Whatever the caller typed before, "/END" on a line of its own ends the chat: cursor keys,
// ESC alone, sequences cut short, UTF-8 characters and ALT keys, whole or with a pause after
// them, then Enter /END Enter, through the UART driver, the FOSSIL driver and the BIOS serial
// service (the /F switch without a FOSSIL loaded), on a line in code page 437 and on one with
// the utf8 option.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chat_fixture.h"
#include "pc/host/memory_line.h"
#include "pc/host/utf8_line.h"

namespace {

using chat_test::CallerSetup;
using chat_test::ChatFixture;

enum class Driver { Uart, Fossil, BiosService };

struct DriverCase {
  const char* name;
  Driver driver;
  bool utf8;
};

struct KeysCase {
  const char* name;
  // What the caller sends, piece by piece, with a pause longer than the key input's wait for
  // the rest of an escape sequence between two pieces; "\r/END\r" follows the last.
  std::vector<std::string> pieces;
};

// The pause between two pieces, and how long the node has after the last to leave.
constexpr std::uint64_t kPauseMs = 200;
constexpr std::uint64_t kLeaveWithinMs = 30000;
constexpr std::uint64_t kIdleCallsACase = 200000;

class LeaveAfterKeysTest : public ChatFixture {
 protected:
  // Turns for the given milliseconds of the machine's clock; the stop one of them returned.
  chat::MaybeStop TurnsFor(std::uint64_t ms) {
    const std::uint64_t end = virtualPc.machine.clock.NowMs() + ms;
    while (virtualPc.machine.clock.NowMs() < end) {
      if (auto stop = node().ChatTurn()) return stop;
    }
    return std::nullopt;
  }
};

TEST_F(LeaveAfterKeysTest, EndOnALineOfItsOwnLeavesWhateverCameBefore) {
  const std::vector<DriverCase> drivers = {
      {"UART driver", Driver::Uart, false},   {"UART driver, utf8", Driver::Uart, true},
      {"FOSSIL", Driver::Fossil, false},      {"FOSSIL, utf8", Driver::Fossil, true},
      {"BIOS service", Driver::BiosService, false},
      {"BIOS service, utf8", Driver::BiosService, true},
  };
  const std::vector<KeysCase> keys = {
      {"an arrow key", {"\x1b[A"}},
      {"an arrow key, then a pause", {"\x1b[A", ""}},
      {"a word and an arrow key", {"hi\x1b[D"}},
      {"an arrow key with a parameter", {"\x1b[1;5C"}},
      {"an arrow key in application mode", {"\x1b" "OA"}},
      {"ESC alone", {"\x1b", ""}},
      {"ESC and Enter at once", {"\x1b"}},
      {"ESC [ cut short", {"\x1b[", ""}},
      {"a word and ESC [ cut short", {"hi\x1b[", ""}},
      {"a word and ESC [ 2 cut short", {"hi\x1b[2", ""}},
      {"a word and ESC [ cut short by the Enter", {"hi\x1b["}},
      {"a word and ESC [ 2 cut short by the Enter", {"hi\x1b[2"}},
      {"an ALT key", {"\x1bx"}},
      {"a UTF-8 letter", {"\xc3\xa4"}},
      {"a UTF-8 letter cut short", {"\xc3", ""}},
      {"a word and a UTF-8 letter cut short", {"hi\xc3", ""}},
  };
  for (const DriverCase& d : drivers) {
    for (const KeysCase& k : keys) {
      SCOPED_TRACE(std::string(d.name) + ": " + k.name);
      Renew();
      // Each case has the same bound on waits that never end.
      virtualPc.SetIdleLimit(virtualPc.IdleCalls() + kIdleCallsACase);
      auto memory = std::make_unique<pc::MemoryLine>();
      pc::MemoryLine& caller = *memory;
      std::unique_ptr<pc::HostLine> line = std::move(memory);
      if (d.utf8) line = pc::MakeUtf8Line(std::move(line));
      virtualPc.machine.AttachLine(1, std::move(line));
      virtualPc.machine.fossilLoaded = d.driver == Driver::Fossil;
      WriteDropFile(CallerSetup{.speed = 2400});
      WriteConfig({});
      if (d.driver != Driver::Uart) pc::SetCommandLine({"vostrel", ConfigPath(), "/F"});
      ASSERT_FALSE(node().Start());
      ASSERT_FALSE(node().StartChatLoop());
      ASSERT_FALSE(TurnsFor(500));

      // The caller types each piece when its time comes, whatever the node is doing then.
      std::vector<std::string> pieces = k.pieces;
      pieces.back() += "\r/END\r";
      std::size_t typed = 0;
      const std::uint64_t startMs = virtualPc.machine.clock.NowMs();
      const auto typeWhenDue = [&] {
        while (typed < pieces.size() &&
               virtualPc.machine.clock.NowMs() >= startMs + typed * kPauseMs) {
          caller.Type(pieces[typed++]);
        }
      };
      virtualPc.OnIdle(typeWhenDue);
      typeWhenDue();
      const chat::MaybeStop stop = TurnsFor(pieces.size() * kPauseMs + kLeaveWithinMs);
      virtualPc.OnIdle(nullptr);
      EXPECT_TRUE(stop.has_value()) << "the node stays in the chat\n" << ScreenText();
      if (stop) {
        EXPECT_EQ(stop->reason, door::StopReason::Leave) << ScreenText();
      }
      EXPECT_EQ(node().EndRun(stop.value_or(door::Stop{door::StopReason::Leave})), 0);
    }
  }
}

}  // namespace
