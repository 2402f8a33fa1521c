// What the caller sees is what the sysop's console shows: random sessions of two to four nodes
// in one process, each on a virtual PC of its own, with typing, every command and dialogue,
// sysop chat, joins, leaves and channel changes. One node has a caller on a telnet line (with
// or without the utf8 option) at 2400 or 38400 bit/s; after every step, once the caller's burst
// has settled, the caller's screen (the line's bytes read back by libvterm) must hold the
// console's characters and colours cell for cell on every row the caller is sent, and its
// cursor must stand where the console's does.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat_node.h"
#include "chat_fixture.h"
#include "comm/serial_port.h"
#include "door/door_session.h"
#include "door/stop.h"
#include "pc/classic/ports.h"
#include "pc/cp437.h"
#include "pc/devices/console.h"
#include "pc/devices/uart8250.h"
#include "pc/host/memory_line.h"
#include "pc/host/telnet_line.h"
#include "pc/host/utf8_line.h"
#include "pc/scan_codes.h"
#include "support/screen_reader.h"
#include "support/telnet_data.h"
#include "support/virtual_pc.h"

namespace chat_test {
namespace {

constexpr int kCallerRows = 23;  // rows 24 and 25 are the local screen's own
constexpr char kEnter = '\r';
constexpr char kBackspace = 8;
// The caller's burst is over when the line has been silent this long (machine time) and the
// port holds nothing more; the exchange comes every 200 turns at speed 1, so this fits between.
constexpr std::uint64_t kQuietMs = 40;
// A caller who typed several lines quickly waits while the node holds them for its record
// (a switch every 2.25 s, keys taken again below six held lines): room for that.
constexpr int kSettleTurnLimit = 60000;
// The exchange comes every 200 turns at speed 1: a step runs at least that long, so that every
// node has read the others' lines before the screens are compared.
constexpr int kTurnsForAnExchange = 200;
// The callers of windows 1 to 4, as the drop files name them (code page 437): an umlaut goes
// out as UTF-8 on a utf8 line, and the 255 of a no-break space must reach a telnet caller
// doubled, as IAC IAC.
constexpr std::array<const char*, 5> kCallerNames = {"", "ANNA ARCHER", "BJ\x99RN BAKER",
                                                     "CARL\xFF"
                                                     "CLARK",
                                                     "DORA DAY"};

// One session: its seed, the nodes that run and the windows of the chat (the sysop's included
// when the sysop is in the chat), the window of the node with the caller, the caller's line.
struct SessionCase {
  std::uint32_t seed;
  int nodes;
  int nodeCount;
  bool sysopInChat;
  int callerWindow;
  int bps;
  bool utf8;
  bool fossil;  // the caller's port through the FOSSIL driver, else the door's UART driver
  std::string language;
  int steps;
};

std::string Describe(const SessionCase& c) {
  std::ostringstream s;
  s << "seed " << c.seed << ", " << c.nodes << " nodes in " << c.nodeCount << " windows"
    << (c.sysopInChat ? " with the sysop" : "") << ", caller on window " << c.callerWindow << " at "
    << c.bps << (c.utf8 ? " bit/s, utf8" : " bit/s, code page 437")
    << (c.fossil ? ", FOSSIL" : ", UART driver") << ", language " << c.language;
  return s.str();
}

// A key at the local keyboard: a character, or an extended key by its scan code.
struct LocalKey {
  char character = 0;
  pc::ScanCode scan{};
};

// The caller's terminal: the line's bytes, telnet taken off and UTF-8 turned back into code page
// 437 on a utf8 line, into libvterm.
class CallerTerminal {
 public:
  explicit CallerTerminal(bool utf8) : utf8_(utf8) {}
  // Takes what the line carried; true when there was anything.
  bool Receive(std::string_view lineBytes) {
    if (lineBytes.empty()) return false;
    std::string data;
    telnet_.Take(lineBytes, data);
    if (utf8_) {
      std::string cp437;
      for (const char c : data) {
        const int decoded = utf8Decoder_.Feed(static_cast<std::uint8_t>(c));
        if (decoded >= 0) cp437.push_back(static_cast<char>(decoded));
      }
      data.swap(cp437);
    }
    screen.Feed(data);
    return true;
  }
  // Enter as telnet clients send it: CR LF or CR NUL, taken as one Enter by the line.
  std::string Enter(bool crNul) const { return crNul ? std::string("\r\0", 2) : "\r\n"; }

  support::ScreenReader screen;

 private:
  bool utf8_;
  support::TelnetData telnet_;
  pc::Utf8ToCp437Decoder utf8Decoder_;
};

// A node on a virtual PC of its own; a leave and a new join give it a new session and node.
struct Node {
  support::VirtualPc pc;
  std::optional<door::DoorSession> session;
  std::optional<chat::ChatNode> chat;
  int window = 0;
  bool joined = false;
  pc::MemoryLine* callerLine = nullptr;  // the caller's line under telnet (and utf8), if any
  // A key the sysop presses once the speaker sounds: the answer to a page.
  std::optional<LocalKey> answerWhenSounding;
};

class CallerScreenTest : public ChatFixture {
 protected:
  ~CallerScreenTest() override { TearDownNodes(); }
  void RunSession(const SessionCase& c);
  // Ends every node's chat file and beat and takes the nodes down.
  void TearDownNodes();

 private:
  // Session set-up and the nodes' runs.
  void StartNode(Node& node);
  void LeaveNode(Node& node, const door::Stop& stop);
  void Turn(Node& node);
  // One turn of every joined node; the caller's terminal takes what the line carried.
  void Round();
  // Rounds, at least minTurns, until the caller's burst has settled; false when it never does.
  bool Settle(int minTurns);
  // Settles, then the caller's rows must hold the console's cells.
  void SettleAndCompare();
  // The first row (1 to 23) whose characters or colours differ, or 0.
  int FirstMismatch() const;
  std::string MismatchReport(int row) const;

  // Steps.
  void Step();
  void CallerTypes(const std::string& keys) { caller().callerLine->Type(keys); }
  void CallerTypesLine(const std::string& text) { CallerTypes(text + Enter()); }
  std::string Enter() { return terminal_->Enter(Chance(2)); }
  std::string Backspace() { return std::string(1, utf8_ && Chance(2) ? '\x7f' : kBackspace); }
  void LocalTypes(Node& node, std::string_view keys) {
    for (const char key : keys) node.pc.machine.keyboard.PushKey(key);
  }
  void LocalExtended(Node& node, pc::ScanCode scan) { node.pc.machine.keyboard.PushExtended(scan); }
  void CallerCommand();
  void OtherNodeStep();
  void SysopStep();

  std::string Word();
  std::string Words(std::size_t length);
  int Pick(int n) { return static_cast<int>(random_() % static_cast<std::uint32_t>(n)); }
  bool Chance(int oneIn) { return Pick(oneIn) == 0; }
  char Digit(int from, int to) { return static_cast<char>('0' + from + Pick(to - from + 1)); }
  void Note(const std::string& what) {
    taken_.push_back(what);
    if (taken_.size() > 12) taken_.pop_front();
  }

  Node& caller() { return *nodes_[static_cast<std::size_t>(callerIndex_)]; }
  const Node& caller() const { return *nodes_[static_cast<std::size_t>(callerIndex_)]; }
  chat::ChatNode& callerChat() { return *caller().chat; }

  SessionCase case_{};
  bool utf8_ = false;
  std::mt19937 random_;
  std::vector<std::unique_ptr<Node>> nodes_;
  std::size_t callerIndex_ = 0;
  std::optional<CallerTerminal> terminal_;
  std::uint64_t lastByteMs_ = 0;
  int step_ = 0;
  std::deque<std::string> taken_;  // the last steps, for a failure's message
};

void CallerScreenTest::StartNode(Node& node) {
  pc::SetCurrentMachine(&node.pc.machine);
  node.pc.machine.stops = {};
  const std::string k = std::to_string(node.window);
  ChatSetup setup;
  setup.nodeCount = std::to_string(case_.nodeCount);
  setup.ownNode = k;
  setup.dropFileDir = dir.str() + "/drop" + k;
  setup.language = case_.language;
  setup.sysopInChat = case_.sysopInChat ? "Y" : "N";
  const std::string config = WriteConfig(setup, "node" + k + ".cfg");
  if (node.callerLine != nullptr && case_.fossil) pc::SetCommandLine({"vostrel", config, "/F"});
  node.session.reset();
  node.chat.reset();
  node.session.emplace();
  node.chat.emplace(*node.session);
  ASSERT_FALSE(node.chat->Start()) << "node " << k;
  ASSERT_FALSE(node.chat->StartChatLoop()) << "node " << k;
  node.joined = true;
}

void CallerScreenTest::LeaveNode(Node& node, const door::Stop& stop) {
  pc::SetCurrentMachine(&node.pc.machine);
  EXPECT_EQ(node.chat->EndRun(stop), 0);
  node.joined = false;
  if (node.callerLine == nullptr) return;
  // The shutdown drains the driver's ring; the UART still sends its last characters, as a
  // real chip does after the program ends.
  pc::Uart8250& uart = node.pc.machine.Uart(1);
  while (!(uart.Read(pc::UartRegister::LineStatus) & pc::kLsrTransmitterEmpty)) {
    pc::WaitForInterrupt();
  }
}

void CallerScreenTest::Turn(Node& node) {
  if (!node.joined) return;
  pc::SetCurrentMachine(&node.pc.machine);
  const chat::MaybeStop stop = node.chat->ChatTurn();
  if (!stop) return;
  ASSERT_EQ(stop->reason, door::StopReason::Leave)
      << "node " << node.window << " stopped (seed " << case_.seed << ", step " << step_ << ")";
  LeaveNode(node, *stop);
}

void CallerScreenTest::Round() {
  for (const auto& node : nodes_) Turn(*node);
  Node& checked = caller();
  pc::SetCurrentMachine(&checked.pc.machine);
  if (terminal_->Receive(checked.callerLine->TakeSent())) {
    lastByteMs_ = checked.pc.machine.clock.NowMs();
  }
}

bool CallerScreenTest::Settle(int minTurns) {
  Node& checked = caller();
  for (int turn = 0; turn < kSettleTurnLimit; ++turn) {
    Round();
    if (HasFatalFailure()) return false;
    if (!checked.joined) return true;  // its run has ended and sent everything
    if (turn < minTurns) continue;
    bool keysWaiting = !checked.callerLine->input.empty();
    for (const auto& node : nodes_) {
      keysWaiting = keysWaiting || (node->joined && node->pc.machine.keyboard.HasKey());
    }
    if (keysWaiting) continue;
    comm::SerialPort* port = checked.session->Port();
    if (port->CharWaiting() || port->OutputQueued() != 0) continue;
    if (checked.pc.machine.clock.NowMs() - lastByteMs_ >= kQuietMs) return true;
  }
  return false;
}

void CallerScreenTest::SettleAndCompare() {
  ASSERT_TRUE(Settle(kTurnsForAnExchange)) << "the caller's line never settled\n"
                                           << MismatchReport(0);
  caller().answerWhenSounding.reset();  // a page the step began is over
  const int row = FirstMismatch();
  ASSERT_EQ(row, 0) << MismatchReport(row);
  if (!caller().joined) return;
  // The caller's cursor rests where the door left it, the console's cursor.
  const pc::Console& console = caller().pc.machine.console;
  const support::ScreenReader& screen = terminal_->screen;
  ASSERT_TRUE(screen.CursorColumn() == console.CursorColumn() &&
              screen.CursorRow() == console.CursorRow())
      << "the caller's cursor at column " << screen.CursorColumn() << ", row "
      << screen.CursorRow() << "; the console's at column " << console.CursorColumn() << ", row "
      << console.CursorRow() << "\n"
      << MismatchReport(0);
}

int CallerScreenTest::FirstMismatch() const {
  const pc::Console& console = caller().pc.machine.console;
  const support::ScreenReader& screen = terminal_->screen;
  for (int row = 1; row <= kCallerRows; ++row) {
    for (int column = 1; column <= pc::kScreenColumns; ++column) {
      const pc::Cell& cell = console.At(column, row);
      // A blank shows its background only.
      if (screen.Character(column, row) != cell.character ||
          (cell.character != ' ' && screen.Foreground(column, row) != (cell.attribute & 0x0F)) ||
          screen.Background(column, row) != ((cell.attribute >> 4) & 0x07)) {
        return row;
      }
    }
  }
  return 0;
}

std::string CallerScreenTest::MismatchReport(int row) const {
  const pc::Console& console = caller().pc.machine.console;
  const support::ScreenReader& screen = terminal_->screen;
  std::ostringstream s;
  s << Describe(case_) << "\nstep " << step_;
  if (row != 0) {
    s << ", row " << row << "\n  caller: " << pc::Cp437ToUtf8(screen.Row(row))
      << "\n  local:  " << pc::Cp437ToUtf8(console.RowText(row))
      << "\n  colours (column: caller fg/bg, local fg/bg) where they differ:";
    int shown = 0;
    for (int column = 1; column <= pc::kScreenColumns && shown < 8; ++column) {
      const int attribute = console.At(column, row).attribute;
      const int fg = screen.Foreground(column, row), bg = screen.Background(column, row);
      const bool blank = console.At(column, row).character == ' ';
      if ((!blank && fg != (attribute & 0x0F)) || bg != ((attribute >> 4) & 0x07)) {
        s << " " << column << ": " << fg << "/" << bg << " " << (attribute & 0x0F) << "/"
          << ((attribute >> 4) & 0x07) << ";";
        ++shown;
      }
    }
  }
  s << "\nthe last steps:";
  for (const std::string& taken : taken_) s << "\n  " << taken;
  return s.str();
}

std::string CallerScreenTest::Word() {
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string word;
  const int length = 1 + Pick(9);
  for (int i = 0; i < length; ++i) word.push_back(kLetters[static_cast<std::size_t>(Pick(52))]);
  return word;
}

// Words and blanks up to a length; one word in eight runs long without a blank.
std::string CallerScreenTest::Words(std::size_t length) {
  std::string text;
  while (text.size() < length) {
    if (!text.empty()) text.push_back(' ');
    text += Chance(8) ? std::string(static_cast<std::size_t>(20 + Pick(70)), 'w') : Word();
  }
  text.resize(length);
  return text;
}

void CallerScreenTest::CallerCommand() {
  const int which = Pick(12);
  std::string keys;
  switch (which) {
    case 0:
      keys = std::vector<std::string>{"/help", "/h", "/hilfe", "/HeLp"}[Pick(4)] + Enter();
      break;
    case 1:
      keys = (Chance(2) ? "/u" : "/user") + Enter();
      break;
    case 2:
    case 3: {
      // The channel prompt's answer: a channel, a letter, Enter.
      const int answer = Pick(6);
      keys = (Chance(2) ? "/c" : "/kanal") + Enter() +
             (answer < 4    ? std::string(1, Digit(1, 9))
              : answer == 4 ? "x"
                            : "\r");
      break;
    }
    case 4:
      keys = (Chance(2) ? "/p" : "/rufe") + Enter() + std::string(1, Digit(0, 5));
      break;
    case 5:
    case 6: {
      // Paging the sysop by name: no, or yes with the sysop answering (ALT-C or another key)
      // or not at all.
      keys = (Chance(2) ? "/ada" : "/ADA please") + Enter();
      if (Chance(3)) {
        keys += "n";
        break;
      }
      keys += Chance(2) ? "y" : "J";
      const int answer = Pick(3);
      if (answer == 0) caller().answerWhenSounding = LocalKey{0, pc::ScanCode::AltC};
      if (answer == 1) caller().answerWhenSounding = LocalKey{'z', {}};
      break;
    }
    case 7:
      keys = "/s" + Enter() + (Chance(2) ? "y" : "n");
      break;
    case 8:
      keys = (Chance(2) ? "/q" : "/chat") + Enter();
      break;
    case 9:
      keys = "/helpme" + Enter();
      break;
    default:
      keys = "/x" + Word() + Enter();  // no command begins so
      break;
  }
  // A command is a line of its own.
  if (!callerChat().LineEditor().inputLine.empty()) keys = Enter() + keys;
  Note("caller command " + pc::Cp437ToUtf8(keys) +
       (caller().answerWhenSounding ? " (the sysop answers)" : ""));
  CallerTypes(keys);
}

void CallerScreenTest::OtherNodeStep() {
  std::vector<Node*> others;
  for (const auto& node : nodes_) {
    if (node.get() != &caller()) others.push_back(node.get());
  }
  Node& node = *others[static_cast<std::size_t>(Pick(static_cast<int>(others.size())))];
  const std::string name = "node " + std::to_string(node.window);
  if (!node.joined) {
    Note(name + " joins");
    StartNode(node);
    return;
  }
  const int which = Pick(20);
  std::string keys;
  if (which == 0) {
    keys = "/end\r";
  } else if (which <= 2) {
    keys = std::string("/c\r") + Digit(1, 4);
  } else if (which <= 4) {
    keys = std::string(Chance(2) ? "/help" : "/u") + kEnter;
  } else if (which <= 6) {
    keys = std::string(static_cast<std::size_t>(1 + Pick(3)), kEnter);
  } else {
    keys = Words(static_cast<std::size_t>(Chance(4) ? 60 + Pick(100) : 1 + Pick(30)));
    if (Chance(2)) keys.push_back(kEnter);
  }
  if (which <= 4 && !node.chat->LineEditor().inputLine.empty()) keys = kEnter + keys;
  Note(name + " types " + keys);
  LocalTypes(node, keys);
}

void CallerScreenTest::SysopStep() {
  Node& node = caller();
  if (!callerChat().SysopChatState().sysopChatOn || Chance(5)) {
    Note("ALT-C");
    LocalExtended(node, pc::ScanCode::AltC);
    return;
  }
  std::string keys;
  const int which = Pick(8);
  if (which == 0) {
    keys = std::string(Chance(2) ? "/k" : "/channel") + kEnter + Digit(0, 3);
    if (!callerChat().SysopChatState().sysopLine.empty()) keys = kEnter + keys;
  } else if (which == 1) {
    keys = std::string(static_cast<std::size_t>(1 + Pick(3)), kBackspace);
  } else {
    keys = Words(static_cast<std::size_t>(Chance(4) ? 60 + Pick(100) : 1 + Pick(20)));
    if (Chance(2)) keys.push_back(kEnter);
  }
  Note("the sysop types " + keys);
  LocalTypes(node, keys);
}

void CallerScreenTest::Step() {
  const int which = Pick(100);
  if (which < 30) {
    const std::string text = Words(static_cast<std::size_t>(1 + Pick(25)));
    Note("caller types " + text);
    CallerTypes(text);
  } else if (which < 36) {
    const std::string text = Words(static_cast<std::size_t>(70 + Pick(120)));
    Note("caller types a long line " + text);
    CallerTypes(text);
  } else if (which < 44) {
    const int n = 1 + Pick(8);
    Note("caller deletes " + std::to_string(n));
    std::string keys;
    for (int i = 0; i < n; ++i) keys += Backspace();
    CallerTypes(keys);
  } else if (which < 56) {
    Note("caller presses Enter");
    CallerTypes(Enter());
  } else if (which < 59) {
    const int n = 3 + Pick(8);
    Note("caller presses Enter " + std::to_string(n) + " times");
    std::string keys;
    for (int i = 0; i < n; ++i) keys += Enter();
    CallerTypes(keys);
  } else if (which < 71) {
    CallerCommand();
  } else if (which < 73) {
    // The sysop moves the caller's time; the status line shows it on the local screen only.
    const bool up = Chance(2);
    Note(up ? "the sysop's Up arrow" : "the sysop's Down arrow");
    LocalExtended(caller(), up ? pc::ScanCode::Up : pc::ScanCode::Down);
  } else if (which < 93 || !case_.sysopInChat) {
    OtherNodeStep();
  } else {
    SysopStep();
  }
}

void CallerScreenTest::RunSession(const SessionCase& c) {
  case_ = c;
  utf8_ = c.utf8;
  random_.seed(c.seed);
  taken_.clear();
  terminal_.emplace(c.utf8);
  lastByteMs_ = 0;
  WriteNodeDat(1);  // the sysop is available: /S pages him
  // The BBS's status files: some nodes are free for a chat, some busy, one has none.
  for (int k = 1; k < c.nodes; ++k) {
    dir.Write("bbs/mwork/whoson." + std::to_string(k),
              StatusFile(kCallerNames[static_cast<std::size_t>(k)], k % 2 == 0 ? 4 : 0));
  }

  // The nodes take windows 1, 2, ...; the caller's node is one of them.
  for (int k = 1; k <= c.nodes; ++k) {
    auto node = std::make_unique<Node>();
    node->window = k;
    node->pc.machine.speaker.hostBell = false;
    node->pc.SetIdleLimit(5'000'000);
    CallerSetup callerSetup;
    callerSetup.name = kCallerNames[static_cast<std::size_t>(k)];
    callerSetup.alias = "C" + std::to_string(k);
    if (k == c.callerWindow) {
      callerIndex_ = nodes_.size();
      callerSetup.speed = c.bps;
      auto memory = std::make_unique<pc::MemoryLine>();
      node->callerLine = memory.get();
      std::unique_ptr<pc::HostLine> line = pc::MakeTelnetLine(std::move(memory));
      if (c.utf8) line = pc::MakeUtf8Line(std::move(line));
      node->pc.machine.AttachLine(1, std::move(line));
      node->pc.machine.fossilLoaded = c.fossil;
      Node* raw = node.get();
      node->pc.OnIdle([raw] {
        if (raw->answerWhenSounding && raw->pc.machine.speaker.Sounding()) {
          const LocalKey key = *raw->answerWhenSounding;
          raw->answerWhenSounding.reset();
          if (key.character != 0) {
            raw->pc.machine.keyboard.PushKey(key.character);
          } else {
            raw->pc.machine.keyboard.PushExtended(key.scan);
          }
        }
      });
    }
    WriteDropFile(callerSetup, "drop" + std::to_string(k));
    nodes_.push_back(std::move(node));
  }
  for (const auto& node : nodes_) {
    StartNode(*node);
    if (HasFatalFailure()) return;
  }
  ASSERT_EQ(caller().session->doorState.useFossil, c.fossil);

  Note("the nodes join");
  step_ = 0;
  SettleAndCompare();
  if (HasFatalFailure()) return;

  for (step_ = 1; step_ <= c.steps; ++step_) {
    if (step_ == c.steps) {
      // Whatever the caller typed before is taken first, so that the line's state is known.
      ASSERT_TRUE(Settle(kTurnsForAnExchange)) << MismatchReport(0);
      Note("caller ends the chat");
      CallerTypesLine(callerChat().LineEditor().inputLine.empty() ? "/end" : Enter() + "/end");
    } else {
      Step();
      // Now and then the next step comes before this one's output is out: the line falls
      // behind while the screens change on.
      if (Chance(4)) {
        const int turns = Pick(60);
        Note("(" + std::to_string(turns) + " turns, not settled)");
        for (int turn = 0; turn < turns && !HasFatalFailure(); ++turn) Round();
        continue;
      }
    }
    SettleAndCompare();
    if (HasFatalFailure()) return;
    if (!caller().joined) break;
  }
  EXPECT_FALSE(caller().joined) << "the caller's /END ends the chat";
}

void CallerScreenTest::TearDownNodes() {
  // Each virtual PC puts back the machine that was current before it: the last one first.
  for (auto it = nodes_.rbegin(); it != nodes_.rend(); ++it) {
    Node& node = **it;
    pc::SetCurrentMachine(&node.pc.machine);
    if (node.chat) node.chat->CloseChatFile();
    node.chat.reset();
    node.session.reset();
  }
  while (!nodes_.empty()) nodes_.pop_back();
}

// Each session: a handful of fixed seeds over node counts, the caller's window, line speed and
// code page; a failure names its seed and step and the last steps taken.
TEST_F(CallerScreenTest, TheCallersScreenFollowsTheLocalConsoleThroughRandomSessions) {
  const std::vector<SessionCase> cases = {
      {11, 2, 2, false, 1, 38400, false, false, "2", 300},
      {23, 2, 3, true, 2, 2400, true, false, "2", 300},
      {37, 3, 4, true, 1, 38400, true, true, "1", 300},
      {41, 4, 4, false, 3, 2400, false, false, "2", 250},
      {53, 3, 3, false, 3, 2400, false, true, "1", 300},
      {1016, 2, 3, true, 2, 2400, true, false, "2", 300},
  };
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(Describe(c));
    RunSession(c);
    TearDownNodes();
    if (HasFatalFailure()) break;
  }
}

}  // namespace
}  // namespace chat_test
