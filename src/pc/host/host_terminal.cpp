#include "pc/host/host_terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>

namespace pc {

namespace {

constexpr std::uint8_t kEsc = 0x1B;

// PC colour order (blue is bit 0, red bit 2) to ANSI order (red is bit 0, blue bit 2).
constexpr int kAnsiColor[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The n-th function key from F1 (n from 0).
ScanCode FunctionKey(int n) { return static_cast<ScanCode>(static_cast<int>(ScanCode::F1) + n); }

// The key of a CSI sequence ending in '~' with the first parameter n.
std::optional<ScanCode> TildeKey(int n) {
  switch (n) {
    case 1:
    case 7:
      return ScanCode::Home;
    case 2:
      return ScanCode::Insert;
    case 3:
      return ScanCode::Delete;
    case 4:
    case 8:
      return ScanCode::End;
    case 5:
      return ScanCode::PageUp;
    case 6:
      return ScanCode::PageDown;
    default:
      break;
  }
  if (n >= 11 && n <= 15) return FunctionKey(n - 11);
  if (n >= 17 && n <= 21) return FunctionKey(n - 17 + 5);
  return std::nullopt;
}

// The key of the final byte of a CSI or SS3 sequence.
std::optional<ScanCode> FinalKey(std::uint8_t final, bool ss3) {
  switch (final) {
    case 'A':
      return ScanCode::Up;
    case 'B':
      return ScanCode::Down;
    case 'C':
      return ScanCode::Right;
    case 'D':
      return ScanCode::Left;
    case 'H':
      return ScanCode::Home;
    case 'F':
      return ScanCode::End;
    case 'Z':
      if (!ss3) return ScanCode::ShiftTab;
      return std::nullopt;
    default:
      break;
  }
  if (final >= 'P' && final <= 'S') return FunctionKey(final - 'P');
  return std::nullopt;
}

// The key of a whole sequence: ESC, '[' or 'O', the parameter bytes, then final.
std::optional<ScanCode> SequenceKey(const std::vector<std::uint8_t>& sequence, std::uint8_t final) {
  if (sequence[1] == 'O') return FinalKey(final, true);
  if (sequence.size() == 3 && sequence[2] == '[') {
    // The Linux console's F1 to F5.
    if (final >= 'A' && final <= 'E') return FunctionKey(final - 'A');
    return std::nullopt;
  }
  if (final != '~') return FinalKey(final, false);
  int first = 0;
  for (std::size_t i = 2; i < sequence.size() && sequence[i] >= '0' && sequence[i] <= '9'; ++i) {
    first = std::min(first * 10 + (sequence[i] - '0'), 1000);  // no key has a larger number
  }
  return TildeKey(first);
}

bool IsLetter(std::uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

// Parameter bytes kept of one sequence; real keys need a handful.
constexpr std::size_t kMaxSequence = 16;

}  // namespace

void KeyDecoder::Feed(const std::uint8_t* data, std::size_t n, std::uint64_t nowMs, KeySink& keys) {
  for (std::size_t i = 0; i < n; ++i) Take(data[i], keys);
  if (!pending_.empty()) pendingSinceMs_ = nowMs;
}

void KeyDecoder::Flush(std::uint64_t nowMs, KeySink& keys) {
  if (pending_.empty() || nowMs - pendingSinceMs_ < escapeDelayMs) return;
  if (pending_.size() == 1) {
    keys.PushKey(static_cast<char>(kEsc));
  } else if (pending_.size() == 2 && pending_[1] == 'O') {
    keys.PushExtended(AltScanCode('O'));
  } else if (pending_.size() == 2) {
    // ESC [ and nothing more: the two keys as typed.
    keys.PushKey(static_cast<char>(kEsc));
    keys.PushKey('[');
  }
  pending_.clear();
}

void KeyDecoder::Take(std::uint8_t b, KeySink& keys) {
  if (!pending_.empty()) {
    TakeInSequence(b, keys);
  } else if (b == kEsc) {
    utf8_ = Utf8ToCp437Decoder{};  // a UTF-8 character cut short by the ESC is lost
    pending_.push_back(b);
    overlong_ = false;
  } else {
    Plain(b, keys);
  }
}

void KeyDecoder::TakeInSequence(std::uint8_t b, KeySink& keys) {
  if (pending_.size() == 1) {
    if (b == '[' || b == 'O') {
      pending_.push_back(b);
    } else if (IsLetter(b)) {
      pending_.clear();
      keys.PushExtended(AltScanCode(static_cast<char>(b)));
    } else {
      // ESC before anything else is the ESC key itself, followed by that byte.
      pending_.clear();
      keys.PushKey(static_cast<char>(kEsc));
      Take(b, keys);
    }
    return;
  }
  if (b < 0x20 || b > 0x7E) {
    // A control or non-ASCII byte breaks the sequence off: the sequence is dropped, the byte
    // counts on its own.
    pending_.clear();
    Take(b, keys);
    return;
  }
  const bool linuxFunctionKey = pending_.size() == 3 && pending_[2] == '[';
  if (pending_.size() == 2 && pending_[1] == '[' && b == '[') {
    pending_.push_back(b);  // the Linux console's ESC [ [ A to E for F1 to F5
  } else if (b < 0x40 && !linuxFunctionKey) {
    if (pending_.size() < kMaxSequence) {
      pending_.push_back(b);
    } else {
      overlong_ = true;
    }
  } else {
    FinishSequence(b, keys);
  }
}

void KeyDecoder::FinishSequence(std::uint8_t final, KeySink& keys) {
  if (!overlong_) {
    if (const auto key = SequenceKey(pending_, final)) keys.PushExtended(*key);
  }
  pending_.clear();
}

void KeyDecoder::Plain(std::uint8_t b, KeySink& keys) {
  const bool afterCr = lastWasCr_;
  lastWasCr_ = b == 13;
  // Bytes from 80h on are UTF-8, and an ASCII byte ends a UTF-8 character cut short.
  const int c = utf8_.Feed(b);
  if (c < 0) return;
  switch (c) {
    case 0:
      return;  // a NUL would read as the first byte of an extended key
    case 0x7F:
      keys.PushKey('\b');
      return;
    case 10:
      if (!afterCr) keys.PushKey('\r');
      return;
    default:
      keys.PushKey(static_cast<char>(c));
      return;
  }
}

namespace {

// The SGR sequence for a PC attribute: foreground (bright ones as 90 to 97), background, blink.
void AppendAttribute(std::string& out, std::uint8_t attribute) {
  const int fg = attribute & 0x0F;
  const int bg = (attribute >> 4) & 0x07;
  out += "\x1b[0;";
  if ((attribute & 0x80) != 0) out += "5;";
  out += std::to_string(fg < 8 ? 30 + kAnsiColor[fg] : 90 + kAnsiColor[fg - 8]);
  out += ';';
  out += std::to_string(40 + kAnsiColor[bg]);
  out += 'm';
}

void AppendMove(std::string& out, int column, int row) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

// A resized terminal may have lost what it showed: SIGWINCH asks for a whole frame.
volatile std::sig_atomic_t resized = 0;
void OnResize(int) { resized = 1; }
struct ResizeWatch {
  const HostTerminal* owner = nullptr;  // the terminal that installed the handler
  struct sigaction previous {};
};
ResizeWatch resizeWatch;

constexpr const char* kHideCursor = "\x1b[?25l";
constexpr const char* kShowCursor = "\x1b[?25h";

}  // namespace

HostTerminal::HostTerminal(int inputFd, int outputFd) : inputFd_(inputFd), outputFd_(outputFd) {
  termios saved{};
  if (inputFd_ >= 0 && isatty(inputFd_) == 1 && tcgetattr(inputFd_, &saved) == 0) {
    savedTermios_.resize(sizeof saved);
    std::memcpy(savedTermios_.data(), &saved, sizeof saved);
    savedValid_ = true;
    termios raw = saved;
    // Keys as they come, without echo or line editing. ISIG stays on: Ctrl-C still stops the
    // run through SIGINT, which the program turns into Ctrl-Break.
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(inputFd_, TCSANOW, &raw);
  }
  // The screen cleared (a larger terminal shows nothing outside the 80 × 25); no automatic
  // wrap, so that the bottom-right cell never scrolls; the cursor hidden until the first frame
  // places it. No alternate screen: as on a PC, the door's last screen (its closing lines, a
  // lost carrier's message) stays visible when it returns to the BBS.
  Send("\x1b[?7l\x1b[?25l\x1b[0m\x1b[H\x1b[2J");
  shown_.assign(kScreenColumns * kScreenRows, Cell{});
  if (resizeWatch.owner == nullptr && outputFd_ >= 0 && isatty(outputFd_) == 1) {
    struct sigaction action {};
    action.sa_handler = OnResize;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGWINCH, &action, &resizeWatch.previous) == 0) resizeWatch.owner = this;
  }
}

HostTerminal::~HostTerminal() { Restore(); }

void HostTerminal::Send(const std::string& bytes) {
  if (outputFd_ < 0 || outputEnded_) return;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(outputFd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The descriptor may share a non-blocking open file with the input: wait until it drains.
      pollfd p{outputFd_, POLLOUT, 0};
      poll(&p, 1, 100);
    } else {
      outputEnded_ = true;  // the terminal has gone (hang-up, closed)
      return;
    }
  }
}

void HostTerminal::Present(const ScreenView& screen) {
  if (restored_ || outputEnded_) return;
  std::string out;
  if (resized != 0 && resizeWatch.owner == this) {
    resized = 0;
    out += "\x1b[0m\x1b[2J";
    firstFrame_ = true;
  }
  bool hidden = !shownCursorVisible_;
  int hostX = -1, hostY = -1;  // the host cursor after what was written; -1: not known
  int attribute = -1;          // the attribute the host terminal draws with; -1: not known
  const Cell* cells = screen.cells;
  // Most time slices change nothing: the console's change count settles that without
  // touching the cells, then one comparison of the whole page.
  const bool unchanged =
      !firstFrame_ &&
      (screen.changes == shownChanges_ ||
       std::memcmp(cells, shown_.data(), sizeof(Cell) * kScreenColumns * kScreenRows) == 0);
  shownChanges_ = screen.changes;
  for (int row = 1; row <= kScreenRows && !unchanged; ++row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const Cell& cell = cells[(row - 1) * kScreenColumns + column - 1];
      Cell& shown = shown_[(row - 1) * kScreenColumns + column - 1];
      if (!firstFrame_ && shown.character == cell.character && shown.attribute == cell.attribute) {
        continue;
      }
      if (!hidden) {
        out += kHideCursor;
        hidden = true;
      }
      if (hostX != column || hostY != row) AppendMove(out, column, row);
      if (attribute != cell.attribute) {
        AppendAttribute(out, cell.attribute);
        attribute = cell.attribute;
      }
      AppendUtf8(out, Cp437Glyph(cell.character));
      shown = cell;
      // After the last column the cursor stays put (no automatic wrap); move it explicitly.
      hostX = column < kScreenColumns ? column + 1 : -1;
      hostY = row;
    }
  }
  firstFrame_ = false;
  const bool visible = screen.cursorVisible;
  const int x = screen.cursorColumn, y = screen.cursorRow;
  const bool cursorMoved =
      visible && (!shownCursorVisible_ || x != shownCursorX_ || y != shownCursorY_);
  if (out.empty() && !cursorMoved && visible == shownCursorVisible_) return;
  if (visible) {
    AppendMove(out, x, y);
    if (hidden) out += kShowCursor;
  } else if (!hidden) {
    out += kHideCursor;
  }
  shownCursorX_ = x;
  shownCursorY_ = y;
  shownCursorVisible_ = visible;
  Send(out);
}

void HostTerminal::PollInput(std::uint64_t nowMs, KeySink& keys) {
  if (restored_) return;
  while (inputFd_ >= 0 && !inputEnded_) {
    pollfd p{inputFd_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) break;
    std::uint8_t buffer[256];
    const ssize_t n = read(inputFd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n <= 0) {
      inputEnded_ = true;  // end of input or a hang-up: no key comes any more
      break;
    }
    decoder_.Feed(buffer, static_cast<std::size_t>(n), nowMs, keys);
    if (static_cast<std::size_t>(n) < sizeof buffer) break;
  }
  decoder_.Flush(nowMs, keys);
}

void HostTerminal::Bell(std::uint64_t nowMs) {
  // A program that writes bells in a row would make the sysop's terminal ring without a pause.
  if (belled_ && nowMs - lastBellMs_ < bellIntervalMs) return;
  belled_ = true;
  lastBellMs_ = nowMs;
  Send("\a");
}

bool HostTerminal::CheckHangUp() {
  for (const int fd : {inputFd_, outputFd_}) {
    if (fd < 0) continue;
    pollfd p{fd, 0, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      inputEnded_ = true;
      outputEnded_ = true;
    }
  }
  return inputEnded_ && outputEnded_;
}

void HostTerminal::Restore() {
  if (restored_) return;
  restored_ = true;
  if (resizeWatch.owner == this) {
    sigaction(SIGWINCH, &resizeWatch.previous, nullptr);
    resizeWatch = {};
  }
  // The cursor stays where the console left it; a line end puts what follows on a line of
  // its own.
  Send("\x1b[0m\x1b[?7h\x1b[?25h\r\n");
  if (savedValid_) {
    termios saved{};
    std::memcpy(&saved, savedTermios_.data(), sizeof saved);
    tcsetattr(inputFd_, TCSADRAIN, &saved);
  }
}

}  // namespace pc
