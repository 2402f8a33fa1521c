// The split screen: the frame for two to four windows, the headers, and redraws that write only
// the rows that changed.

#include "chat/chat_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/chat_config.h"
#include "chat/chat_loop.h"
#include "chat_fixture.h"
#include "door/door_state.h"
#include "pc/classic/ports.h"
#include "pc/devices/console.h"
#include "pc/devices/uart8250.h"
#include "pc/host/memory_line.h"
#include "support/screen_reader.h"

namespace chat_test {
namespace {

// Screen columns a UTF-8 text takes: one per code point.
int Columns(const std::string& utf8) {
  int n = 0;
  // Continuation bytes in UTF-8 have the form 10xxxxxx, so leaving them out counts the lead bytes
  // only: "für" is four bytes but gives 3.
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

// Works on single cells, where the fixture compares whole rows. Columns and rows count from 1, and
// the console takes the column first.
class ChatScreenTest : public ChatFixture {
 protected:
  int Foreground(int column, int row) const {
    // The low four bits of an attribute are the foreground including its bright bit, so 0x70 gives
    // 0 and 0x1E gives 14.
    return virtualPc.machine.console.At(column, row).attribute & 0x0F;
  }
  int Attribute(int column, int row) const {
    return virtualPc.machine.console.At(column, row).attribute;
  }
  // Puts marker characters on the local screen where a window's line is shown, so that a test
  // sees exactly which cells a redraw writes.
  void Mark(int window, int line, int fromColumn = 2, int toColumn = 79) {
    // The marks go straight to the console, past the node, so its shown texts still describe what
    // stood there before. The default columns 2 to 79 spare the frame at 1 and 80.
    const int row = node().LineRow(window, line);
    virtualPc.machine.console.GotoXY(fromColumn, row);
    virtualPc.machine.console.Write(std::string(toColumn - fromColumn + 1, 'X'));
  }
};

// A caller on COM1 and the sysop at the local screen see the same picture, from the top row to
// the title row: the bytes sent, read back by an independent terminal emulator, give the
// console's characters and colours cell by cell.
TEST_F(ChatScreenTest, TheCallersScreenAgreesWithTheLocalConsole) {
  for (const std::string nodeCount : {"2", "3", "4"}) {
    SCOPED_TRACE(nodeCount + " windows");
    Renew();
    pc::MemoryLine& line = virtualPc.AttachMemoryLine(1);
    CallerSetup caller;
    // Any speed but 0 makes this a remote call; the default comPort of 1 matches the line attached
    // above and the UART polled below.
    caller.speed = 38400;
    WriteDropFile(caller);
    // Written before the start, so that the first exchange already finds the other participant.
    // CHAT.DAT outlives Renew, and each pass writes the record again.
    WriteDatRecord(2, MakeRecord(1, "BOB BAKER", 1, "hello there", "", 1));
    ChatSetup setup;
    setup.nodeCount = nodeCount;
    ASSERT_EQ(virtualPc.Run([&] {
      Start(setup);
      Type("hi");
      // The caller's bytes trail behind the local screen; comparing before they have settled would
      // find a half-drawn picture.
      SettleCaller();
      // The last byte leaves the UART's shift register one character time after the drain.
      pc::Uart8250& uart = virtualPc.machine.Uart(1);
      while (!(uart.Read(pc::UartRegister::LineStatus) & pc::kLsrTransmitterEmpty)) {
        pc::WaitForInterrupt();
      }
    }),
              0);
    support::ScreenReader callerScreen;
    callerScreen.Feed(line.TakeSent());
    const pc::Console& console = virtualPc.machine.console;
    // One window past the last, HeaderRow gives the bottom row of the frame, and the title is the
    // row below it. With two windows that is 19 and 20. The comparison ends there because the
    // sysop's hint on row 24 is not part of the shared picture.
    const int titleRow = node().HeaderRow(std::stoi(nodeCount) + 1) + 1;
    for (int row = 1; row <= titleRow; ++row) {
      EXPECT_EQ(pc::Cp437ToUtf8(callerScreen.Row(row)), Row(row)) << "row " << row;
      for (int column = 1; column <= pc::kScreenColumns; ++column) {
        const std::uint8_t attribute = console.At(column, row).attribute;
        // A blank shows its background only.
        if (console.At(column, row).character != ' ') {
          EXPECT_EQ(callerScreen.Foreground(column, row), attribute & 0x0F)
              << "column " << column << ", row " << row;
        }
        // The mask keeps the three background bits and leaves bit 7 of the attribute out of the
        // comparison.
        EXPECT_EQ(callerScreen.Background(column, row), (attribute >> 4) & 0x07)
            << "column " << column << ", row " << row;
      }
    }
    EXPECT_NE(Row(node().HeaderRow(2)).find("BOB BAKER"), std::string::npos);
    EXPECT_EQ(WindowRow(1, 2), "hi");
  }
}

TEST_F(ChatScreenTest, TheFrameHasOneWindowPerNode) {
  struct Case {
    std::string nodeCount;
    int windowLines;
    std::vector<int> headerRows;
    int bottomRow;
  };
  const std::vector<Case> cases = {
      {"2", 8, {1, 10}, 19},
      {"3", 6, {1, 8, 15}, 22},
      {"4", 4, {1, 6, 11, 16}, 21},
  };
  const std::string top = "╔" + Repeat("═", 78) + "╗";
  const std::string separator = "╠" + Repeat("═", 78) + "╣";
  const std::string textRow = "║" + std::string(78, ' ') + "║";
  const std::string bottom = "╚══ \"/Help\" - for Online Help " + Repeat("═", 49) + "╝";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nodeCount + " windows");
    Renew();
    ChatSetup setup;
    setup.nodeCount = c.nodeCount;
    Join(setup);
    ASSERT_EQ(node().WindowLines(), c.windowLines);
    for (std::size_t k = 0; k < c.headerRows.size(); ++k) {
      const int window = static_cast<int>(k) + 1;
      EXPECT_EQ(node().HeaderRow(window), c.headerRows[k]);
      EXPECT_EQ(Row(c.headerRows[k]), k == 0 ? top : separator);
      for (int line = 1; line <= c.windowLines; ++line) {
        EXPECT_EQ(node().LineRow(window, line), c.headerRows[k] + line);
        EXPECT_EQ(Row(c.headerRows[k] + line), textRow);
      }
    }
    EXPECT_EQ(Row(c.bottomRow), bottom);
    EXPECT_EQ(Row(c.bottomRow + 1), std::string(14, ' ') + "Vostrel V2.0" + std::string(54, ' '));
    for (int row = c.bottomRow + 2; row <= 23; ++row) EXPECT_EQ(Row(row), std::string(80, ' '));
    // The box in light blue, the help hint in its colours, the title in cyan.
    EXPECT_EQ(Foreground(1, 1), 9);
    EXPECT_EQ(Foreground(5, c.bottomRow), 5);
    EXPECT_EQ(Foreground(6, c.bottomRow), 14);
    EXPECT_EQ(Foreground(13, c.bottomRow), 10);
    EXPECT_EQ(Foreground(80, c.bottomRow), 9);
    EXPECT_EQ(Foreground(15, c.bottomRow + 1), 3);
  }
}

TEST_F(ChatScreenTest, GermanBottomRowAndSysopHintOnlyWithACaller) {
  struct Case {
    std::string language;
    int baudRate;
    std::string bottom, hint;
  };
  const std::vector<Case> cases = {
      {"1", 0, "╚══ \"/Hilfe\" - für Online Hilfe " + Repeat("═", 47) + "╝", ""},
      {"2", 0, "╚══ \"/Help\" - for Online Help " + Repeat("═", 49) + "╝", ""},
      {"1", 38400, "╚══ \"/Hilfe\" - für Online Hilfe " + Repeat("═", 47) + "╝",
       " ALT-C für starten/beenden des Sysopchats"},
      {"2", 2400, "╚══ \"/Help\" - for Online Help " + Repeat("═", 49) + "╝",
       " ALT-C to enter/leave  sysopchat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language + " at " + std::to_string(c.baudRate));
    Renew();
    ChatSetup setup;
    setup.language = c.language;
    Join(setup);
    // The rate is set after a local join and the screen drawn again, so the cases with a caller
    // need no attached line.
    session().doorState.baudRate = static_cast<std::uint16_t>(c.baudRate);
    node().DrawChatScreen();
    EXPECT_EQ(Row(19), c.bottom);
    // Padding goes by columns, not bytes: the German hint is 41 columns but 42 bytes long, and
    // size() would leave the expected row one blank short.
    EXPECT_EQ(Row(24), c.hint + std::string(80 - (Columns(c.hint)), ' '));
    // The whole row is a bar of black on light grey, even when it carries no hint.
    for (int column = 1; column <= 80; ++column) EXPECT_EQ(Attribute(column, 24), 0x70) << column;
  }
}

TEST_F(ChatScreenTest, HeadersNameTheParticipantAndTheChannel) {
  Start();
  // The name starts at column 3, the box goes on at 15, the channel word starts at 18 and its
  // number is at 26; the colour checks below pick these cells.
  EXPECT_EQ(Cells(1, 1, 28), "╔═ALICE ARCHER══ Channel 1 ═");
  EXPECT_EQ(Foreground(3, 1), 12);
  EXPECT_EQ(Foreground(15, 1), 9);
  EXPECT_EQ(Foreground(18, 1), 2);
  EXPECT_EQ(Foreground(26, 1), 12);
  // The other window's header shows nothing yet: its record is free.
  EXPECT_EQ(Row(10), "╠" + Repeat("═", 78) + "╣");

  Renew();
  ChatSetup german;
  german.language = "1";
  Start(german);
  EXPECT_EQ(Cells(1, 1, 26), "╔═ALICE ARCHER══ Kanal 1 ═");
}

// Window 2's record changes under it, as when two runs that started on one window at once
// write it one after the other and one gives way: each header drawn leaves only itself and the
// border on the row, on the caller's screen as on the console, a shorter one too.
TEST_F(ChatScreenTest, AHeaderDrawnOverALongerOneLeavesOnlyTheBorderBehindIt) {
  struct Step {
    std::string name;
    std::uint16_t channel;
  };
  const std::vector<Step> steps = {
      {"ROBERTA BAKERSFIELD", 1}, {"BOB BAKER", 1},   {"BOB BAKER", 12},
      {"BOB BAKER", 3},           {"BOBBY BAKER", 3}, {"BOB", 3},
  };
  pc::MemoryLine& line = virtualPc.AttachMemoryLine(1);
  CallerSetup caller;
  caller.speed = 38400;
  WriteDropFile(caller);
  support::ScreenReader callerScreen;
  ASSERT_EQ(virtualPc.Run([&] {
    Start();
    const int row = node().HeaderRow(2);
    for (const Step& step : steps) {
      SCOPED_TRACE(step.name + " in channel " + std::to_string(step.channel));
      WriteDatRecord(2, MakeRecord(1, step.name, step.channel, "", "", 1));
      // The exchange draws the headers before it reads the records: the second one draws it.
      ExchangeTurn();
      ExchangeTurn();
      SettleCaller();
      // The last byte leaves the UART's shift register one character time after the drain.
      pc::Uart8250& uart = virtualPc.machine.Uart(1);
      while (!(uart.Read(pc::UartRegister::LineStatus) & pc::kLsrTransmitterEmpty)) {
        pc::WaitForInterrupt();
      }
      const std::string header = step.name + "══ Channel " + std::to_string(step.channel) + " ";
      const int headerColumns = Columns(header);
      EXPECT_EQ(Row(row), "╠═" + header + Repeat("═", 78 - 1 - headerColumns) + "╣");
      callerScreen.Feed(line.TakeSent());
      EXPECT_EQ(pc::Cp437ToUtf8(callerScreen.Row(row)), Row(row));
      for (int column = 3 + headerColumns; column <= 79; ++column) {
        EXPECT_EQ(Foreground(column, row), 9) << "column " << column;
        EXPECT_EQ(callerScreen.Foreground(column, row), 9) << "column " << column;
      }
    }
  }),
            0);
}

TEST_F(ChatScreenTest, ARedrawWritesChangedRowsPaddedJustOverTheOldText) {
  struct Case {
    const char* name;
    std::string shown, line;
    std::string expected;  // columns 2 to 79 afterwards
  };
  const std::vector<Case> cases = {
      {"shrinks from 10 to 7", "abcdefghij", "abcdefg",
       "abcdefg" + std::string(4, ' ') + std::string(67, 'X')},
      {"same length, other text", "abcdefghij", "ABCDEFGHIJ", "ABCDEFGHIJ " + std::string(67, 'X')},
      {"grows", "abc", "abcdefg", "abcdefg" + std::string(71, 'X')},
      {"emptied", "abcdefghij", "", std::string(11, ' ') + std::string(67, 'X')},
      {"unchanged", "abcdefghij", "abcdefghij", std::string(78, 'X')},
      {"emptied from the full width", std::string(78, 'w'), "", std::string(78, ' ')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    Join();
    chat::ChatWindow& w = chat::ChatNodeTestAccess::Window(node(), 2);
    for (int line : {3, 4, 5}) {
      Mark(2, line);
      w.lines[line] = "keep";
      w.shown[line] = "keep";
    }
    w.shown[4] = c.shown;
    w.lines[4] = c.line;
    w.dirty = true;
    node().RedrawWindow(2);
    EXPECT_EQ(Cells(node().LineRow(2, 4), 2, 78), c.expected);
    EXPECT_EQ(Cells(node().LineRow(2, 4), 80, 1), "║");
    EXPECT_EQ(Cells(node().LineRow(2, 3), 2, 78), std::string(78, 'X'));
    EXPECT_EQ(Cells(node().LineRow(2, 5), 2, 78), std::string(78, 'X'));
    EXPECT_EQ(w.shown[4].str(), c.line);
    EXPECT_FALSE(w.dirty);
  }
}

TEST_F(ChatScreenTest, ARedrawWithoutDirtyWritesNoLine) {
  Join();
  Mark(2, 1);
  chat::ChatNodeTestAccess::Window(node(), 2).lines[1] = "new";
  node().RedrawWindow(2);
  EXPECT_EQ(Cells(node().LineRow(2, 1), 2, 78), std::string(78, 'X'));
}

TEST_F(ChatScreenTest, ScrollingWithoutNewTextBlanksTheLastRowWith73Blanks) {
  Join();
  chat::ChatWindow& w = chat::ChatNodeTestAccess::Window(node(), 2);
  for (int line = 1; line <= 8; ++line) w.lines[line] = "line " + std::to_string(line);
  w.currentLine = 9;
  w.dirty = true;
  node().RedrawWindow(2);

  node().ScrollWindow(2);
  EXPECT_EQ(w.currentLine, 8);
  for (int line = 1; line <= 7; ++line)
    EXPECT_EQ(WindowRow(2, line), "line " + std::to_string(line + 1));
  EXPECT_EQ(WindowRow(2, 8), "");

  Mark(2, 8);
  node().ScrollWindow(2);
  EXPECT_EQ(w.currentLine, 7);
  EXPECT_EQ(WindowRow(2, 7), "");
  EXPECT_EQ(Cells(node().LineRow(2, 8), 2, 78), std::string(73, ' ') + std::string(5, 'X'));
}

TEST_F(ChatScreenTest, ScrollingTheOwnWindowMovesTheTypingRowWithIt) {
  Join();
  const int row = node().LineEditor().cursorRow;
  chat::ChatNodeTestAccess::Window(node(), 1).currentLine = 9;
  node().ScrollWindow(1);
  EXPECT_EQ(node().LineEditor().cursorRow, row - 1);
  node().ScrollWindow(2);
  EXPECT_EQ(node().LineEditor().cursorRow, row - 1);
}

}  // namespace
}  // namespace chat_test
