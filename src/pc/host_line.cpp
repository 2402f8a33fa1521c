#include "pc/host_line.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <vector>

namespace pc {

// ---------------------------------------------------------------------------------------------
// The memory line of the tests.

std::size_t MemoryLine::Receive(std::uint8_t* data, std::size_t max) {
  const std::size_t n = std::min(max, input.size());
  std::copy_n(input.begin(), n, data);
  input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

std::size_t MemoryLine::Send(const std::uint8_t* data, std::size_t n) {
  if (stopped) return 0;
  sent.append(reinterpret_cast<const char*>(data), n);
  return n;
}

// ---------------------------------------------------------------------------------------------
// Lines on host descriptors.

namespace {

// How long the last output may take to leave at the end before it is given up.
constexpr int kDrainWaitMs = 2000;
constexpr std::size_t kReadChunk = 4096;

bool IsSocket(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Switches a descriptor to non-blocking mode; returns the flags to restore, or -1 when the
// descriptor was non-blocking already (or its flags cannot be read).
int MakeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK)) return -1;
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

// A write to a pipe or terminal whose reader is gone raises SIGPIPE, which would end the
// program instead of letting it see a lost carrier. The signal is held back for the write and
// taken away again when this write caused it.
ssize_t WriteWithoutSigpipe(int fd, const void* data, std::size_t n) {
  sigset_t pipeSet;
  sigset_t oldSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  sigset_t pending;
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  const ssize_t r = write(fd, data, n);
  const int error = errno;
  if (r < 0 && error == EPIPE && !wasPending) {
    const timespec zero{};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
  errno = error;
  return r;
}

}  // namespace

DescriptorLine::DescriptorLine(int inFd, int outFd, bool closeFds)
    : inFd_(inFd), outFd_(outFd), closeFds_(closeFds) {
  // Sockets are read and written with MSG_DONTWAIT, so their flags (shared with whoever handed
  // them over) stay as they are.
  inIsSocket_ = IsSocket(inFd_);
  outIsSocket_ = outFd_ == inFd_ ? inIsSocket_ : IsSocket(outFd_);
  if (!inIsSocket_) inFlags_ = MakeNonBlocking(inFd_);
  if (!outIsSocket_ && outFd_ != inFd_) outFlags_ = MakeNonBlocking(outFd_);
}

DescriptorLine::~DescriptorLine() {
  DrainOutput();
  // Restored in the reverse order, in case both descriptors share one open file.
  if (outFlags_ >= 0) fcntl(outFd_, F_SETFL, outFlags_);
  if (inFlags_ >= 0) fcntl(inFd_, F_SETFL, inFlags_);
  if (closeFds_) {
    close(inFd_);
    if (outFd_ != inFd_) close(outFd_);
  }
}

// The descriptor is read in Service only: the hardware asks for input at every interrupt
// point, and a read there each time would be a system call per port access.
std::size_t DescriptorLine::Receive(std::uint8_t* data, std::size_t max) {
  const std::size_t n = std::min(max, input_.size());
  std::copy_n(input_.begin(), n, data);
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

bool DescriptorLine::HasInput() { return !input_.empty(); }

std::size_t DescriptorLine::Send(const std::uint8_t* data, std::size_t n) {
  // Once the caller is gone, what the program still sends goes nowhere; taking it keeps the
  // program from waiting for a line that will never drain.
  if (lost_) return n;
  FlushOutput();
  if (lost_) return n;
  std::size_t taken = 0;
  if (QueuedOutput() == 0) {
    const ssize_t written = WriteOnce(data, n);
    if (written < 0) return n;
    taken = static_cast<std::size_t>(written);
  }
  const std::size_t room = kOutputQueueLimit - std::min(kOutputQueueLimit, QueuedOutput());
  const std::size_t queued = std::min(n - taken, room);
  output_.append(reinterpret_cast<const char*>(data + taken), queued);
  return taken + queued;
}

int DescriptorLine::WaitFd() const {
  // A descriptor that would report ready without anything for the line to do (at end of file,
  // with a full input buffer, a pty without a peer) would turn the host's wait into a spin.
  if (lost_ || !hangUpArmed_ || input_.size() >= kInputBufferLimit) return -1;
  return inFd_;
}

void DescriptorLine::Service() {
  FlushOutput();
  // Reading ahead notices a hang-up even while the program is not reading.
  ReadInput();
}

void DescriptorLine::DrainOutput() {
  while (!lost_) {
    FlushOutput();
    const std::size_t before = QueuedOutput();
    if (lost_ || before == 0) return;
    pollfd p{outFd_, POLLOUT, 0};
    const int ready = poll(&p, 1, kDrainWaitMs);
    if (ready == 0 || (ready < 0 && errno != EINTR)) return;
    if (ready > 0) {
      FlushOutput();
      if (QueuedOutput() == before) return;  // ready but not writable: nobody reads
    }
  }
}

void DescriptorLine::ReadInput() {
  while (!lost_ && input_.size() < kInputBufferLimit) {
    std::uint8_t chunk[kReadChunk];
    const std::size_t want = std::min(kReadChunk, kInputBufferLimit - input_.size());
    const ssize_t n = ReadOnce(chunk, want);
    if (n <= 0) return;
    input_.insert(input_.end(), chunk, chunk + n);
    if (static_cast<std::size_t>(n) < want) return;
  }
}

void DescriptorLine::FlushOutput() {
  while (!lost_ && QueuedOutput() > 0) {
    const ssize_t n = WriteOnce(reinterpret_cast<const std::uint8_t*>(output_.data()) + outputDone_,
                                QueuedOutput());
    if (n <= 0) break;
    outputDone_ += static_cast<std::size_t>(n);
  }
  if (lost_ || outputDone_ == output_.size()) {
    output_.clear();
    outputDone_ = 0;
  } else if (outputDone_ > output_.size() / 2) {
    output_.erase(0, outputDone_);
    outputDone_ = 0;
  }
}

ssize_t DescriptorLine::ReadOnce(std::uint8_t* data, std::size_t max) {
  for (;;) {
    const ssize_t n = inIsSocket_ ? recv(inFd_, data, max, MSG_DONTWAIT) : read(inFd_, data, max);
    if (n > 0) return n;
    if (n == 0) {
      HangUp();
      return lost_ ? -1 : 0;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    HangUp();
    return lost_ ? -1 : 0;
  }
}

ssize_t DescriptorLine::WriteOnce(const std::uint8_t* data, std::size_t n) {
  for (;;) {
    const ssize_t written = outIsSocket_ ? send(outFd_, data, n, MSG_DONTWAIT | MSG_NOSIGNAL)
                                         : WriteWithoutSigpipe(outFd_, data, n);
    if (written >= 0) return written;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    HangUp();
    return lost_ ? -1 : 0;
  }
}

void DescriptorLine::HangUp() {
  // End of file, a reset, a broken pipe, EIO of a closed pty: the caller is gone.
  if (hangUpArmed_) {
    lost_ = true;
    output_.clear();
    outputDone_ = 0;
  }
}

// ---------------------------------------------------------------------------------------------
// The decorators' base.

namespace {
constexpr std::size_t kFilterInputLimit = 4096;
}  // namespace

std::size_t FilterLine::Receive(std::uint8_t* data, std::size_t max) {
  if (input_.empty()) Pull();
  const std::size_t n = std::min(max, input_.size());
  std::copy_n(input_.begin(), n, data);
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

bool FilterLine::HasInput() {
  // The inner line may hold only bytes that give the program nothing (negotiations, the
  // start of a character), so the answer comes from what is decoded.
  if (input_.empty()) Pull();
  return !input_.empty();
}

std::size_t FilterLine::Send(const std::uint8_t* data, std::size_t n) {
  Push();
  if (!pending_.empty()) return 0;
  Encode(data, n, pending_);
  Push();
  return n;
}

void FilterLine::Service() {
  Push();
  inner_->Service();
  Pull();
  Push();
}

FilterLine::~FilterLine() {
  // What the inner line has not taken yet goes to it before it ends (and drains).
  Push();
}

void FilterLine::Reply(std::string_view bytes) {
  pending_.append(bytes);
  Push();
}

void FilterLine::Pull() {
  while (input_.size() < kFilterInputLimit && inner_->HasInput()) {
    std::uint8_t chunk[256];
    const std::size_t n = inner_->Receive(chunk, sizeof chunk);
    if (n == 0) return;
    for (std::size_t i = 0; i < n; ++i) Decode(chunk[i]);
  }
}

void FilterLine::Push() {
  if (pending_.empty()) return;
  const std::size_t n =
      inner_->Send(reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size());
  pending_.erase(0, n);
}

// ---------------------------------------------------------------------------------------------
// stdio: the caller on standard input and output.

namespace {

class StdioLine : public DescriptorLine {
 public:
  StdioLine() : DescriptorLine(STDIN_FILENO, STDOUT_FILENO, false) {
    // A terminal passes every byte unchanged: no echo, no line editing, no signal keys.
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios raw = saved_;
      cfmakeraw(&raw);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      restoreTerminal_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
  }
  ~StdioLine() override {
    DrainOutput();  // still in raw mode, so the bytes leave as they were sent
    if (restoreTerminal_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }

 private:
  termios saved_{};
  bool restoreTerminal_ = false;
};

}  // namespace

std::unique_ptr<HostLine> OpenStdioLine(std::string& error) {
  if (fcntl(STDIN_FILENO, F_GETFD) < 0 || fcntl(STDOUT_FILENO, F_GETFD) < 0) {
    error = "stdio: standard input or output is not open";
    return nullptr;
  }
  return std::make_unique<StdioLine>();
}

// ---------------------------------------------------------------------------------------------
// Settings.

namespace {

constexpr std::string_view kKinds =
    "stdio, fd:N, tcp-listen:HOST:PORT, tcp:HOST:PORT, pty or /dev/...";

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Reads a whole decimal number (digits only) into value.
template <typename Number>
bool ParseNumber(std::string_view text, Number& value) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// HOST:PORT, HOST a name or address, [an IPv6 address] in brackets.
bool ParseHostPort(std::string_view kind, std::string_view text, HostLineSetting& parsed,
                   std::string& error) {
  const std::string form = std::string(kind) + ":HOST:PORT";
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = "malformed address " + Quoted(text) + " (expected " + form + ")";
      return false;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      error = "missing port in " + Quoted(text) + " (expected " + form + ")";
      return false;
    }
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
  }
  if (host.empty()) {
    error = "missing host in " + Quoted(text) + " (expected " + form + ")";
    return false;
  }
  unsigned number = 0;
  if (!ParseNumber(port, number) || number < 1 || number > 65535) {
    error = "bad port " + Quoted(port) + " (expected a number from 1 to 65535)";
    return false;
  }
  parsed.host = std::string(host);
  parsed.port = static_cast<std::uint16_t>(number);
  return true;
}

bool ParseKind(std::string_view kind, HostLineSetting& parsed, std::string& error) {
  constexpr std::string_view kFd = "fd:";
  constexpr std::string_view kListen = "tcp-listen:";
  constexpr std::string_view kConnect = "tcp:";
  constexpr std::string_view kDevice = "/dev/";
  if (kind == "stdio") {
    parsed.kind = HostLineKind::Stdio;
    return true;
  }
  if (kind == "pty") {
    parsed.kind = HostLineKind::Pty;
    return true;
  }
  if (kind.starts_with(kFd)) {
    parsed.kind = HostLineKind::Descriptor;
    const std::string_view number = kind.substr(kFd.size());
    if (!ParseNumber(number, parsed.fd)) {
      error = "bad descriptor " + Quoted(number) + " (expected fd:N with N a descriptor number)";
      return false;
    }
    return true;
  }
  if (kind.starts_with(kListen)) {
    parsed.kind = HostLineKind::TcpListen;
    return ParseHostPort("tcp-listen", kind.substr(kListen.size()), parsed, error);
  }
  if (kind.starts_with(kConnect)) {
    parsed.kind = HostLineKind::TcpConnect;
    return ParseHostPort("tcp", kind.substr(kConnect.size()), parsed, error);
  }
  if (kind.starts_with(kDevice)) {
    if (kind.size() == kDevice.size()) {
      error = "missing device name after /dev/";
      return false;
    }
    parsed.kind = HostLineKind::SerialDevice;
    parsed.path = std::string(kind);
    return true;
  }
  if (kind == "tcp" || kind == "tcp-listen") {
    error = "missing HOST:PORT after " + std::string(kind) + " (expected " + std::string(kind) +
            ":HOST:PORT)";
    return false;
  }
  if (kind == "fd") {
    error = "missing descriptor number (expected fd:N)";
    return false;
  }
  error = "unknown line " + Quoted(kind) + " (expected " + std::string(kKinds) + ")";
  return false;
}

}  // namespace

bool ParseHostLineSetting(std::string_view setting, HostLineSetting& parsed, std::string& error) {
  parsed = {};
  if (setting.empty()) {
    error = "empty setting (expected " + std::string(kKinds) + ")";
    return false;
  }
  // Kept out so that every error stays one printable line.
  if (std::any_of(setting.begin(), setting.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
    error = "control character in the setting";
    return false;
  }
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = setting.find(',', start);
    parts.push_back(setting.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (!ParseKind(parts.front(), parsed, error)) return false;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    const std::string_view option = parts[i];
    if (option == "telnet") {
      parsed.telnet = true;
    } else if (option == "utf8") {
      parsed.utf8 = true;
    } else if (option.empty()) {
      error = "empty option after a comma (expected telnet or utf8)";
      return false;
    } else {
      error = "unknown option " + Quoted(option) + " (expected telnet or utf8)";
      return false;
    }
  }
  return true;
}

std::unique_ptr<HostLine> OpenHostLine(std::string_view setting, std::string& error) {
  HostLineSetting parsed;
  if (!ParseHostLineSetting(setting, parsed, error)) return nullptr;
  std::unique_ptr<HostLine> line;
  switch (parsed.kind) {
    case HostLineKind::Stdio:
      line = OpenStdioLine(error);
      break;
    case HostLineKind::Descriptor:
      line = OpenDescriptorLine(parsed.fd, error);
      break;
    case HostLineKind::TcpListen:
      line = ListenTcpLine(parsed.host, parsed.port, error);
      break;
    case HostLineKind::TcpConnect:
      line = ConnectTcpLine(parsed.host, parsed.port, error);
      break;
    case HostLineKind::Pty:
      line = OpenPtyLine(error);
      break;
    case HostLineKind::SerialDevice:
      line = OpenSerialDeviceLine(parsed.path, error);
      break;
  }
  if (!line) return nullptr;
  // Telnet is the transport and UTF-8 the text inside it, whatever the order of the options.
  if (parsed.telnet) line = MakeTelnetLine(std::move(line));
  if (parsed.utf8) line = MakeUtf8Line(std::move(line));
  return line;
}

}  // namespace pc
