/*
 * Starts a child by fork, follows it through waitpid and collects what it writes on pipes. The
 * state lies in pid_, ended_ and exitCode_: Reap is the one place that changes the last two, and
 * Running, Kill and Finish go through it. Kept streams are drained by Finish alone; WaitForExit
 * and Stop do not read them, so a child that fills a pipe blocks while they wait.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace support {

namespace {

constexpr auto kLookInterval = std::chrono::milliseconds(10);

// The program's path: argv[0] itself when it names one, else the first match in PATH.
std::string ProgramPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string directories = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= directories.size()) {
    // The last entry has no colon after it, so find gives npos and min cuts that to the length.
    // With "/bin:" the second round has start 5 and end 5, an empty entry, which stands for the
    // current directory; start then becomes 6 and the loop ends.
    const std::size_t end = std::min(directories.find(':', start), directories.size());
    const std::string directory = directories.substr(start, end - start);
    const std::string candidate = (directory.empty() ? "." : directory) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;  // the exec fails, and the child ends with 127
}

std::vector<std::string> Environment(const std::map<std::string, std::string>& settings) {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // A name that settings also holds is left out here, so that the child does not get it twice.
    if (name.rfind("VOSTREL_", 0) != 0 && settings.count(name) == 0) entries.push_back(entry);
  }
  for (const auto& [name, value] : settings) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  // The pointers lead into strings itself, which must outlive them and stay unchanged until the
  // exec.
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Opens a pipe for a kept stream: the read end stays here, the write end goes to the child.
void OpenPipe(Sink sink, int& readEnd, int& writeEnd) {
  int ends[2];
  // Both ends stay -1 when no pipe is made. Close-on-exec drops the child's spare copies at the
  // exec, while the copy dup2 makes on the stream's number stays open.
  if (sink != Sink::kKept || pipe2(ends, O_CLOEXEC) != 0) return;
  readEnd = ends[0];
  writeEnd = ends[1];
}

// In the child, between fork and exec: only calls that are safe there.
void PutStream(int number, Sink sink, int devNull, int pipeEnd) {
  if (sink == Sink::kDiscarded) dup2(devNull, number);
  if (sink == Sink::kKept) dup2(pipeEnd, number);
}

}  // namespace

ChildProcess::ChildProcess(const ChildSetup& setup) {
  // Everything the child needs is made before the fork: a copy of a process with threads may
  // only make async-signal-safe calls until it execs.
  const std::string program = ProgramPath(setup.argv.at(0));
  std::vector<std::string> arguments = setup.argv;
  std::vector<std::string> environment = Environment(setup.environment);
  const std::vector<char*> argv = Pointers(arguments);
  const std::vector<char*> envp = Pointers(environment);
  int outputWrite = -1;
  int errorsWrite = -1;
  OpenPipe(setup.output, outputPipe_, outputWrite);
  OpenPipe(setup.errors, errorsPipe_, errorsWrite);

  pid_ = fork();
  if (pid_ == 0) {
    if (!setup.terminal.empty()) {
      // A session leader without a terminal takes the one it opens as its controlling terminal, so
      // setsid must come before open.
      setsid();
      const int terminal = open(setup.terminal.c_str(), O_RDWR);
      if (terminal < 0) _exit(126);
      for (int number : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(terminal, number);
      if (terminal > STDERR_FILENO) close(terminal);
    } else {
      const int devNull = open("/dev/null", O_RDWR);
      dup2(devNull, STDIN_FILENO);
      PutStream(STDOUT_FILENO, setup.output, devNull, outputWrite);
      PutStream(STDERR_FILENO, setup.errors, devNull, errorsWrite);
      if (devNull > STDERR_FILENO) close(devNull);
      if (!setup.outputFile.empty()) {
        const int file = open(setup.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (file < 0) _exit(126);
        dup2(file, STDOUT_FILENO);
        dup2(file, STDERR_FILENO);
        if (file > STDERR_FILENO) close(file);
      }
    }
    for (const auto& [number, descriptor] : setup.descriptors) {
      if (number == descriptor) {
        // dup2 of a descriptor onto itself changes nothing and would leave close-on-exec set.
        fcntl(number, F_SETFD, 0);  // kept open across the exec
      } else {
        dup2(descriptor, number);
      }
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // With a write end still open here, Finish would wait for an end of file that cannot come.
  for (int end : {outputWrite, errorsWrite}) {
    if (end >= 0) close(end);
  }
}

ChildProcess::ChildProcess(const std::function<int()>& body) {
  pid_ = fork();
  // _exit leaves out the exit handlers and the flushing of stdio buffers copied from the parent.
  if (pid_ == 0) _exit(body());
}

ChildProcess::~ChildProcess() {
  Kill();
  for (int end : {outputPipe_, errorsPipe_}) {
    if (end >= 0) close(end);
  }
}

void ChildProcess::Reap(int options) {
  // Once the child is reaped, its number may pass to another process, so it is not waited for
  // again.
  if (pid_ <= 0 || ended_) return;
  int status = 0;
  pid_t reaped = -1;
  do {
    reaped = waitpid(pid_, &status, options);
  } while (reaped < 0 && errno == EINTR);
  // With WNOHANG a child still running gives 0, which matches neither branch. An exit code of 3 is
  // kept as 3, a death by signal as -1.
  if (reaped == pid_) {
    ended_ = true;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  } else if (reaped < 0 && errno == ECHILD) {
    ended_ = true;  // reaped elsewhere: how it ended is not known
  }
}

bool ChildProcess::Running() {
  Reap(WNOHANG);
  return pid_ > 0 && !ended_;
}

bool ChildProcess::WaitForExit(std::chrono::milliseconds bound,
                               const std::function<void()>& meanwhile) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (Running()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    if (meanwhile) meanwhile();
    std::this_thread::sleep_for(kLookInterval);
  }
  return true;
}

void ChildProcess::Signal(int signalNumber) {
  // A child that ends just after this look stays a zombie until Reap runs, so its number still
  // belongs to it when kill is called.
  if (Running()) kill(pid_, signalNumber);
}

void ChildProcess::Kill() {
  if (!Running()) return;
  kill(pid_, SIGKILL);
  Reap(0);
}

void ChildProcess::Stop(std::chrono::milliseconds bound, const std::function<void()>& meanwhile) {
  Signal(SIGTERM);
  if (!WaitForExit(bound, meanwhile)) Kill();
}

int ChildProcess::ExitStatus() const { return ended_ ? exitCode_ : -1; }

ChildEnd ChildProcess::Finish() {
  ChildEnd end;
  struct Kept {
    int* fd;
    std::string* text;
  };
  std::vector<Kept> kept;
  if (outputPipe_ >= 0) kept.push_back({&outputPipe_, &end.output});
  if (errorsPipe_ >= 0) kept.push_back({&errorsPipe_, &end.errors});
  // Both pipes are read as they fill, so that a child writing much on one never waits on it.
  while (!kept.empty()) {
    std::vector<pollfd> fds;
    for (const Kept& k : kept) fds.push_back({*k.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    // Going backwards, erasing entry i moves only entries already handled, so kept and fds still
    // match for the rest.
    for (std::size_t i = kept.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(*kept[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        kept[i].text->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(*kept[i].fd);
        *kept[i].fd = -1;
        kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  // The wait comes after the reading, since a child blocked on a full pipe would not end.
  Reap(0);
  end.exitStatus = ExitStatus();
  return end;
}

}  // namespace support
