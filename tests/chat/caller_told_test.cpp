// What the door says as a run ends reaches the caller: the bytes that left the port are read
// through a terminal (libvterm). The time limit in the middle of the chat, through each driver;
// a refusal in the chat. A caller who takes nothing more holds the end of the run only for a
// bounded time.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chat/chat_file.h"
#include "chat/liveness.h"
#include "chat_fixture.h"
#include "door/door_session.h"
#include "pc/classic/system.h"
#include "pc/host/memory_line.h"
#include "support/screen_reader.h"

namespace chat_test {
namespace {

constexpr char kTimeLimitLine[] = "(*** Time limit exceeded ***)";

// The caller's screen after what was sent, from the last clear screen on; the rows as UTF-8,
// without their trailing blanks.
std::vector<std::string> CallerRows(const std::string& sent) {
  support::ScreenReader screen;
  const std::size_t lastClear = sent.rfind('\f');
  screen.Feed(lastClear == std::string::npos ? sent : sent.substr(lastClear));
  std::vector<std::string> rows;
  for (int row = 1; row <= screen.Rows(); ++row) {
    std::string text = screen.Row(row);
    text.erase(text.find_last_not_of(' ') + 1);
    rows.push_back(pc::Cp437ToUtf8(text));
  }
  return rows;
}

bool AnyRowHolds(const std::vector<std::string>& rows, const std::string& text) {
  for (const std::string& row : rows) {
    if (row.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string Joined(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

class CallerToldTest : public ChatFixture {
 public:
  // A remote caller on COM1, through the UART driver, the FOSSIL driver or the BIOS serial
  // service (/F without a FOSSIL loaded).
  enum class Driver { Uart, Fossil, BiosService };
  pc::MemoryLine& ConnectCaller(int speedBps, Driver driver, const ChatSetup& setup,
                                int minutes = 60) {
    WriteDropFile(CallerSetup{.minutes = minutes, .speed = speedBps});
    pc::MemoryLine& line = virtualPc.AttachMemoryLine(1);
    const std::string config = WriteConfig(setup);
    virtualPc.machine.fossilLoaded = driver == Driver::Fossil;
    if (driver != Driver::Uart) pc::SetCommandLine({"vostrel", config, "/F"});
    return line;
  }
  std::uint64_t NowMs() const { return virtualPc.machine.clock.NowMs(); }
  // The local screen's rows one after the other, so that a text the window wrapped reads whole.
  std::string LocalText() const {
    std::string text;
    for (int row = 1; row <= 25; ++row) text += Row(row);
    return text;
  }
};

// Each case on a machine of its own: a UART that an earlier run programmed would take the
// caller's bytes beside the FOSSIL.
struct EndCase {
  const char* name;
  CallerToldTest::Driver driver;
  int speed;
  bool stopsReading;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class RunEndTest : public CallerToldTest, public ::testing::WithParamInterface<EndCase> {};
using RefusalInTheChatTest = RunEndTest;

const EndCase kReadingCallers[] = {
    {"UartAt2400", CallerToldTest::Driver::Uart, 2400, false},
    {"UartAt38400", CallerToldTest::Driver::Uart, 38400, false},
    {"FossilAt2400", CallerToldTest::Driver::Fossil, 2400, false},
    {"FossilAt38400", CallerToldTest::Driver::Fossil, 38400, false},
    {"BiosServiceAt2400", CallerToldTest::Driver::BiosService, 2400, false},
};
const EndCase kCallersWhoStopReading[] = {
    {"UartCallerStopsReading", CallerToldTest::Driver::Uart, 2400, true},
    {"FossilCallerStopsReading", CallerToldTest::Driver::Fossil, 2400, true},
};

std::string CaseName(const ::testing::TestParamInfo<EndCase>& p) { return p.param.name; }

// The caller has typed and seen the echo when the time runs out. The closing text is on the
// caller's screen, in the chat screen it belongs to. A caller who reads nothing from then on
// holds the end no longer than the status line's refresh, the leave's pause and the way out's
// time for the line.
TEST_P(RunEndTest, TheTimeLimitReachesTheCallersScreen) {
  const EndCase& c = GetParam();
  pc::MemoryLine& caller = ConnectCaller(c.speed, c.driver, ChatSetup{}, /*minutes=*/1);
  std::uint64_t timeUpMs = 0;
  bool typed = false;
  virtualPc.OnIdle([&] {
    if (timeUpMs != 0) return;
    const std::vector<std::string> rows = CallerRows(caller.sent);
    if (!typed && AnyRowHolds(rows, "ALICE ARCHER")) {
      caller.Type("hello");
      typed = true;
    }
    if (!AnyRowHolds(rows, "hello")) return;
    virtualPc.machine.clock.AdvanceMs(61000);
    timeUpMs = NowMs();
    caller.stopped = c.stopsReading;
  });
  EXPECT_EQ(RunMain(), 0);
  virtualPc.OnIdle(nullptr);
  ASSERT_NE(timeUpMs, 0u) << "the echo never came" << Joined(CallerRows(caller.sent));
  EXPECT_EQ(ReadDatRecord(1).active, 0);
  EXPECT_NE(LocalText().find(kTimeLimitLine), std::string::npos) << ScreenText();
  if (c.stopsReading) {
    EXPECT_LE(NowMs() - timeUpMs, 1000 + 200 + door::DoorSession::kWayOutLineMs + 100);
    return;
  }
  const std::vector<std::string> rows = CallerRows(caller.TakeSent());
  EXPECT_TRUE(AnyRowHolds(rows, "hello")) << Joined(rows);
  EXPECT_TRUE(AnyRowHolds(rows, kTimeLimitLine)) << Joined(rows);
}

// Another run takes the own window while the caller chats: the node gives way, and the caller
// reads why before the line closes.
TEST_P(RefusalInTheChatTest, ReachesTheCallersScreen) {
  const EndCase& c = GetParam();
  pc::MemoryLine& caller = ConnectCaller(c.speed, c.driver, ChatSetup{});
  bool taken = false;
  std::uint64_t joinedMs = 0;
  virtualPc.OnIdle([&] {
    if (taken || ReadDatRecord(1).active != 1) return;
    if (joinedMs == 0) joinedMs = NowMs();
    // A few beats of its own, then the beat of a run that has beaten far longer.
    if (NowMs() - joinedMs < 4 * chat::kBeatIntervalMs) return;
    chat::LivenessRecord other;
    other.magic = chat::kLivenessMagic;
    other.beat = 1000000;
    other.pid = 77;
    other.session = 4242;
    other.name = "ALICE ARCHER";
    other.machine = "elsewhere:1";
    dir.Write("chat/CHATLIVE.DAT",
              std::string(sizeof other, '\0') +
                  std::string(reinterpret_cast<const char*>(&other), sizeof other));
    taken = true;
  });
  EXPECT_EQ(RunMain(), 0);
  virtualPc.OnIdle(nullptr);
  ASSERT_TRUE(taken);
  const std::vector<std::string> rows = CallerRows(caller.TakeSent());
  EXPECT_TRUE(AnyRowHolds(rows, "Node 1 is already in the chat")) << Joined(rows);
}

INSTANTIATE_TEST_SUITE_P(ReadingCallers, RunEndTest, ::testing::ValuesIn(kReadingCallers),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(CallersWhoStopReading, RunEndTest,
                         ::testing::ValuesIn(kCallersWhoStopReading), CaseName);
INSTANTIATE_TEST_SUITE_P(ReadingCallers, RefusalInTheChatTest, ::testing::ValuesIn(kReadingCallers),
                         CaseName);

}  // namespace
}  // namespace chat_test
