#include "pc/host/descriptor_line.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include <chrono>
#include <cstring>
#include <ctime>
#include <vector>

namespace pc {

namespace {

// How long the last output may take to leave at the end, in all, before it is given up.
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

// Switches Nagle's delay off on a TCP socket, so that a few bytes (a key's echo) leave at
// once rather than after the caller's acknowledgement; true when it was off and is on now.
bool SwitchOnNoDelay(int fd) {
  int on = 0;
  socklen_t length = sizeof on;
  if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) != 0 || on != 0) return false;
  on = 1;
  return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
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
  if (outIsSocket_) noDelaySet_ = SwitchOnNoDelay(outFd_);
}

DescriptorLine::~DescriptorLine() {
  DrainOutput();
  // Restored in the reverse order, in case both descriptors share one open file.
  if (outFlags_ >= 0) fcntl(outFd_, F_SETFL, outFlags_);
  if (inFlags_ >= 0) fcntl(inFd_, F_SETFL, inFlags_);
  if (noDelaySet_ && !closeFds_) {
    // A socket the BBS handed over goes back as it came.
    const int off = 0;
    setsockopt(outFd_, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
  }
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
  // A full queue makes room by writing first.
  if (QueuedOutput() >= kOutputQueueLimit) FlushOutput();
  if (lost_) return n;
  const std::size_t room = kOutputQueueLimit - std::min(kOutputQueueLimit, QueuedOutput());
  const std::size_t queued = std::min(n, room);
  output_.append(reinterpret_cast<const char*>(data), queued);
  return queued;
}

int DescriptorLine::WaitFd() const {
  // A descriptor that would report ready without anything for the line to do (at end of file,
  // with a full input buffer, a pty without a peer) would turn the host's wait into a spin.
  if (lost_ || !hangUpArmed_ || inputHeld_ || input_.size() >= kInputBufferLimit) return -1;
  return inFd_;
}

void DescriptorLine::SetModemLines(bool dtr, bool rts) {
  (void)dtr;
  inputHeld_ = !rts;
}

void DescriptorLine::Service() {
  FlushOutput();
  // Reading ahead notices a hang-up even while the program is not reading.
  ReadInput();
}

// kDrainWaitMs in all: a caller who reads a trickle does not hold the end any longer than one
// who reads nothing.
void DescriptorLine::DrainOutput() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainWaitMs);
  while (!lost_) {
    FlushOutput();
    const std::size_t before = QueuedOutput();
    if (lost_ || before == 0) return;
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{outFd_, POLLOUT, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready == 0 || (ready < 0 && errno != EINTR)) return;
    if (ready > 0) {
      FlushOutput();
      if (QueuedOutput() == before) return;  // ready but not writable: nobody reads
    }
  }
}

void DescriptorLine::ReadInput() {
  while (!lost_ && !inputHeld_ && input_.size() < kInputBufferLimit) {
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

}  // namespace pc
