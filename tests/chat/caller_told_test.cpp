// What the door says as a run ends reaches the caller: the bytes that left the port are read
// through a terminal (libvterm). The time limit in the middle of the chat, through each driver;
// a refusal in the chat; a start refused before the chat, in the caller's language, shown long
// enough to read. A caller who takes nothing more holds the end of the run only for a bounded
// time.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "chat/records.h"
#include "meet/file/liveness.h"
#include "chat_fixture.h"
#include "door/door_session.h"
#include "pc/classic/system.h"
#include "pc/host/memory_line.h"
#include "support/screen_reader.h"

namespace chat_test {
namespace {

constexpr char kTimeLimitLine[] = "(*** Time limit exceeded ***)";
constexpr char kNotAvailable[] = "The chat is not available right now. Please tell the sysop.";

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

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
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
    if (NowMs() - joinedMs < 4 * meet::file::kBeatIntervalMs) return;
    meet::file::LivenessRecord other;
    other.magic = meet::file::kLivenessMagic;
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

// A start that cannot go on tells the caller one line: the sysop's set-up faults in the
// caller's terms and language (the local screen and the log keep the reason), the faults
// that said so before as they did. The line stays up for the pause before the run ends; a stop
// cuts the pause short.
TEST_F(CallerToldTest, AFailureBeforeTheChatTellsTheCallerOneLine) {
  struct Case {
    const char* name;
    ChatSetup setup;
    std::vector<std::string> options;  // after the configuration's path
    std::string prepare;  // "file": the chat directory is a file; "dir": CHAT.DAT a directory
    std::string callerLine;
    std::string reason;  // on the local screen
    bool stopDuringThePause = false;
  };
  const std::string missing = dir.str() + "/nochat/";
  const std::string plain = dir.str() + "/plain/";
  const std::vector<Case> cases = {
      {"the chat directory is missing",
       ChatSetup{.chatDir = missing},
       {},
       "",
       kNotAvailable,
       "Cannot write " + missing + "CHAT.DAT: DOS error 3"},
      {"the chat directory is a file",
       ChatSetup{.chatDir = plain},
       {},
       "file",
       kNotAvailable,
       "Cannot write " + plain + "CHAT.DAT: DOS error"},
      {"CHAT.DAT is a directory",
       ChatSetup{},
       {},
       "dir",
       kNotAvailable,
       "Cannot write " + ChatDat() + ": DOS error"},
      // A window number out of range reads the same on the caller's screen, the local one and in
      // the log, from --node and from line 8 alike; in the caller's language.
      {"--node beyond line 6",
       ChatSetup{},
       {"--node", "3"},
       "",
       "Window 3 is outside the chat's windows 1 to 2 (--node 3)",
       "Window 3 is outside the chat's windows 1 to 2 (--node 3)"},
      {"--node beyond line 6, in German",
       ChatSetup{.language = "1"},
       {"--node", "12"},
       "",
       "Fenster 12 liegt außerhalb der Fenster des Chats, 1 bis 2 (--node 12)",
       "Window 12 is outside the chat's windows 1 to 2 (--node 12)"},
      {"in German",
       ChatSetup{.chatDir = missing, .language = "1"},
       {},
       "",
       "Der Chat ist gerade nicht verfügbar. Bitte sag dem Sysop Bescheid.",
       "Cannot write " + missing + "CHAT.DAT: DOS error 3"},
      {"line 8 beyond line 6",
       ChatSetup{.ownNode = "3"},
       {},
       "",
       "Window 3 is outside the chat's windows 1 to 2 (line 8 of the configuration)",
       "Window 3 is outside the chat's windows 1 to 2 (line 8 of the configuration)"},
      // Every window taken by a node that beats: the caller reads when to come back; the local
      // screen and the log say which of the BBS's nodes was turned away.
      {"every window taken",
       ChatSetup{.ownNode = "auto"},
       {"--bbs-node", "3"},
       "full",
       "The chat is full: all 2 windows are taken. Please try again later.",
       "The chat is full: all 2 windows are taken; BBS node 3 turned away"},
      {"every window a caller may take taken, in German",
       ChatSetup{.nodeCount = "3", .ownNode = "auto", .language = "1", .sysopInChat = "Y"},
       {},
       "full",
       "Der Chat ist voll: alle 2 Fenster sind belegt. Bitte versuch es später nochmal.",
       "The chat is full: all 2 windows are taken; turned away (the BBS gives no node number)"},
      {"line 6 above 4",
       ChatSetup{.nodeCount = "5"},
       {},
       "",
       "Maximal 4 Nodes allowed",
       "Maximal 4 Nodes allowed"},
      {"the sysop's window",
       ChatSetup{.ownNode = "2", .sysopInChat = "Y"},
       {},
       "",
       "window 2 is the sysop's when line 15 is Y: give this node a window from 1 to 1, or raise "
       "line 6 to 3",
       "window 2 is the sysop's when line 15 is Y"},
      {"a stop during the pause",
       ChatSetup{.chatDir = missing},
       {},
       "",
       kNotAvailable,
       "Cannot write " + missing + "CHAT.DAT: DOS error 3",
       true},
  };
  dir.Write("plain", "not a directory");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    std::filesystem::remove_all(ChatDat());
    if (c.prepare == "dir") std::filesystem::create_directories(ChatDat());
    // Windows 1 and 2 in use by nodes on another machine that beat.
    std::uint32_t beat = 1;
    const auto othersBeat = [&] {
      for (int w = 1; w <= 2; ++w) {
        meet::file::LivenessRecord record;
        record.magic = meet::file::kLivenessMagic;
        record.beat = beat;
        record.pid = 77;
        record.session = static_cast<std::uint32_t>(w);
        record.name = "CAROL";
        record.machine = "elsewhere:1";
        WriteBeat(w, record);
      }
      ++beat;
    };
    if (c.prepare == "full") {
      std::filesystem::remove(LiveDat());
      for (int w = 1; w <= 2; ++w) WriteDatRecord(w, MakeRecord(1, "CAROL", 1, "", "", 1));
      othersBeat();
    }
    pc::MemoryLine& caller = ConnectCaller(38400, Driver::Uart, c.setup);
    std::vector<std::string> commandLine = {"vostrel", ConfigPath()};
    commandLine.insert(commandLine.end(), c.options.begin(), c.options.end());
    pc::SetCommandLine(commandLine);
    // The start's two empty lines, then the caller's line.
    std::uint64_t shownMs = 0;
    virtualPc.OnIdle([&] {
      if (c.prepare == "full" && NowMs() % 200 == 0) othersBeat();
      if (shownMs != 0 || Count(caller.sent, "\r\n") < 3) return;
      shownMs = NowMs();
      if (c.stopDuringThePause) pc::CutWaitsShort();
    });
    EXPECT_EQ(RunMain(), 0);
    virtualPc.OnIdle(nullptr);
    ASSERT_NE(shownMs, 0u) << "the caller was told nothing";
    const std::uint64_t shownForMs = NowMs() - shownMs;
    if (c.stopDuringThePause) {
      EXPECT_LT(shownForMs, chat::kRefusalShownMs);
    } else {
      EXPECT_GE(shownForMs, chat::kRefusalShownMs);
    }
    // Below the start's two empty lines the one line (a long one goes on in the next row), and
    // nothing else.
    const std::vector<std::string> rows = CallerRows(caller.TakeSent());
    std::vector<std::string> expected(rows.size());
    for (std::size_t at = 0, row = 2; at < c.callerLine.size(); at += 80, ++row) {
      expected[row] = c.callerLine.substr(at, 80);
      expected[row].erase(expected[row].find_last_not_of(' ') + 1);
    }
    EXPECT_EQ(rows, expected) << Joined(rows);
    const std::string local = LocalText();
    const std::size_t reason = local.find(c.reason);
    EXPECT_NE(reason, std::string::npos) << ScreenText();
    EXPECT_NE(local.find(c.callerLine), std::string::npos) << ScreenText();
    EXPECT_NE(local.find("Error : 0", reason), std::string::npos) << ScreenText();
    if (c.prepare == "full") {
      for (int w = 1; w <= 3; ++w) EXPECT_NE(ReadDatRecord(w).name.str(), "ALICE ARCHER") << w;
    } else {
      EXPECT_FALSE(std::filesystem::is_regular_file(ChatDat()));
    }
  }
}

}  // namespace
}  // namespace chat_test
