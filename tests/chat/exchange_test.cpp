// The exchange: other nodes, played by writing their records into CHAT.DAT, seen in their
// windows through the two-slot protocol.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "chat/chat_config.h"
#include "chat/records.h"
#include "chat/chat_screen.h"
#include "chat_fixture.h"
#include "door/door_state.h"
#include "pc/host/memory_line.h"

namespace chat_test {
namespace {

class ExchangeTest : public ChatFixture {
 protected:
  // Bob on node 2 as his own instance writes his record.
  void Bob(std::uint16_t liveSlot, const std::string& slot1, const std::string& slot2 = "",
           std::uint16_t channel = 1) {
    WriteDatRecord(2, MakeRecord(1, "BOB BAKER", channel, slot1, slot2, liveSlot));
  }
  int Bells() const {
    int n = 0;
    for (const pc::Tone& tone : virtualPc.machine.speaker.Log()) n += tone.hz != 0;
    return n;
  }
};

TEST_F(ExchangeTest, ANodeThatJoinsShowsItsHeaderAndEnterAnnouncement) {
  Start();
  Bob(1, "BOB BAKER enters chat");
  ExchangeTurn();
  EXPECT_EQ(Cells(10, 1, 25), "╠═BOB BAKER══ Channel 1 ═");
  EXPECT_EQ(WindowRow(2, 1), "BOB BAKER enters chat");
  EXPECT_EQ(node().Window(2).currentLine, 1);
}

// Each step is a state of Bob's record followed by one exchange; afterwards window 2 shows
// lines 1 to 3 and its current line.
TEST_F(ExchangeTest, TheTwoSlotProtocolTellsCompletedLinesFromTheLineInProgress) {
  struct Step {
    std::uint16_t liveSlot;
    std::string slot1, slot2;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> lines;  // window lines 1 to 3
    int currentLine;
  };
  const std::vector<Case> cases = {
      {"a line in progress grows", {{1, "h", ""}, {1, "he", ""}}, {"he", "", ""}, 1},
      {"a completed line moves the window on",
       {{1, "hello", ""}, {2, "hello", "w"}},
       {"hello", "w", ""},
       2},
      {"an empty line advances the window by one row",
       {{1, "hi", ""}, {2, "hi", ""}, {1, "x", ""}},
       {"hi", "", "x"},
       3},
      {"two lines completed between two looks: only the line in progress is seen",
       {{1, "one", ""}, {1, "thr", "two"}},
       {"thr", "", ""},
       1},
      {"a liveSlot other than 1 or 2 counts as 2",
       {{1, "a", ""}, {7, "a", "b"}, {2, "a", "bc"}},
       {"a", "bc", ""},
       2},
      {"a node met in slot 2 has its completed line in slot 1",
       {{2, "old", "cur"}},
       {"old", "cur", ""},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    std::filesystem::remove(ChatDat());
    Start();
    for (const Step& step : c.steps) {
      Bob(step.liveSlot, step.slot1, step.slot2);
      ExchangeTurn();
    }
    for (int line = 1; line <= 3; ++line) {
      EXPECT_EQ(WindowRow(2, line), c.lines[static_cast<std::size_t>(line - 1)]) << line;
    }
    EXPECT_EQ(node().Window(2).currentLine, c.currentLine);
  }
}

TEST_F(ExchangeTest, ANodeInAnotherChannelShowsItsChannelButNotItsLines) {
  ChatSetup setup;
  setup.nodeCount = "3";
  Start(setup);
  Bob(1, "private words", "", 3);
  WriteDatRecord(3, MakeRecord(1, "CAROL", 1, "public words", "", 1));
  ExchangeTurn();
  EXPECT_EQ(Cells(8, 3, 22), "BOB BAKER══ Channel 3 ");
  EXPECT_EQ(WindowRow(2, 1), "");
  EXPECT_EQ(Cells(15, 3, 18), "CAROL══ Channel 1 ");
  EXPECT_EQ(WindowRow(3, 1), "public words");
}

TEST_F(ExchangeTest, ANodeThatLeavesKeepsItsTextAndLosesItsHeader) {
  Start();
  Bob(1, "hello");
  ExchangeTurn();
  Bob(1, "BOB BAKER has left chat.");
  ExchangeTurn();
  EXPECT_EQ(WindowRow(2, 1), "BOB BAKER has left chat.");
  // The leave step frees the record; the next exchange after the read erases the header.
  WriteDatRecord(
      2, MakeRecord(0, std::string(30, ' '), 1, std::string(78, ' '), std::string(78, ' '), 1));
  ExchangeTurn();
  ExchangeTurn();
  EXPECT_EQ(Cells(10, 1, 55), "╠" + Repeat("═", 54));
  EXPECT_EQ(WindowRow(2, 1), "BOB BAKER has left chat.");
}

TEST_F(ExchangeTest, TheOwnRecordIsNeverReadBack) {
  Start();
  WriteDatRecord(1, MakeRecord(1, "INTRUDER", 5, "not mine", "", 2));
  ExchangeTurn();
  EXPECT_EQ(node().Record(1).channel, 1);
  EXPECT_EQ(node().Record(1).name.str(), "ALICE ARCHER");
  EXPECT_EQ(WindowRow(1, 1), "/HELP  -  for Online Help");
}

TEST_F(ExchangeTest, NodesWithoutAWindowOnThisScreenDrawNothing) {
  Start();
  const std::string bottom = Row(19), title = Row(20);
  WriteDatRecord(3, MakeRecord(1, "CAROL", 1, "where am I", "", 1));
  WriteDatRecord(4, MakeRecord(1, "DAN", 1, "a", "b", 2));
  ExchangeTurn();
  ExchangeTurn();
  EXPECT_EQ(Row(19), bottom);
  EXPECT_EQ(Row(20), title);
  EXPECT_EQ(ScreenText().find("where am I"), std::string::npos) << ScreenText();
}

// A file cut short is brought back to six records with empty ones behind what is there; the
// bytes that are there stay, and no read runs past the end to ring the bell.
TEST_F(ExchangeTest, AShortFileIsBroughtBackToSixRecordsWithoutBells) {
  struct Case {
    const char* name;
    std::uintmax_t size;
  };
  const std::vector<Case> cases = {
      {"three records", 3 * 194},
      {"record 2 cut in its first slot", 2 * 194 + 50},
      {"two records", 2 * 194},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    std::filesystem::remove(ChatDat());
    Start();
    Bob(1, "still here");
    ExchangeTurn();
    ASSERT_EQ(WindowRow(2, 1), "still here");
    Bob(1, "changed");
    std::filesystem::resize_file(ChatDat(), c.size);
    const std::string kept = dir.Read("chat/CHAT.DAT");
    virtualPc.machine.speaker.ClearLog();
    ExchangeTurn();
    ExchangeTurn();
    EXPECT_EQ(Bells(), 0);
    EXPECT_EQ(DatSize(), 6u * 194);
    EXPECT_EQ(dir.Read("chat/CHAT.DAT").substr(0, kept.size()), kept);
    EXPECT_EQ(ReadDatRecord(1).name.str(), "ALICE ARCHER");
    if (c.size > 2 * 194) {
      EXPECT_EQ(WindowRow(2, 1), "changed");
    }
  }
}

TEST_F(ExchangeTest, DamagedLengthBytesAreReadWithoutOverrun) {
  Start();
  chat::NodeRecord bob = MakeRecord(1, std::string(30, 'N'), 1, std::string(78, 's'), "", 1);
  std::string bytes = Bytes(bob);
  bytes[1] = static_cast<char>(200);    // name
  bytes[34] = static_cast<char>(255);   // slot1
  bytes[113] = static_cast<char>(250);  // slot2
  WriteDatBytes(2 * 194, bytes);
  ExchangeTurn();
  EXPECT_EQ(node().Record(2).name.size(), 30u);
  EXPECT_EQ(Cells(10, 3, 30), std::string(30, 'N'));
  EXPECT_EQ(Cells(node().LineRow(2, 1), 2, 78), std::string(78, 's'));
  EXPECT_EQ(Cells(node().LineRow(2, 1), 80, 1), "║");
}

TEST_F(ExchangeTest, ControlCharactersFromAnotherRecordAreShownAsBlanks) {
  Start();
  Bob(1, "\x1b[2Jhi\r\nthere\a");
  ExchangeTurn();
  EXPECT_EQ(WindowRow(2, 1), " [2Jhi  there");
  EXPECT_EQ(Bells(), 0);
}

// A caller whose line loses its carrier during the chat: the exchange notices it, the local
// screen says so, and the exit procedure makes the node leave.
TEST_F(ExchangeTest, ALostCarrierEndsTheRunThroughTheLeaveStep) {
  pc::MemoryLine& line = virtualPc.AttachMemoryLine(1);
  CallerSetup caller;
  caller.speed = 38400;
  WriteDropFile(caller);
  WriteConfig(ChatSetup{});
  bool announced = false;
  virtualPc.OnIdle([&] {
    if (session().doorState.skipSameColor) line.carrier = false;
    const chat::NodeRecord r = ReadDatRecord(1);
    if (!line.carrier && r.active == 1 && r.slot1 == "ALICE ARCHER has left chat.") {
      announced = true;
    }
  });
  EXPECT_EQ(RunMain(), 0);
  const std::string screen = ScreenText();
  const std::size_t message = screen.find("Carrier Dropped, returning to BBS.");
  ASSERT_NE(message, std::string::npos) << screen;
  EXPECT_NE(screen.find("Error : 0", message), std::string::npos) << screen;
  EXPECT_TRUE(announced);
  EXPECT_EQ(ReadDatRecord(1).active, 0);
  // The caller saw the chat screen, but not the local messages.
  const std::string sent = line.TakeSent();
  EXPECT_NE(sent.find("ALICE ARCHER"), std::string::npos);
  EXPECT_EQ(sent.find("Carrier Dropped"), std::string::npos);
}

// Enter leaves both cursors at the start of the next row, on the window's border; the next
// exchange brings them back to the typing position whether or not anything was drawn.
TEST_F(ExchangeTest, TheExchangeBringsTheCursorBackToTheTypingPosition) {
  Start();
  ExchangesOnly();  // the read after the own write would bring them back at once
  Type("hi\r");
  const pc::Console& console = virtualPc.machine.console;
  ASSERT_EQ(console.CursorColumn(), 1);
  ExchangeTurn();
  EXPECT_EQ(console.CursorColumn(), node().LineEditor().cursorColumn);
  EXPECT_EQ(console.CursorRow(), node().LineEditor().cursorRow);
  EXPECT_EQ(node().LineEditor().cursorColumn, 2);
}

// The open file takes no writes (its descriptor was opened for reading only) while it reads
// as ever and the path still names it: the node says once that it cannot write, with the DOS
// error, and once that it works again when writes go out again; the log has both.
TEST_F(ExchangeTest, AChatFileThatTakesNoWritesIsSaidOnceAndOnceWhenItWorksAgain) {
  const std::string logPath = dir.str() + "/vostrel.log";
  setenv("VOSTREL_LOG", logPath.c_str(), 1);
  virtualPc.machine.eventLog.enabled = true;
  Start();
  const auto reopenAs = [&](int flags) {
    const int fd = open(ChatDat().c_str(), flags | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(dup2(fd, FileOf(node()).file.fd), FileOf(node()).file.fd);
    close(fd);
  };
  const auto count = [](const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++n;
    return n;
  };
  const std::string failure =
      "the chat file cannot be written: DOS error 6 (invalid file handle), trying again";
  const std::string again = "the chat file works again";
  // Wider than the window: its last word goes to the next line.
  const std::string failureFirstRow = failure.substr(0, failure.rfind(' '));

  reopenAs(O_RDONLY);
  Type("x");  // a write that fails, the own-record check goes on trying
  Turns(static_cast<int>(4 * meet::file::kBeatIntervalMs));
  EXPECT_EQ(count(ScreenText(), failureFirstRow), 1) << ScreenText();
  EXPECT_EQ(WindowRow(1, 3), "again");
  EXPECT_EQ(WindowRow(1, 4), "x");
  EXPECT_EQ(count(ScreenText(), again), 0) << ScreenText();

  reopenAs(O_RDWR);
  Turns(static_cast<int>(4 * meet::file::kBeatIntervalMs));
  EXPECT_EQ(count(ScreenText(), again), 1) << ScreenText();
  EXPECT_EQ(ReadDatRecord(1).slot1.str(), "x");
  const std::string log = dir.Read("vostrel.log");
  EXPECT_EQ(count(log, failure), 1) << log;
  EXPECT_EQ(count(log, again), 1) << log;
  unsetenv("VOSTREL_LOG");
}

}  // namespace
}  // namespace chat_test
