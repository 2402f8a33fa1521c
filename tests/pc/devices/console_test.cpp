/*
 * Tests the text console: an 80 by 25 page of character and attribute cells, written through a
 * window with its own cursor, colours, wrapping and scrolling. The same page is reached through
 * window calls, video BIOS registers and raw video memory, and the tests often act through one and
 * check through another. Window coordinates count from 1 at the window's corner, while At, RowText
 * and the cursor's column and row count from 1 on the whole screen. The last tests use the free
 * functions and line input on a virtual PC's console.
 */
#include "pc/devices/console.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pc/classic/crt.h"
#include "pc/cp437.h"
#include "support/virtual_pc.h"

namespace {

// A screen row without its trailing blanks.
std::string Row(const pc::Console& console, int row) {
  std::string text = console.RowText(row);
  // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

class ConsoleTest : public ::testing::Test {
 protected:
  // Fills the whole screen with '#', so that a write outside a window shows.
  void FillScreen() {
    // Writing to memory goes round the window and the cursor, so nothing scrolls. Only the even
    // bytes, the characters, are set; the attributes keep their value, which later checks for 0x07
    // rely on.
    std::uint8_t* memory = console.VideoMemory(0xB800);
    for (int i = 0; i < pc::kScreenColumns * pc::kScreenRows; ++i) memory[2 * i] = '#';
  }

  pc::Console console;
};

TEST_F(ConsoleTest, InvalidWindowIsIgnored) {
  struct Case {
    int x1, y1, x2, y2;
  };
  const std::vector<Case> cases = {
      {0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25},
      {1, 1, 80, 26}, {11, 5, 10, 5}, {1, 10, 80, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2);
    pc::Console fresh;
    // A valid window and a cursor away from its corner show that a rejected call changes neither.
    // The cursor stands at column 5 + 2 - 1 = 6 and row 3 + 2 - 1 = 4.
    fresh.Window(5, 3, 20, 10);
    fresh.GotoXY(2, 2);
    fresh.Window(c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(fresh.WindowTop(), 3);
    EXPECT_EQ(fresh.WindowBottom(), 10);
    EXPECT_EQ(fresh.CursorColumn(), 6);
    EXPECT_EQ(fresh.CursorRow(), 4);
  }
}

TEST_F(ConsoleTest, WindowHomesTheCursorAndCoordinatesAreRelative) {
  console.Window(11, 6, 20, 10);
  EXPECT_EQ(console.WhereX(), 1);
  EXPECT_EQ(console.WhereY(), 1);
  EXPECT_EQ(console.CursorColumn(), 11);
  EXPECT_EQ(console.CursorRow(), 6);
  // Relative to the window at 11,6 this is column 11 + 10 - 1 = 20 and row 6 + 4 - 1 = 9, the cell
  // read back below.
  console.GotoXY(10, 4);
  console.Write("Z");
  EXPECT_EQ(console.At(20, 9).character, 'Z');
}

TEST_F(ConsoleTest, GotoXYOutsideTheWindowIsIgnored) {
  struct Case {
    int x, y;
    bool moves;
  };
  const std::vector<Case> cases = {
      {1, 1, true},   {10, 5, true}, {3, 4, true},  {0, 1, false},
      {11, 1, false}, {1, 6, false}, {1, 0, false}, {-1, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    // The window is ten columns by five rows, so 10,5 is the last position accepted. A refused
    // move leaves the cursor at 2,2; it is not clamped to the edge.
    console.Window(11, 6, 20, 10);
    console.GotoXY(2, 2);
    console.GotoXY(c.x, c.y);
    EXPECT_EQ(console.WhereX(), c.moves ? c.x : 2);
    EXPECT_EQ(console.WhereY(), c.moves ? c.y : 2);
  }
}

TEST_F(ConsoleTest, WritingWrapsAtTheWindowEdgeAndStaysInside) {
  FillScreen();
  console.Window(11, 6, 20, 8);
  console.ClrScr();
  // 25 letters fill two rows of ten and leave five in the third, so the cursor ends at 6,3. The
  // substrings take in one column on each side of the window, where the '#' must survive.
  console.Write("ABCDEFGHIJKLMNOPQRSTUVWXY");
  EXPECT_EQ(console.RowText(6).substr(9, 12), "#ABCDEFGHIJ#");
  EXPECT_EQ(console.RowText(7).substr(9, 12), "#KLMNOPQRST#");
  EXPECT_EQ(console.RowText(8).substr(9, 12), "#UVWXY     #");
  EXPECT_EQ(console.RowText(5), std::string(80, '#'));
  EXPECT_EQ(console.RowText(9), std::string(80, '#'));
  EXPECT_EQ(console.WhereX(), 6);
  EXPECT_EQ(console.WhereY(), 3);
}

TEST_F(ConsoleTest, LineFeedAtTheBottomScrollsOnlyTheWindow) {
  FillScreen();
  console.Window(5, 3, 14, 5);
  console.TextBackground(1);
  console.ClrScr();
  console.Write("one\r\ntwo\r\nthree");
  console.TextBackground(4);
  // The window's three rows are full, so this line feed scrolls "one" out. The background was
  // changed just before, which tells the new row, 0x47, from the scrolled ones, 0x17.
  console.Write("\r\nfour");
  EXPECT_EQ(console.RowText(3).substr(3, 12), "#two       #");
  EXPECT_EQ(console.RowText(4).substr(3, 12), "#three     #");
  EXPECT_EQ(console.RowText(5).substr(3, 12), "#four      #");
  EXPECT_EQ(console.RowText(2), std::string(80, '#'));
  EXPECT_EQ(console.RowText(6), std::string(80, '#'));
  // The new line is blank in the attribute in force when it came; the scrolled lines keep theirs.
  EXPECT_EQ(console.At(14, 5).attribute, 0x47);
  EXPECT_EQ(console.At(14, 4).attribute, 0x17);
  EXPECT_EQ(console.WhereY(), 3);
}

TEST_F(ConsoleTest, WritingTheLastCellWrapsAndScrollsOnlyAtTheBottom) {
  struct Case {
    const char* name;
    int x1, y1, x2, y2;  // the window
    // Counted from the window's top. Writing the last column moves the cursor on at once, without
    // waiting for another character; on the bottom row that scrolls.
    int row;             // the window row written to its last column
    bool scrolls;
  };
  const std::vector<Case> cases = {
      {"whole screen, row 24", 1, 1, 80, 25, 24, false},
      {"whole screen, row 25", 1, 1, 80, 25, 25, true},
      {"window, last row", 21, 2, 40, 4, 3, true},
      {"window, middle row", 21, 2, 40, 4, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::Console fresh;
    fresh.Window(c.x1, c.y1, c.x2, c.y2);
    fresh.Write("top");
    fresh.GotoXY(c.x2 - c.x1 + 1, c.row);
    fresh.Write("Z");
    // The screen row where Z ends up, one higher after a scroll. For the window from row 2 with Z
    // in its row 3 that is 2 - 1 + 3 - 1 = 3.
    const int zRow = c.y1 - 1 + c.row - (c.scrolls ? 1 : 0);
    EXPECT_EQ(fresh.At(c.x2, zRow).character, 'Z');
    // "top" was written in the first row, so a scroll replaces its t with a blank from the row
    // below.
    EXPECT_EQ(fresh.At(c.x1, c.y1).character, c.scrolls ? ' ' : 't');
    EXPECT_EQ(fresh.WhereX(), 1);
    EXPECT_EQ(fresh.WhereY(), c.scrolls ? c.row : c.row + 1);
  }
}

TEST_F(ConsoleTest, ControlCharactersMoveTheCursor) {
  struct Case {
    const char* name;
    std::string text;
    std::string row1, row2;
    int x, y;
  };
  const std::vector<Case> cases = {
      {"CR returns to the left column", "ABC\rx", "xBC", "", 2, 1},
      {"LF moves down and keeps the column", "AB\nC", "AB", "  C", 4, 2},
      {"BS moves left without erasing", "ABC\b\b", "ABC", "", 2, 1},
      {"BS overwrites on the next write", "ABC\bx", "ABx", "", 4, 1},
      {"BS stops at the left edge", "\b\bA", "A", "", 2, 1},
      {"BEL is not drawn", "A\aB", "AB", "", 3, 1},
      {"other control characters are glyphs", std::string("\x01\x1b\x7f\x0c", 4),
       std::string("\x01\x1b\x7f\x0c", 4), "", 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::Console fresh;
    // The window is set anew for each case, so each starts from its home position on an empty
    // screen.
    fresh.Window(1, 1, 80, 24);
    fresh.Write(c.text);
    EXPECT_EQ(Row(fresh, 1), c.row1);
    EXPECT_EQ(Row(fresh, 2), c.row2);
    EXPECT_EQ(fresh.WhereX(), c.x);
    EXPECT_EQ(fresh.WhereY(), c.y);
  }
}

TEST_F(ConsoleTest, BackspaceStopsAtTheWindowsLeftEdge) {
  console.Window(31, 1, 50, 5);
  console.Write("\b\b");
  EXPECT_EQ(console.CursorColumn(), 31);
  console.Write("ab\b\b\b");
  EXPECT_EQ(console.CursorColumn(), 31);
}

// At file scope, where a lambda without captures can reach it.
int bellCount = 0;

TEST_F(ConsoleTest, BellCallsTheBellHandler) {
  bellCount = 0;
  console.bell = [] { ++bellCount; };
  console.Write("\a\a");
  EXPECT_EQ(bellCount, 2);
  EXPECT_EQ(console.CursorColumn(), 1);
  console.bell = nullptr;
  console.Write("\a");  // no handler: nothing happens
  EXPECT_EQ(Row(console, 1), "");
}

TEST_F(ConsoleTest, ClrEolClearsToTheWindowsRightEdgeOnly) {
  FillScreen();
  console.Window(11, 3, 30, 5);
  console.TextBackground(2);
  // Column 5 of the window is screen column 15, and its row 2 is screen row 4. Columns 15 to 30
  // are cleared, 16 cells, and the '#' in column 31 stays. The cleared cells take the current
  // attribute, 0x27, and the cursor does not move.
  console.GotoXY(5, 2);
  console.ClrEol();
  EXPECT_EQ(console.RowText(4).substr(9, 22), "#####" + std::string(16, ' ') + "#");
  EXPECT_EQ(console.At(14, 4).attribute, 0x07);
  EXPECT_EQ(console.At(15, 4).attribute, 0x27);
  EXPECT_EQ(console.At(30, 4).attribute, 0x27);
  EXPECT_EQ(console.RowText(3), std::string(80, '#'));
  EXPECT_EQ(console.WhereX(), 5);
  EXPECT_EQ(console.WhereY(), 2);
}

TEST_F(ConsoleTest, ClrScrClearsTheWindowInTheCurrentColours) {
  FillScreen();
  console.Window(1, 1, 80, 24);
  console.TextColor(14);
  console.TextBackground(1);
  console.GotoXY(7, 7);
  // The cleared cells take attribute 0x1E, background 1 and foreground 14. Row 25 lies outside the
  // window and keeps its text and its 0x07.
  console.ClrScr();
  EXPECT_EQ(Row(console, 1), "");
  EXPECT_EQ(Row(console, 24), "");
  EXPECT_EQ(console.RowText(25), std::string(80, '#'));
  EXPECT_EQ(console.At(80, 24).attribute, 0x1E);
  EXPECT_EQ(console.At(80, 25).attribute, 0x07);
  EXPECT_EQ(console.WhereX(), 1);
  EXPECT_EQ(console.WhereY(), 1);
}

// The attribute holds the foreground in its low four bits, the background in the next three and
// blink in the top bit. So 128 + 2 on 3 is 0x80 + 0x30 + 0x02 = 0xB2, and background 12 is cut to
// 4.
TEST_F(ConsoleTest, ColoursMakeTheAttribute) {
  struct Case {
    int foreground, background;
    std::uint8_t attribute;
  };
  const std::vector<Case> cases = {
      {7, 0, 0x07},       {0, 7, 0x70},      {15, 1, 0x1F},
      {14, 4, 0x4E},      {16 + 4, 0, 0x84},  // 16 and more blink
      {128 + 2, 3, 0xB2},                     // so does the blink bit itself
      {9, 12, 0x49},                          // a background keeps its low three bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.foreground << " on " << c.background);
    console.TextColor(c.foreground);
    console.TextBackground(c.background);
    EXPECT_EQ(console.Attribute(), c.attribute);
    console.Write("x");
    // The cursor has already moved past the x, so the cell just written is one column to the left.
    EXPECT_EQ(console.At(console.CursorColumn() - 1, console.CursorRow()).attribute, c.attribute);
  }
  // A new foreground keeps the background, and a foreground without blink clears it.
  console.TextColor(16 + 1);
  console.TextBackground(6);
  console.TextColor(2);
  EXPECT_EQ(console.Attribute(), 0x62);
}

TEST_F(ConsoleTest, TextModeResetsTheWindowAndClears) {
  console.Window(10, 10, 20, 20);
  console.TextColor(12);
  console.Write("text");
  console.TextMode(pc::kMonoTextMode);
  EXPECT_EQ(console.LastMode(), pc::kMonoTextMode);
  EXPECT_EQ(console.WindowTop(), 1);
  EXPECT_EQ(console.WindowBottom(), 25);
  EXPECT_EQ(Row(console, 10), "");
  EXPECT_EQ(console.Attribute(), 0x07);
  // Column 80 of row 25 can only be reached if the window really is the whole screen again. The
  // next TextMode must bring the cursor home from there.
  console.GotoXY(80, 25);
  EXPECT_EQ(console.CursorColumn(), 80);
  console.TextMode(pc::kColorTextMode);
  EXPECT_EQ(console.LastMode(), pc::kColorTextMode);
  EXPECT_EQ(console.CursorColumn(), 1);
}

TEST_F(ConsoleTest, VideoBiosAnswersAsAColourVga) {
  struct Case {
    const char* name;
    pc::Registers in;
    std::uint16_t ax, bx, cx, dx;
  };
  // Registers not named in a case start at 0. Mode 0F00h answers with 80 columns (0x50) in AH and
  // mode 3 in AL, and clears the page passed in BH. The character generator call replaces only DL,
  // with 24, the last row counted from 0; the 0x11 in DH stays. An unknown service changes
  // nothing.
  const std::vector<Case> cases = {
      {"EGA information", {.ax = 0x1200, .bx = 0x0010}, 0x1200, 0x0003, 0x0009, 0},
      {"character generator", {.ax = 0x1130, .bx = 0x0000, .dx = 0x1100}, 0x1130, 0, 16, 0x1118},
      {"video mode", {.ax = 0x0F00, .bx = 0x0500}, 0x5003, 0x0000, 0, 0},
      {"unknown service", {.ax = 0x7700, .bx = 1, .cx = 2, .dx = 3}, 0x7700, 1, 2, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pc::Registers r = c.in;
    console.Int10(r);
    EXPECT_EQ(r.ax, c.ax);
    EXPECT_EQ(r.bx, c.bx);
    EXPECT_EQ(r.cx, c.cx);
    EXPECT_EQ(r.dx, c.dx);
  }
  pc::Registers r;
  console.Int11(r);
  EXPECT_EQ((r.ax >> 4) & 3, 2);  // initial video mode 80 × 25 colour
}

TEST_F(ConsoleTest, VideoBiosCursorShapeAndPosition) {
  pc::Registers r{.ax = 0x0100, .cx = 0x2000};
  console.Int10(r);
  EXPECT_FALSE(console.CursorVisible());
  r = {.ax = 0x0100, .cx = 0x0E0F};
  console.Int10(r);
  EXPECT_TRUE(console.CursorVisible());

  r = {.ax = 0x0200, .dx = 0x1804};  // row 24, column 4, counted from 0
  console.Int10(r);
  EXPECT_EQ(console.CursorRow(), 25);
  EXPECT_EQ(console.CursorColumn(), 5);
  // 0x1950 is row 25, column 80, each one past the last when counted from 0.
  r = {.ax = 0x0200, .dx = 0x1950};  // off the screen: ignored
  console.Int10(r);
  EXPECT_EQ(console.CursorRow(), 25);
  EXPECT_EQ(console.CursorColumn(), 5);

  r = {.ax = 0x0300};
  console.Int10(r);
  // The position comes back counted from 0, and the shape is the one set last.
  EXPECT_EQ(r.dx, 0x1804);
  EXPECT_EQ(r.cx, 0x0E0F);
}

TEST_F(ConsoleTest, VideoMemoryIsTheTextPage) {
  EXPECT_EQ(console.VideoMemory(0xB000), nullptr);
  std::uint8_t* memory = console.VideoMemory(0xB800);
  ASSERT_NE(memory, nullptr);

  console.TextColor(10);
  console.TextBackground(1);
  console.GotoXY(80, 1);
  console.Write(pc::Cp437("╔"));
  // A cell is two bytes, the character first and then its attribute. Column 80 of the first row is
  // cell 79, so its bytes lie at 158 and 159.
  EXPECT_EQ(memory[2 * 79], 0xC9);
  EXPECT_EQ(memory[2 * 79 + 1], 0x1A);

  // The last cell is number 1999, at offset 3998. A page is 25 * 80 * 2 = 4000 bytes, the size
  // saved below.
  const int last = (pc::kScreenRows * pc::kScreenColumns - 1) * 2;
  memory[last] = 'Q';
  memory[last + 1] = 0x4F;
  EXPECT_EQ(console.At(80, 25).character, 'Q');
  EXPECT_EQ(console.At(80, 25).attribute, 0x4F);

  // A saved page put back restores every cell.
  std::vector<std::uint8_t> saved(memory, memory + 4000);
  console.Window(1, 1, 80, 25);
  console.ClrScr();
  // Copying straight into memory restores the page without moving the cursor or scrolling, which
  // writing its last cell through Write would do.
  std::memcpy(memory, saved.data(), saved.size());
  EXPECT_EQ(console.At(80, 1).character, 0xC9);
  EXPECT_EQ(console.At(80, 25).character, 'Q');
}

// The free functions and the line input work on the current machine's console.
class ConsoleLineTest : public ::testing::Test {
 protected:
  pc::Console& Screen() { return pc.machine.console; }
  // The member has the same name as the namespace. Before :: only namespaces and types are looked
  // up, so pc::Write still means the namespace and pc.machine this object.
  support::VirtualPc pc;
};

TEST_F(ConsoleLineTest, FreeFunctionsUseTheCurrentMachine) {
  pc::Window(1, 1, 80, 24);
  pc::TextColor(11);
  pc::GotoXY(3, 2);
  pc::Write("ab");
  // WriteLine ends the line after its text, so the cursor stands in column 1 of row 3.
  pc::WriteLine("c");
  EXPECT_EQ(Row(Screen(), 2), "  abc");
  EXPECT_EQ(Screen().At(3, 2).attribute, 0x0B);
  EXPECT_EQ(pc::WhereX(), 1);
  EXPECT_EQ(pc::WhereY(), 3);
  EXPECT_EQ(pc::LastMode(), pc::kColorTextMode);
  EXPECT_NE(pc::VideoMemory(0xB800), nullptr);
}

TEST_F(ConsoleLineTest, ReadLineEditsAndEndsTheLine) {
  struct Case {
    const char* name;
    // A character with its scan code. An extended key has character 0 and is told by the scan code
    // alone.
    std::vector<std::pair<char, std::uint8_t>> keys;
    std::size_t maxChars;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"plain", {{'J', 0}, {'o', 0}, {'\r', 0}}, 255, "Jo"},
      {"backspace erases", {{'a', 0}, {'b', 0}, {'\b', 0}, {'c', 0}, {'\r', 0}}, 255, "ac"},
      {"backspace on an empty line", {{'\b', 0}, {'\b', 0}, {'x', 0}, {'\r', 0}}, 255, "x"},
      {"extended keys are ignored",
       {{'a', 0}, {'\0', 72}, {'\0', 59}, {'b', 0}, {'\r', 0}},
       255,
       "ab"},
      {"control characters are ignored", {{'a', 0}, {'\x1b', 0}, {'\t', 0}, {'\r', 0}}, 255, "a"},
      {"at most maxChars", {{'a', 0}, {'b', 0}, {'c', 0}, {'d', 0}, {'\r', 0}}, 3, "abc"},
      {"code page 437 letters", {{'\x81', 0}, {'\r', 0}}, 255, "\x81"},
      {"empty", {{'\r', 0}}, 255, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the screen and homes the cursor, so the prompt of each case stands in row 1.
    Screen().TextMode(pc::kColorTextMode);
    pc::Write(">");
    // All keys wait in the keyboard before ReadLine starts. Each case ends with a carriage return,
    // without which the call would go on waiting for input.
    for (const auto& [character, scan] : c.keys) pc.machine.keyboard.PushKey(character, scan);
    std::string line;
    EXPECT_EQ(pc.Run([&] { line = pc::ReadLine(c.maxChars); }), 0);
    EXPECT_EQ(line, c.line);
    // The echo must match the line returned: erased letters are gone from the screen, and letters
    // beyond maxChars are neither kept nor shown. The prompt survives backspaces on an empty line.
    EXPECT_EQ(Row(Screen(), 1), ">" + c.line);
    EXPECT_EQ(pc::WhereX(), 1);
    EXPECT_EQ(pc::WhereY(), 2);
  }
}

}  // namespace
