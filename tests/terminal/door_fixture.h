#pragma once
// A door session on a virtual PC, in the state that door start-up leaves: a COM1 line, and helpers
// to connect a caller through the internal UART driver and read what the caller received.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "door/door_session.h"
#include "pc/classic/crt.h"
#include "pc/classic/ports.h"
#include "pc/classic/system.h"
#include "pc/devices/clock.h"
#include "pc/devices/console.h"
#include "pc/dos/program.h"
#include "pc/host/memory_line.h"
#include "pc/machine.h"
#include "support/running_door.h"
#include "support/virtual_pc.h"

namespace door_test {

inline void NoHandler(void*) {}

class DoorFixture : public ::testing::Test {
 protected:
  DoorFixture() {
    // The IRQ 3 and 4 vectors hold something, as on a PC, for the driver to save and restore.
    for (const std::uint8_t vector : {std::uint8_t{0x0B}, std::uint8_t{0x0C}})
      pc::SetVector(vector, {NoHandler});
    pc::SetCommandLine({"vostrel"});
  }

  // A call of the given limit starting now, as door start-up leaves it (a remote caller on
  // COM1 at 38400 bit/s through the internal driver). What start-up showed is taken away: the
  // caller's bytes, the local screen and its page count, so that a test sees only its own.
  void PrepareRunningDoor(bool localMode, std::int16_t timeLimitMinutes = 60) {
    ASSERT_FALSE(support::StartRunningDoor(session, doorDir.path(), localMode, timeLimitMinutes));
    if (!localMode) Sent();
    pc::ClrScr();
    session.doorState.moreLineCount = 1;
  }

  // What the caller has received since the last call: the queue drained and the UART's last
  // character out on the line.
  std::string Sent() {
    session.Port()->Drain();
    constexpr std::uint16_t kLineStatusPort = 0x3FD;  // COM1
    constexpr std::uint8_t kTransmitterEmpty = 0x40;
    while ((pc::In8(kLineStatusPort) & kTransmitterEmpty) == 0) pc::WaitForInterrupt();
    return line.TakeSent();
  }

  // Bytes the caller types, all received by the port before the test goes on.
  void CallerTypes(std::string_view bytes) {
    line.Type(bytes);
    while (!line.input.empty()) pc::WaitForInterrupt();
    pc::Delay(2);
  }

  // The time limit has ended the call: the stop waits for the main flow.
  void ExpectTimeLimitStop() {
    const std::optional<door::Stop> stop = session.PendingStop();
    ASSERT_TRUE(stop) << "the call should have ended";
    EXPECT_EQ(stop->reason, door::StopReason::TimeLimit);
  }

  // Runs steps as a program run and gives the exit code.
  int Run(const std::function<void()>& steps) { return vm.Run(steps); }

  pc::Console& console() { return vm.machine.console; }
  std::string ConsoleRow(int row) { return console().RowText(row); }
  // The row without its trailing blanks.
  std::string Trimmed(const std::string& row) {
    const auto end = row.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : row.substr(0, end + 1);
  }
  // All rows one after the other, for text that wraps from one row onto the next.
  std::string ScreenText() {
    std::string text;
    for (int row = 1; row <= pc::kScreenRows; ++row) text += ConsoleRow(row);
    return text;
  }
  std::string ConsoleLine(int row) { return Trimmed(ConsoleRow(row)); }
  // Every screen row that holds the text, from 1.
  std::vector<int> RowsHolding(std::string_view text) {
    std::vector<int> rows;
    for (int row = 1; row <= pc::kScreenRows; ++row) {
      if (ConsoleRow(row).find(text) != std::string::npos) rows.push_back(row);
    }
    return rows;
  }
  int Beeps() {
    int n = 0;
    for (const pc::Tone& tone : vm.machine.speaker.Log()) n += tone.hz != 0 ? 1 : 0;
    return n;
  }

  // A new call: a fresh door session in the place of the last one.
  void NewCall() { sessionStore_.emplace(); }

  support::VirtualPc vm;
  pc::MemoryLine& line = vm.AttachMemoryLine(1);
  support::TempDir doorDir;

 private:
  std::optional<door::DoorSession> sessionStore_;

 protected:
  door::DoorSession& session = sessionStore_.emplace();
};

}  // namespace door_test
