/*
 * Drives a program in a detached tmux session through tmux commands, each run by sh. The shell
 * around the program writes its exit status to a file when the program ends, and the number in
 * that file decides what Running, WaitForExit and ExitStatus say. Screen contents are captured
 * afresh for each look, and the waits poll every 50 ms until their condition holds or the time is
 * up.
 */
#include "support/tmux_session.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/child_process.h"

namespace support {

namespace {

// One tmux server per test process, on a socket of its own.
std::string SocketName() { return "vostrel-test-" + std::to_string(getpid()); }

}  // namespace

// Single quotes keep everything literal except a single quote itself, which closes the string, is
// added escaped and opens it again: it's becomes 'it'\''s'. An empty string becomes '', which is
// still one argument.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Throws only when the shell cannot be started. A command that fails is reported through status
// alone, so a caller that passes null does not learn of it.
std::string RunCommand(const std::string& command, int* status) {
  ChildProcess shell(
      {.argv = {"/bin/sh", "-c", command}, .output = Sink::kKept, .errors = Sink::kInherited});
  if (!shell.Started()) throw std::runtime_error("fork failed: " + command);
  ChildEnd end = shell.Finish();
  if (status) *status = end.exitStatus;
  return std::move(end.output);
}

bool TmuxAvailable() {
  int status = 0;
  RunCommand("command -v tmux >/dev/null 2>&1", &status);
  return status == 0;
}

int FreeTcpPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a port; getsockname then tells which one it was.
  address.sin_port = 0;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  // Closed before returning, so that the server the test starts can bind the port itself.
  close(fd);
  return port;
}

TmuxSession::TmuxSession(const std::string& name, const std::string& command,
                         const std::map<std::string, std::string>& environment, int columns,
                         int rows)
    : name_(name) {
  // Assignments for the env command. Values are quoted but keys are not, so a key must be a plain
  // word to the shell.
  std::string env;
  for (const auto& [key, value] : environment) env += key + "=" + ShellQuote(value) + " ";
  // The shell that runs the program writes its exit status into a file of the session's own,
  // which is surer than asking tmux, and the pane stays after the program ends, so that its last
  // screen can be read.
  statusFile_ = "/tmp/vostrel-tmux-" + std::to_string(getpid()) + "-" + name_ + ".status";
  // A file left by an earlier process with the same id and session name would make the new program
  // look ended.
  std::remove(statusFile_.c_str());
  // The user's tmux configuration is kept out with /dev/null. The command is quoted as a whole for
  // the shell that runs tmux, and the status file once more inside it for the shell in the pane.
  Tmux("-f /dev/null new-session -d -s " + ShellQuote(name_) + " -x " + std::to_string(columns) +
       " -y " + std::to_string(rows) + " " +
       ShellQuote("env " + env + command + "; echo $? >" + ShellQuote(statusFile_)));
  Tmux("set-option -t " + ShellQuote(name_) + " status off");
  Tmux("set-option -t " + ShellQuote(name_) + " remain-on-exit on");
  Tmux("resize-window -t " + ShellQuote(name_) + " -x " + std::to_string(columns) + " -y " +
       std::to_string(rows));
}

TmuxSession::~TmuxSession() {
  Tmux("kill-session -t " + ShellQuote(name_) + " 2>/dev/null");
  std::remove(statusFile_.c_str());
}

std::string TmuxSession::Tmux(const std::string& arguments) const {
  // -u: the screen is read back as UTF-8 whatever the locale of the machine.
  return RunCommand("tmux -u -L " + SocketName() + " " + arguments);
}

void TmuxSession::Type(const std::string& text) {
  for (char c : text) {
    // With -l tmux takes the character literally, so typing "Up" sends two letters and not the
    // arrow key.
    Tmux("send-keys -t " + ShellQuote(name_) + " -l " + ShellQuote(std::string(1, c)));
  }
}

void TmuxSession::Key(const std::string& keyName) {
  // The name is not quoted, so "Up Up Enter" sends three keys.
  Tmux("send-keys -t " + ShellQuote(name_) + " " + keyName);
}

std::vector<std::string> TmuxSession::Screen() const {
  std::istringstream in(Tmux("capture-pane -p -t " + ShellQuote(name_)));
  std::vector<std::string> rows;
  std::string line;
  while (std::getline(in, line)) rows.push_back(line);
  return rows;
}

std::string TmuxSession::ScreenText() const {
  std::string text;
  for (const auto& row : Screen()) text += row + "\n";
  return text;
}

bool TmuxSession::WaitFor(const std::function<bool(const std::vector<std::string>&)>& predicate,
                          std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (predicate(Screen())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // One last look, so that a change during the final sleep still counts and a limit of zero checks
  // once.
  return predicate(Screen());
}

bool TmuxSession::WaitForText(const std::string& text, std::chrono::milliseconds limit) const {
  return WaitFor(
      [&](const std::vector<std::string>& rows) {
        for (const auto& row : rows) {
          if (row.find(text) != std::string::npos) return true;
        }
        return false;
      },
      limit);
}

// Exit statuses are never negative, so -1 is free to mean still running.
bool TmuxSession::Running() const { return ReadStatus() < 0; }

int TmuxSession::ReadStatus() const {
  std::ifstream in(statusFile_);
  int status = -1;
  // A missing file and one the shell has opened but not yet written both count as still running.
  if (!(in >> status)) return -1;
  return status;
}

bool TmuxSession::WaitForExit(std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (!Running()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return !Running();
}

int TmuxSession::ExitStatus() const { return ReadStatus(); }

std::string TmuxSession::Format(const std::string& format) const {
  // Quoted because sh would otherwise take the # of a format as the start of a comment.
  std::string value = Tmux("display-message -p -t " + ShellQuote(name_) + " " + ShellQuote(format));
  while (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

}  // namespace support
