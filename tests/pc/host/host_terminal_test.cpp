/*
 * Drives a terminal-input decoder and a terminal front end from both ends. The decoder tests feed
 * raw bytes with made-up millisecond times and compare the keys that land in a keyboard. The
 * fixture's tests put the front end on the slave side of a pseudo-terminal: a test fills the
 * console, presents its view, then collects the written bytes from the master side, which also
 * feeds them to a libvterm screen. Checks can thus look at the exact bytes or at the resulting
 * cells. What a test leaves uncollected turns up in its next collection, so set-up output is
 * drained before the step under test.
 */
#include "pc/host/host_terminal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <memory>
#include <string>
#include <vector>

#include "pc/cp437.h"
#include "pc/devices/console.h"
#include "pc/devices/keyboard.h"
#include "pc/machine.h"
#include "support/tmux_session.h"
#include "support/virtual_pc.h"

namespace {

// The bytes a keyboard gives, as ReadKey would read them (an extended key as 0, scan code).
std::vector<int> Drain(pc::Keyboard& keyboard) {
  // The cast keeps the values in 0 to 255, so a code page 437 byte such as 0xC9 compares as 201
  // and not as a negative number. The keyboard is empty afterwards, so a later call sees new keys
  // alone.
  std::vector<int> bytes;
  while (keyboard.HasKey()) bytes.push_back(static_cast<std::uint8_t>(keyboard.TakeByte()));
  return bytes;
}

// Copies by the string's length, not up to a NUL, so the three-byte case "a\0b" arrives whole.
std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

constexpr int kExt = 0;  // the first byte of an extended key

TEST(KeyDecoderTest, TurnsTerminalBytesIntoBiosKeys) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
    bool settle = false;  // whether the escape delay passes after the bytes
  };
  // A hex escape in C++ takes in as many hex digits as follow, so "\x1b" before c, C, a, b or 1
  // stands in a literal of its own; joined, "\x1bc" would be one oversized character. An extended
  // key makes two entries: the up arrow is 0, 72. In "\r\n\n\r\r" the first two bytes make one
  // Enter and the other three one each, which gives four.
  const std::vector<Case> cases = {
      {"plain characters", "aZ\t\x03", {'a', 'Z', 9, 3}},
      {"ESC letter is ALT letter",
       "\x1b"
       "c\x1b"
       "C\x1bq",
       {kExt, 46, kExt, 46, kExt, 16}},
      {"CSI arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {kExt, 72, kExt, 80, kExt, 77, kExt, 75}},
      {"SS3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", {kExt, 72, kExt, 80, kExt, 77, kExt, 75}},
      {"an arrow with a modifier", "\x1b[1;5A", {kExt, 72}},
      {"home and end",
       "\x1b[H\x1b[F\x1b[1~\x1b[4~\x1bOH",
       {kExt, 71, kExt, 79, kExt, 71, kExt, 79, kExt, 71}},
      {"editing keys", "\x1b[2~\x1b[3~\x1b[5~\x1b[6~", {kExt, 82, kExt, 83, kExt, 73, kExt, 81}},
      {"function keys",
       "\x1bOP\x1bOS\x1b[11~\x1b[15~\x1b[17~\x1b[21~\x1b[[A\x1b[[E",
       {kExt, 59, kExt, 62, kExt, 59, kExt, 63, kExt, 64, kExt, 68, kExt, 59, kExt, 63}},
      {"shift tab", "\x1b[Z", {kExt, 15}},
      {"DEL is backspace",
       "\x7f"
       "a\x08",
       {8, 'a', 8}},
      {"CR, LF and CR LF are one Enter each", "\r\n\n\r\r", {13, 13, 13, 13}},
      {"unknown sequences are dropped", "\x1b[K\x1b[200~x\x1b[99~\x1bOx", {'x'}},
      {"a sequence broken off by a control byte", "\x1b[1\ry", {13, 'y'}},
      {"an overlong sequence is dropped whole", "\x1b[" + std::string(40, '1') + "~z", {'z'}},
      {"ESC before a non-letter",
       "\x1b"
       "1\x1b\x1b[A",
       {27, '1', 27, kExt, 72}},
      {"NUL is no key", std::string("a\0b", 3), {'a', 'b'}},
      {"UTF-8 to code page 437", "\xc3\xbc\xe2\x95\x94\xc3\x9f", {0x81, 0xC9, 0xE1}},
      {"a character without a code page 437 form", "\xe2\x82\xac", {'?'}},
      {"a UTF-8 character cut short",
       "\xc3"
       "a\xe2\x95\x1b"
       "b",
       {'a', kExt, 48}},
      {"lone ESC waits", "\x1b", {}},
      {"lone ESC after the delay", "\x1b", {27}, true},
      {"ESC O after the delay is ALT-O", "\x1bO", {kExt, 24}, true},
      {"ESC [ after the delay", "\x1b[", {27, '['}, true},
      {"an incomplete sequence after the delay", "\x1b[12", {}, true},
  };
  for (const Case& c : cases) {
    // Bytes arrive in any grouping: all at once or one read each.
    for (bool oneByOne : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (oneByOne ? ", byte by byte" : ", at once"));
      // A new decoder and keyboard for each run, so that an unfinished sequence from one case
      // cannot change the next.
      pc::KeyDecoder decoder;
      pc::Keyboard keyboard;
      pc::KeyboardSink keys{keyboard};
      const std::vector<std::uint8_t> bytes = Bytes(c.bytes);
      if (oneByOne) {
        for (std::uint8_t b : bytes) decoder.Feed(&b, 1, 1000, keys);
      } else {
        decoder.Feed(bytes.data(), bytes.size(), 1000, keys);
      }
      // No time has passed since the bytes came, so this flush must leave a lone ESC waiting; the
      // one below, a full delay later, must settle it.
      decoder.Flush(1000, keys);
      if (c.settle) decoder.Flush(1000 + pc::KeyDecoder::escapeDelayMs, keys);
      EXPECT_EQ(Drain(keyboard), c.keys);
      // The other cases that end in the middle of a sequence all let the delay pass, so a lone ESC
      // without it is the one input still pending here.
      EXPECT_EQ(decoder.Pending(), c.bytes == "\x1b" && !c.settle);
    }
  }
}

TEST(KeyDecoderTest, EscapeDelayCountsFromTheLastByte) {
  pc::KeyDecoder decoder;
  pc::Keyboard keyboard;
  pc::KeyboardSink keys{keyboard};
  const std::uint8_t esc = 0x1B, bracket = '[', up = 'A';
  decoder.Feed(&esc, 1, 100, keys);
  decoder.Flush(100 + pc::KeyDecoder::escapeDelayMs - 1, keys);
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed(&bracket, 1, 120, keys);
  // Counted from the ESC at 100 the delay is over at this moment; counted from the '[' at 120 it
  // is not. Were the first count used, the sequence would break up into ESC and '[' and the 'A'
  // below would arrive as a letter.
  decoder.Flush(100 + pc::KeyDecoder::escapeDelayMs, keys);  // only 5 ms after the '['
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed(&up, 1, 130, keys);
  EXPECT_EQ(Drain(keyboard), (std::vector<int>{kExt, 72}));

  decoder.Feed(&esc, 1, 200, keys);
  // Exactly the delay after the ESC is already enough: the limit itself counts as passed.
  decoder.Flush(200 + pc::KeyDecoder::escapeDelayMs, keys);
  EXPECT_FALSE(decoder.Pending());
  const std::uint8_t c = 'c';
  decoder.Feed(&c, 1, 300, keys);  // too late to make ALT-C
  EXPECT_EQ(Drain(keyboard), (std::vector<int>{27, 'c'}));
}

// A pseudo-terminal of 80 × 25 whose slave side the host terminal takes; the test reads what
// it wrote on the master side.
class HostTerminalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winsize size{};
    size.ws_row = pc::kScreenRows;
    size.ws_col = pc::kScreenColumns;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
    // Saved before a terminal is opened, as the reference for what restoring must bring back.
    ASSERT_EQ(tcgetattr(slave_, &original_), 0);
    vt_ = vterm_new(pc::kScreenRows, pc::kScreenColumns);
    // The checks compare Unicode code points, so the emulator has to decode the three bytes e2 95
    // 94 as the single character 0x2554.
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    // Lets the emulator follow a switch to the alternate screen, so that cells are read from the
    // screen being drawn on.
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_reset(screen_, 1);
  }

  void TearDown() override {
    // The terminal goes first, while the descriptor it was given is still open.
    terminal_.reset();
    vterm_free(vt_);
    // The hang-up test closes the master side itself and leaves -1 here, which prevents a second
    // close.
    if (master_ >= 0) close(master_);
    close(slave_);
  }

  // The slave serves as both input and output. Tests call this themselves because some fill the
  // console first, or note the signal handler in place before it.
  void Open() { terminal_ = std::make_unique<pc::HostTerminal>(slave_, slave_); }

  // What was written since the last call, up to a marker the test writes after it; the bytes
  // also go to the terminal emulator.
  std::string Output() {
    // Written through the same slave, the marker comes after all earlier output, so blocking reads
    // can stop there without a timeout. That also lets a test prove that nothing was written: the
    // result is then empty.
    static const std::string kMarker = "<<end>>";
    EXPECT_EQ(write(slave_, kMarker.data(), kMarker.size()), static_cast<ssize_t>(kMarker.size()));
    std::string out;
    // Compares the end of everything gathered so far, not of one read, since the marker may arrive
    // split over two reads.
    while (out.size() < kMarker.size() ||
           out.compare(out.size() - kMarker.size(), kMarker.size(), kMarker) != 0) {
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        ADD_FAILURE() << "the pseudo-terminal closed";
        return out;
      }
      out.append(buffer, static_cast<std::size_t>(n));
    }
    // The marker is cut off before the emulator gets the bytes; otherwise it would show on the
    // screen and move the cursor.
    out.resize(out.size() - kMarker.size());
    vterm_input_write(vt_, out.data(), out.size());
    return out;
  }

  // A screen cell of the terminal emulator, from 1.
  VTermScreenCell Shown(int column, int row) {
    // libvterm counts rows and columns from 0 and takes the row first: column 80, row 25 becomes
    // {24, 79}.
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &cell);
    return cell;
  }

  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Waits until the bytes can be read on the slave side, as polling the terminal for input
    // returns at once when there is none. The terminal must be open before this: in line mode,
    // bytes without a line end would not become readable and the wait would not end.
    pollfd p{slave_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, -1), 1);
  }

  int master_ = -1, slave_ = -1;
  termios original_{};
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  pc::Console console;
  std::unique_ptr<pc::HostTerminal> terminal_;
};

TEST_F(HostTerminalTest, TakesTheTerminalAndPutsItBack) {
  Open();
  termios raw{};
  ASSERT_EQ(tcgetattr(slave_, &raw), 0);
  EXPECT_EQ(raw.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_NE(raw.c_lflag & ISIG, 0u);  // Ctrl-C still stops the run
  // With ICRNL on, the tty would turn a typed CR into LF before the decoder saw it.
  EXPECT_EQ(raw.c_iflag & ICRNL, 0u);
  const std::string opening = Output();
  EXPECT_NE(opening.find("\x1b[2J"), std::string::npos);
  // Automatic wrap is switched off, so a character in the last column does not carry the cursor
  // onward and scroll the screen.
  EXPECT_NE(opening.find("\x1b[?7l"), std::string::npos);

  terminal_->Restore();
  const std::string closing = Output();
  EXPECT_NE(closing.find("\x1b[0m"), std::string::npos);
  EXPECT_NE(closing.find("\x1b[?25h"), std::string::npos);
  EXPECT_NE(closing.find("\x1b[?7h"), std::string::npos);
  termios back{};
  ASSERT_EQ(tcgetattr(slave_, &back), 0);
  EXPECT_EQ(back.c_lflag, original_.c_lflag);
  EXPECT_EQ(back.c_iflag, original_.c_iflag);

  // Once restored, nothing more is written, also not by the destructor.
  terminal_->Restore();
  console.Write("late");
  terminal_->Present(console.View());
  terminal_.reset();
  EXPECT_EQ(Output(), "");
}

TEST_F(HostTerminalTest, FirstFrameShowsEveryCellWithoutScrolling) {
  Open();
  for (int row = 1; row <= pc::kScreenRows; ++row) {
    console.GotoXY(1, row);
    console.Write("row " + std::to_string(row));
  }
  console.GotoXY(80, 1);
  console.Write(pc::Cp437("╗"));
  console.Window(1, 1, 80, 25);
  // The bottom-right cell through video memory, as the screen is put back from a saved copy.
  std::uint8_t* memory = console.VideoMemory(0xB800);
  // Two bytes per cell, character then attribute: row 25, column 80 lies at 2 * (24 * 80 + 79) =
  // 3998, its attribute at 3999.
  memory[3998] = 0xC9;  // ╔
  memory[3999] = 0x1E;
  // Control characters in cells are glyphs; none reaches the host terminal as a control.
  const std::uint8_t controls[] = {0x1B, 0x07, 0x0A, 0x0D, 0x00, 0x7F};
  // Row index 12 and column index 40 are row 13, column 41 when counted from 1, where the glyphs
  // are looked up below.
  for (std::size_t i = 0; i < sizeof controls; ++i) memory[2 * (80 * 12 + 40 + i)] = controls[i];
  console.GotoXY(10, 12);
  terminal_->Present(console.View());
  const std::string frame = Output();

  EXPECT_EQ(frame.find('\n'), std::string::npos);
  EXPECT_NE(frame.find("\xe2\x95\x94"), std::string::npos);
  for (int row = 1; row <= pc::kScreenRows; ++row) {
    SCOPED_TRACE(row);
    const std::string text = "row " + std::to_string(row);
    for (std::size_t i = 0; i < text.size(); ++i) {
      EXPECT_EQ(Shown(static_cast<int>(i) + 1, row).chars[0], static_cast<std::uint32_t>(text[i]));
    }
  }
  // In the order of the control bytes above: 0x1B shows as a left arrow, 0x07 as a bullet, 0x00 as
  // a blank, 0x7F as a house.
  const std::vector<std::uint32_t> glyphs = {0x2190, 0x2022, 0x25D9, 0x266A, ' ', 0x2302};
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    EXPECT_EQ(Shown(41 + static_cast<int>(i), 13).chars[0], glyphs[i]);
  }
  EXPECT_EQ(frame.find('\a'), std::string::npos);
  EXPECT_EQ(frame.find('\r'), std::string::npos);
  EXPECT_EQ(Shown(80, 1).chars[0], 0x2557u);
  EXPECT_EQ(Shown(80, 25).chars[0], 0x2554u);
  VTermPos cursor{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
  // Counted from 0, so this is the position (10, 12) set before the frame.
  EXPECT_EQ(cursor.row, 11);
  EXPECT_EQ(cursor.col, 9);
}

TEST_F(HostTerminalTest, ColoursMapFromPcToAnsiOrder) {
  struct Case {
    std::uint8_t attribute;
    int foreground, background;  // ANSI colour numbers, bright ones from 8
    bool blink;
  };
  // PC colours have blue in bit 0 and red in bit 2, ANSI the reverse, so those bits swap while
  // green and brightness stay. In 0x1E the foreground 14 is 8 + 6 and becomes 8 + 3 = 11; the
  // background 1 becomes 4.
  const std::vector<Case> cases = {
      {0x07, 7, 0, false}, {0x1E, 11, 4, false}, {0x4A, 10, 1, false}, {0x30, 0, 6, false},
      {0x65, 5, 3, false}, {0x8C, 9, 0, true},   {0x79, 12, 7, false}, {0x53, 6, 5, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    console.TextColor(cases[i].attribute & 0x0F);
    console.TextBackground((cases[i].attribute >> 4) & 0x07);
    // Adding 16 to the colour asks for blinking, so 0x8C is set as colour 28.
    if ((cases[i].attribute & 0x80) != 0) console.TextColor((cases[i].attribute & 0x0F) + 16);
    console.GotoXY(static_cast<int>(i) + 1, 3);
    console.Write("x");
  }
  Open();
  terminal_->Present(console.View());
  Output();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << "attribute " << std::hex << int{c.attribute});
    const VTermScreenCell cell = Shown(static_cast<int>(i) + 1, 3);
    // The index is meaningful for a palette colour alone, so the kind is checked before it is
    // read.
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg));
    ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.bg));
    EXPECT_EQ(cell.fg.indexed.idx, c.foreground);
    EXPECT_EQ(cell.bg.indexed.idx, c.background);
    EXPECT_EQ(cell.attrs.blink != 0, c.blink);
  }
}

TEST_F(HostTerminalTest, LaterFramesWriteOnlyWhatChanged) {
  console.Write("Hello, world");
  Open();
  terminal_->Present(console.View());
  Output();

  terminal_->Present(console.View());
  EXPECT_EQ(Output(), "") << "nothing changed";

  console.GotoXY(8, 1);
  console.Write("W");
  terminal_->Present(console.View());
  const std::string one = Output();
  EXPECT_NE(one.find('W'), std::string::npos);
  EXPECT_EQ(one.find("Hello"), std::string::npos);
  EXPECT_EQ(one.find("orld"), std::string::npos);
  // Leaves room for a cursor move, colour codes and the letter, but not for a redrawn row of 80
  // cells.
  EXPECT_LT(one.size(), 48u);

  // A write through video memory shows as well.
  console.VideoMemory(0xB800)[2 * (80 * 24 + 79)] = 0xC9;
  terminal_->Present(console.View());
  const std::string corner = Output();
  EXPECT_NE(corner.find("\x1b[25;80H"), std::string::npos);
  EXPECT_NE(corner.find("\xe2\x95\x94"), std::string::npos);
  EXPECT_EQ(corner.find('W'), std::string::npos);

  // The emulator has taken in all the outputs in turn, so the partial updates must add up to the
  // full picture.
  EXPECT_EQ(Shown(1, 1).chars[0], static_cast<std::uint32_t>('H'));
  EXPECT_EQ(Shown(8, 1).chars[0], static_cast<std::uint32_t>('W'));
  EXPECT_EQ(Shown(80, 25).chars[0], 0x2554u);
}

TEST_F(HostTerminalTest, ResizeRedrawsTheWholeFrame) {
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGWINCH, nullptr, &before), 0);
  console.Write("kept text");
  Open();
  terminal_->Present(console.View());
  Output();

  // The signal's handler has run by the time raise returns, and the size is unchanged, so the
  // signal alone must bring about the redraw.
  ASSERT_EQ(raise(SIGWINCH), 0);
  terminal_->Present(console.View());
  const std::string frame = Output();
  // A search from the end limited to position 0 finds the text just when the frame begins with it.
  EXPECT_EQ(frame.rfind("\x1b[0m\x1b[2J", 0), 0u);
  EXPECT_NE(frame.find("kept text"), std::string::npos);
  // One signal leads to one full redraw; the next frame is again compared with what is shown.
  terminal_->Present(console.View());
  EXPECT_EQ(Output(), "");

  terminal_->Restore();
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGWINCH, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// The same frame in a real terminal emulator: every row where it belongs, the bottom-right
// cell included, and nothing scrolled away.
TEST_F(HostTerminalTest, FrameFitsARealTerminal) {
  if (!support::TmuxAvailable()) GTEST_SKIP() << "tmux is not installed";
  std::vector<std::string> expected;
  for (int row = 1; row <= pc::kScreenRows; ++row) {
    const std::string text = "row " + std::to_string(row);
    console.GotoXY(1, row);
    console.Write(text);
    console.GotoXY(80, row);
    if (row < pc::kScreenRows) console.Write("|");  // the last cell would scroll the console
    // Pads to 79 columns and adds the last cell: "row 5" gets 74 blanks. The corner's three bytes
    // take up one column.
    expected.push_back(text + std::string(79 - text.size(), ' ') +
                       (row < pc::kScreenRows ? "|" : "\xe2\x95\x94"));
  }
  console.VideoMemory(0xB800)[3998] = 0xC9;  // ╔
  Open();
  terminal_->Present(console.View());
  const std::string frame = Output();

  // The directory has to outlive the session, whose shell reads the frame file some time after it
  // starts.
  const support::TempDir dir;
  const auto path = dir.Write("frame", frame);
  // The pane takes its final size after it has started: show the frame once it is 80 × 25.
  const std::string show = "until [ \"$(stty size)\" = \"25 80\" ]; do sleep 0.05; done; cat " +
                           support::ShellQuote(path.string()) + "; exec sleep 60";
  // The process id in the name keeps test runs at the same time from sharing a session.
  support::TmuxSession session("host-terminal-" + std::to_string(getpid()),
                               "sh -c " + support::ShellQuote(show));
  const bool shown = session.WaitFor([&](const std::vector<std::string>& rows) {
    return rows.size() >= expected.size() && rows.back() == expected.back();
  });
  EXPECT_TRUE(shown) << session.ScreenText();
  EXPECT_EQ(session.Screen(), expected);
}

TEST_F(HostTerminalTest, CursorFollowsTheConsole) {
  Open();
  terminal_->Present(console.View());
  Output();

  console.GotoXY(61, 25);
  terminal_->Present(console.View());
  EXPECT_EQ(Output(), "\x1b[25;61H") << "a visible cursor is only moved";

  // Interrupt 10h with AH = 1 sets the cursor shape; bit 5 of CH, here 0x20, hides the cursor.
  pc::Registers hide{.ax = 0x0100, .cx = 0x2000};
  console.Int10(hide);
  terminal_->Present(console.View());
  EXPECT_EQ(Output(), "\x1b[?25l");
  console.GotoXY(1, 1);
  terminal_->Present(console.View());
  EXPECT_EQ(Output(), "") << "a hidden cursor is not moved";

  pc::Registers show{.ax = 0x0100, .cx = 0x0E0F};
  console.Int10(show);
  terminal_->Present(console.View());
  // The move made while hidden is caught up first, so the cursor does not appear at its old place.
  EXPECT_EQ(Output(), "\x1b[1;1H\x1b[?25h");
}

TEST_F(HostTerminalTest, KeysReachTheKeyboard) {
  Open();
  pc::Keyboard keyboard;
  pc::KeyboardSink keys{keyboard};
  Type("\x1b[Ax\x7f");
  terminal_->PollInput(1000, keys);
  EXPECT_EQ(Drain(keyboard), (std::vector<int>{kExt, 72, 'x', 8}));

  Type("\x1b");
  terminal_->PollInput(2000, keys);
  EXPECT_TRUE(Drain(keyboard).empty());
  // No new byte has come, yet the poll must still check the clock, or a lone ESC would wait for
  // the next key.
  terminal_->PollInput(2000 + pc::KeyDecoder::escapeDelayMs, keys);
  EXPECT_EQ(Drain(keyboard), std::vector<int>{27});

  terminal_->PollInput(3000, keys);  // nothing there: returns at once
  EXPECT_TRUE(Drain(keyboard).empty());
  EXPECT_EQ(terminal_->InputFd(), slave_);
}

TEST_F(HostTerminalTest, HangUpEndsInputAndOutput) {
  Open();
  // Closing the master hangs up the slave side: reads there no longer wait for data and writes
  // fail.
  close(master_);
  master_ = -1;
  pc::Keyboard keyboard;
  pc::KeyboardSink keys{keyboard};
  terminal_->PollInput(1000, keys);
  EXPECT_EQ(terminal_->InputFd(), -1);
  EXPECT_FALSE(keyboard.HasKey());
  console.Write("still running");
  // Presenting twice and restoring must all return on the dead terminal, so that the program can
  // run on without it.
  terminal_->Present(console.View());
  terminal_->Present(console.View());
  terminal_->Restore();
}

}  // namespace
