// What the door puts on the caller's line, measured on real vostrel nodes. Every node starts as
// a BBS starts it: a TRIBBS.SYS naming the caller's speed, COM1 on a socket with the telnet
// option, whose other end is the caller here. Every byte a caller receives is fed into a
// terminal emulator (libvterm), so the figures follow what the caller's screen shows.
//
// 1. Bytes per key on another node's screen: a two-window chat, the typist at 38400 bit/s, the
//    watcher at 38400 and at 2400 bit/s. No window is empty, so no figure walks and every byte
//    the watcher receives comes from the keys. The typist types a line of 76 random letters (it
//    stays whole on its row) (a) as isolated keys, each counted from the key until the
//    watcher's line is quiet again, and (b) at 10 keys a second, all bytes from the first key
//    until the line is quiet again. Against the minimum: a cursor move to the key's cell
//    (ESC [ row ; column f) and the character, and the move back to the typing position. Where
//    the watcher's cursor rests once its line is quiet: after the join, after each isolated
//    key, after the keys at 10 a second; against the typing position, which the echo of a key
//    the watcher types first shows.
// 2. The echo of a caller at 2400 bit/s (the UART driver paces the port at the drop file's
//    speed) in a four-window chat, (a) alone, (b) while the three other callers (38400 bit/s)
//    type 5 keys a second each. The caller types about 5 keys a second, words of random letters
//    and blanks, so that the lines wrap. For each letter: the time from the key written until a
//    row of the caller's own window ends with the word typed so far (the cursor is not looked
//    at), over the whole run, its last fifth, and the median of each fifth.
// 3. A 10 kB paste at 38400 bit/s into both drivers while the program reads nothing for 1.5 s
//    (the UART driver's ring holds 2048), then reads all: whole and in order?
// 4. An idle chat: bytes a second to a caller at 38400 bit/s (figure walks included).
//
// Usage: bench_line_economy PATH-TO-VOSTREL [seconds]   (default 60: how long each echo run types)

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "comm/serial_port.h"
#include "pc/classic/crt.h"
#include "pc/classic/ports.h"
#include "pc/host/descriptor_line.h"
#include "pc/machine.h"
#include "support/bbs_fixture.h"
#include "support/child_process.h"
#include "support/line_io.h"
#include "support/screen_reader.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// A node that has not ended this long after SIGTERM is killed.
constexpr auto kStopBound = std::chrono::seconds(10);

double SecondsSince(SteadyClock::time_point t) {
  return std::chrono::duration<double>(SteadyClock::now() - t).count();
}

double MillisecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

char RandomLetter(std::mt19937& random) {
  return static_cast<char>('a' + std::uniform_int_distribution<int>(0, 25)(random));
}

// Keys as a participant types them: words of 3 to 8 random letters, each followed by a blank.
class WordKeys {
 public:
  explicit WordKeys(std::uint32_t seed) : random_(seed) {}
  char Next() {
    if (left_ == 0) {
      left_ = std::uniform_int_distribution<int>(3, 8)(random_);
      return ' ';
    }
    --left_;
    return RandomLetter(random_);
  }

 private:
  std::mt19937 random_;
  int left_ = std::uniform_int_distribution<int>(3, 8)(random_);
};

// One node and its caller: the caller's end of the node's line, what arrived on it, and the
// caller's screen.
class Caller {
 public:
  Caller(const std::string& binary, const support::BbsFixture& bbs,
         const support::NodeSetup& setup) {
    int ends[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends);
    node_ = std::make_unique<support::ChildProcess>(
        support::ChildSetup{.argv = {binary, bbs.AddNode(setup)},
                            .environment = {{"VOSTREL_COM1", "fd:3,telnet"},
                                            {"VOSTREL_CONSOLE", "none"},
                                            {"VOSTREL_SPEAKER", "none"}},
                            .descriptors = {{3, ends[0]}}});
    close(ends[0]);
    fd_ = ends[1];
    fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~Caller() {
    Stop();
    close(fd_);
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  int Fd() const { return fd_; }
  // Bytes the line carried to the caller so far, telnet commands included.
  std::size_t Received() const { return received_; }
  SteadyClock::time_point LastArrival() const { return lastArrival_; }
  const support::ScreenReader& Screen() const { return screen_; }

  bool Type(char key) const { return write(fd_, &key, 1) == 1; }

  // Takes what has arrived, without waiting; whether anything did.
  bool Pump() {
    char buf[4096];
    bool any = false;
    for (;;) {
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      any = true;
      received_ += static_cast<std::size_t>(n);
      std::string data;
      for (ssize_t i = 0; i < n; ++i) TakeTelnet(static_cast<std::uint8_t>(buf[i]), data);
      screen_.Feed(data);
    }
    if (any) lastArrival_ = SteadyClock::now();
    return any;
  }

  void AskToEnd() { node_->Signal(SIGTERM); }
  void Stop() {
    node_->Stop(kStopBound, [this] { Pump(); });
  }

 private:
  // IAC IAC is a data byte; IAC WILL, WONT, DO or DONT take one option byte; other commands
  // are two bytes (the door sends no subnegotiations).
  void TakeTelnet(std::uint8_t byte, std::string& data) {
    constexpr std::uint8_t kIac = 255;
    constexpr std::uint8_t kWill = 251;
    if (telnetState_ == TelnetState::Option) {
      telnetState_ = TelnetState::Data;
    } else if (telnetState_ == TelnetState::Command) {
      if (byte == kIac) data += static_cast<char>(byte);
      telnetState_ = byte >= kWill && byte != kIac ? TelnetState::Option : TelnetState::Data;
    } else if (byte == kIac) {
      telnetState_ = TelnetState::Command;
    } else {
      data += static_cast<char>(byte);
    }
  }

  enum class TelnetState { Data, Command, Option };
  std::unique_ptr<support::ChildProcess> node_;
  int fd_ = -1;
  std::size_t received_ = 0;
  SteadyClock::time_point lastArrival_ = SteadyClock::now();
  TelnetState telnetState_ = TelnetState::Data;
  support::ScreenReader screen_;
};

using Callers = std::vector<Caller*>;

// Waits up to timeoutMs for any caller's line, then takes what arrived on each.
void PumpAll(const Callers& callers, int timeoutMs) {
  std::vector<pollfd> fds;
  for (const Caller* caller : callers) fds.push_back({caller->Fd(), POLLIN, 0});
  poll(fds.data(), fds.size(), timeoutMs);
  for (Caller* caller : callers) caller->Pump();
}

// Pumps until the caller's line has been quiet for quietSeconds (at most boundSeconds).
void UntilQuiet(Caller& caller, const Callers& all, double quietSeconds, double boundSeconds) {
  const auto start = SteadyClock::now();
  const auto since = [&] { return std::max(caller.LastArrival(), start); };
  while (SecondsSince(since()) < quietSeconds && SecondsSince(start) < boundSeconds) {
    PumpAll(all, 5);
  }
}

// The caller's screen shows text from column 2 of a row: that row, or 0.
int RowShowing(const support::ScreenReader& screen, const std::string& text) {
  for (int row = 1; row <= screen.Rows(); ++row) {
    if (screen.Row(row).compare(1, text.size(), text) == 0) return row;
  }
  return 0;
}

std::string AbsoluteMove(int column, int row) {
  return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "f";
}

// Mean bytes of the cheapest way to show a line's keys: per key ESC [ row ; column f and the
// character, the line starting in column 2.
double MeanMinimum(int row, std::size_t keys) {
  double sum = 0;
  for (std::size_t i = 0; i < keys; ++i) {
    sum += static_cast<double>(AbsoluteMove(static_cast<int>(2 + i), row).size() + 1);
  }
  return sum / static_cast<double>(keys);
}

struct Position {
  int column = 0;
  int row = 0;
  bool operator==(const Position&) const = default;
};

Position CursorOf(const support::ScreenReader& screen) {
  return {screen.CursorColumn(), screen.CursorRow()};
}

// What a line of keys cost the watcher: its bytes, and for how many of the keys the watcher's
// cursor stood at the typing position once its line was quiet again.
struct LineCost {
  std::size_t bytes = 0;
  std::size_t cursorHome = 0;
  std::size_t looked = 0;
};

// Types line key by key on the typist's node; the bytes the watcher receives for it.
// isolated: each key once the watcher's line is quiet, counted until it is quiet again, the
// cursor looked at after each; otherwise 10 keys a second, counted until the line is quiet
// after the last, the cursor looked at then.
LineCost TypeLine(Caller& typist, Caller& watcher, const std::string& line, bool isolated,
                  const Position& typingPosition) {
  const Callers both = {&typist, &watcher};
  const std::size_t before = watcher.Received();
  const auto start = SteadyClock::now();
  LineCost cost;
  const auto lookAtCursor = [&] {
    ++cost.looked;
    if (CursorOf(watcher.Screen()) == typingPosition) ++cost.cursorHome;
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!typist.Type(line[i])) break;
    if (isolated) {
      // The burst: its first byte comes with the watcher's next exchange.
      const std::size_t atKey = watcher.Received();
      const auto sent = SteadyClock::now();
      while (watcher.Received() == atKey && SecondsSince(sent) < 2) PumpAll(both, 5);
      UntilQuiet(watcher, both, 0.3, 2);
      lookAtCursor();
    } else {
      const auto due = start + std::chrono::milliseconds(100 * (i + 1));
      while (SteadyClock::now() < due) PumpAll(both, 2);
    }
  }
  if (!isolated) {
    UntilQuiet(watcher, both, 0.5, 5);
    lookAtCursor();
  }
  cost.bytes = watcher.Received() - before;
  return cost;
}

void BytesPerKey(const std::string& binary, int watcherBps) {
  std::printf("  watcher at %d bit/s:\n", watcherBps);
  const support::BbsFixture bbs;
  Caller watcher(
      binary, bbs,
      {.node = 1, .callerName = "WATCHING CALLER", .callerSpeed = watcherBps, .nodeCount = 2});
  Caller typist(binary, bbs,
                {.node = 2, .callerName = "TYPING CALLER", .callerSpeed = 38400, .nodeCount = 2});
  const Callers both = {&typist, &watcher};
  // Both started, each sees the other's window: then the line goes quiet.
  UntilQuiet(watcher, both, 1.5, 60);
  const Position afterJoin = CursorOf(watcher.Screen());
  // The watcher's own key: its echo leaves the cursor at the typing position.
  watcher.Type('w');
  UntilQuiet(watcher, both, 1, 10);
  const Position typing = CursorOf(watcher.Screen());
  std::printf("    after the join the cursor rests at column %d, row %d; the typing position is "
              "column %d, row %d\n",
              afterJoin.column, afterJoin.row, typing.column - 1, typing.row);
  UntilQuiet(watcher, both, 1, 10);  // the 'w' reaches the typist's window and is read back
  std::mt19937 random(11);
  for (const bool isolated : {true, false}) {
    std::string line;
    while (line.size() < 76) line += RandomLetter(random);
    const LineCost cost = TypeLine(typist, watcher, line, isolated, typing);
    const int row = RowShowing(watcher.Screen(), line);
    const double perKey = static_cast<double>(cost.bytes) / static_cast<double>(line.size());
    const char* title = isolated ? "(a) isolated keys" : "(b) 10 keys/s   ";
    if (row == 0) {
      std::printf("    %s: %.1f bytes/key, but the watcher's screen does not show the line\n",
                  title, perKey);
      continue;
    }
    const double minimum = MeanMinimum(row, line.size());
    const double moveBack = static_cast<double>(AbsoluteMove(typing.column, typing.row).size());
    std::printf(
        "    %s: %.1f bytes/key, minimum %.1f (%.1f with the move back), ratio %.2f (%zu bytes "
        "for %zu keys); cursor at the typing position %zu of %zu times once quiet\n",
        title, perKey, minimum, minimum + moveBack, perKey / minimum, cost.bytes, line.size(),
        cost.cursorHome, cost.looked);
  }
  watcher.AskToEnd();
  typist.AskToEnd();
}

// The rows of the caller's own window as text from column 2, trailing blanks cut.
std::vector<std::string> WindowRows(const support::ScreenReader& screen, int firstRow, int rows) {
  std::vector<std::string> texts;
  for (int row = firstRow; row < firstRow + rows; ++row) {
    std::string text = screen.Row(row).substr(1, 78);
    text.erase(text.find_last_not_of(' ') + 1);
    texts.push_back(text);
  }
  return texts;
}

// The window shows word: a row of it ends with the word, which begins the row or follows a
// blank.
bool WindowShows(const std::vector<std::string>& rows, const std::string& word) {
  for (const std::string& text : rows) {
    if (text.size() < word.size() || text.compare(text.size() - word.size(), word.size(), word))
      continue;
    if (text.size() == word.size() || text[text.size() - word.size() - 1] == ' ') return true;
  }
  return false;
}

struct EchoSample {
  double sentSeconds = 0;  // from the start of the typing
  double lagMs = -1;       // -1: never shown
};

// The lags of one run's letters: median and maximum over all and over the last fifth, the
// median of each fifth, and whether it grows.
void ReportEcho(const char* title, const std::vector<EchoSample>& samples, int seconds) {
  std::vector<std::vector<double>> fifths(5);
  std::vector<double> all;
  std::size_t missing = 0;
  for (const EchoSample& s : samples) {
    if (s.lagMs < 0) {
      ++missing;
      continue;
    }
    all.push_back(s.lagMs);
    const auto fifth = static_cast<std::size_t>(s.sentSeconds * 5 / seconds);
    fifths[std::min<std::size_t>(fifth, 4)].push_back(s.lagMs);
  }
  const auto median = [](std::vector<double> v) {
    if (v.empty()) return -1.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const auto maximum = [](const std::vector<double>& v) {
    return v.empty() ? -1.0 : *std::max_element(v.begin(), v.end());
  };
  std::printf("  %s: %zu letters shown, %zu never\n", title, all.size(), missing);
  std::printf("    all:        median %4.0f ms, max %5.0f ms\n", median(all), maximum(all));
  std::printf("    last fifth: median %4.0f ms, max %5.0f ms\n", median(fifths[4]),
              maximum(fifths[4]));
  std::printf("    median of each fifth:");
  for (const auto& f : fifths) std::printf(" %.0f", median(f));
  // Growing: the last fifth's median more than a tenth (and 20 ms) above the first's.
  const double first = median(fifths[0]);
  const double last = median(fifths[4]);
  std::printf(" ms (last against first %+.0f ms: %s)\n", last - first,
              last > first * 1.1 + 20 ? "grows" : "does not grow");
}

// A caller at 2400 bit/s on node 1 of a four-window chat types for the given seconds; busy: the
// three other nodes' callers type 5 keys a second each meanwhile.
void SlowCallerEcho(const std::string& binary, int seconds, bool busy) {
  constexpr int kWindows = 4;
  constexpr int kWindowLines = 4;
  const support::BbsFixture bbs;
  std::vector<std::unique_ptr<Caller>> nodes;
  nodes.push_back(std::make_unique<Caller>(
      binary, bbs,
      support::NodeSetup{
          .node = 1, .callerName = "SLOW CALLER", .callerSpeed = 2400, .nodeCount = kWindows}));
  for (int n = 2; busy && n <= kWindows; ++n) {
    nodes.push_back(std::make_unique<Caller>(
        binary, bbs,
        support::NodeSetup{.node = n,
                           .callerName = "BUSY CALLER " + std::to_string(n),
                           .callerSpeed = 38400,
                           .nodeCount = kWindows}));
  }
  Callers all;
  for (const auto& node : nodes) all.push_back(node.get());
  Caller& slow = *nodes.front();
  // The split screen takes seconds at 2400 bit/s: wait until the line has been quiet a while.
  UntilQuiet(slow, all, 2, 90);

  struct Typist {
    Caller* caller;
    WordKeys keys;
    std::mt19937 random;
    SteadyClock::time_point due;
  };
  std::vector<Typist> typists;
  const auto start = SteadyClock::now();
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto seed = static_cast<std::uint32_t>(100 + i);
    typists.push_back({nodes[i].get(), WordKeys(seed), std::mt19937(seed), start});
  }

  std::vector<EchoSample> samples;
  std::vector<SteadyClock::time_point> sentAt;
  std::vector<std::string> words;  // per letter of the slow caller: the word typed so far
  std::size_t shown = 0;           // letters before this one have been shown
  std::string word;
  const auto end = start + std::chrono::seconds(seconds);
  // Typing for the given seconds, then a while for the letters still on their way.
  while (SteadyClock::now() < end || (shown < words.size() && SecondsSince(end) < 20)) {
    for (Typist& t : typists) {
      if (SteadyClock::now() >= end || SteadyClock::now() < t.due) continue;
      const char key = t.keys.Next();
      if (!t.caller->Type(key)) continue;
      // About 5 keys a second, not in step with the exchanges.
      t.due = SteadyClock::now() +
              std::chrono::milliseconds(std::uniform_int_distribution<int>(150, 250)(t.random));
      if (t.caller != &slow) continue;
      if (key == ' ') {
        word.clear();
        continue;
      }
      word += key;
      words.push_back(word);
      sentAt.push_back(SteadyClock::now());
      samples.push_back({SecondsSince(start), -1});
    }
    const std::size_t before = slow.Received();
    PumpAll(all, 1);
    if (slow.Received() == before) continue;
    // The newest letter shown: it and every letter before it are on the screen now.
    const auto rows = WindowRows(slow.Screen(), 2, kWindowLines);
    for (std::size_t i = words.size(); i > shown; --i) {
      if (!WindowShows(rows, words[i - 1])) continue;
      const auto now = SteadyClock::now();
      for (; shown < i; ++shown) samples[shown].lagMs = MillisecondsBetween(sentAt[shown], now);
      break;
    }
  }
  for (const auto& node : nodes) node->AskToEnd();
  char title[96];
  std::snprintf(title, sizeof title, "(%s) %s, %d s", busy ? "b" : "a",
                busy ? "three other callers typing 5 keys/s each" : "alone", seconds);
  ReportEcho(title, samples, seconds);
}

// A machine on a real clock with COM1 on one end of a socket pair; the other end is returned.
std::unique_ptr<pc::Machine> MachineOnSocket(bool fossil, int& clientFd) {
  int ends[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
  clientFd = ends[1];
  auto machine = std::make_unique<pc::Machine>(/*fakeClock=*/false);
  machine->AttachLine(1, std::make_unique<pc::DescriptorLine>(ends[0], ends[0], true));
  machine->fossilLoaded = fossil;
  pc::SetCurrentMachine(machine.get());
  return machine;
}

void Paste(bool fossil) {
  int client = -1;
  const auto machine = MachineOnSocket(fossil, client);
  // The FOSSIL's function 00h knows 300 to 19200 only; a BBS locks faster ports.
  if (fossil) machine->fossil.LockSpeed(0, 38400);
  const auto port =
      comm::OpenSerialPort(fossil ? comm::PortDriver::Fossil : comm::PortDriver::Uart, 1).port;
  port->SetSpeed(38400);
  const std::string text = support::Pattern(10 * 1024);
  std::thread writer([&] {
    std::size_t at = 0;
    while (at < text.size()) {
      const ssize_t n = write(client, text.data() + at, text.size() - at);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
  });
  pc::Delay(1500);  // nothing read: the ring fills
  std::string got;
  const auto start = SteadyClock::now();
  while (got.size() < text.size() && SecondsSince(start) < 20) {
    if (port->CharWaiting()) {
      got += port->Receive();
    } else {
      pc::WaitForInterrupt();
    }
  }
  writer.join();
  port->Close();
  pc::SetCurrentMachine(nullptr);
  close(client);
  std::printf("  %-6s paste of %zu at 38400 bit/s: %zu arrived, %s\n", fossil ? "FOSSIL" : "UART",
              text.size(), got.size(), got == text ? "whole and in order" : "LOST OR CHANGED");
}

void IdleChat(const std::string& binary, int windows, int seconds) {
  const support::BbsFixture bbs;
  Caller caller(
      binary, bbs,
      {.node = 1, .callerName = "IDLE CALLER", .callerSpeed = 38400, .nodeCount = windows});
  const Callers one = {&caller};
  UntilQuiet(caller, one, 1, 3);  // the start and the first exchanges
  const std::size_t before = caller.Received();
  const auto start = SteadyClock::now();
  while (SecondsSince(start) < seconds) PumpAll(one, 20);
  std::printf("  idle %d-window chat: %.1f bytes/s to the caller (figure walks included)\n",
              windows, static_cast<double>(caller.Received() - before) / SecondsSince(start));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH-TO-VOSTREL [seconds]\n", argv[0]);
    return 2;
  }
  const std::string binary = argv[1];
  const int seconds = std::max(5, argc > 2 ? std::atoi(argv[2]) : 60);
  signal(SIGPIPE, SIG_IGN);
  std::printf(
      "1. bytes per key on another node's screen, 2 windows (every byte counted: no window is "
      "empty):\n");
  BytesPerKey(binary, 38400);
  BytesPerKey(binary, 2400);
  std::printf("2. echo of a caller at 2400 bit/s, 4 windows, about 5 keys/s:\n");
  SlowCallerEcho(binary, seconds, /*busy=*/false);
  SlowCallerEcho(binary, seconds, /*busy=*/true);
  std::printf("3. paste:\n");
  Paste(false);
  Paste(true);
  std::printf("4. idle chat at 38400 bit/s:\n");
  IdleChat(binary, 2, std::max(5, seconds / 12));
  IdleChat(binary, 4, std::max(5, seconds / 12));
  return 0;
}
