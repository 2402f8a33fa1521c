#pragma once
// A vostrel node in a tmux pane of its own, whose pane is its console and controlling terminal.
// A small script around it tells the node's process id, so that a test can send it signals,
// and after the node has ended keeps the pane alive with the terminal as the node left it.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/tmux_session.h"
#include "support/virtual_pc.h"

namespace support {

class PaneNode {
 public:
  // Runs the command (the program and its arguments) in directory workDir (empty: the test's
  // own).
  PaneNode(const std::string& name, const std::vector<std::string>& command,
           const std::map<std::string, std::string>& environment, const std::string& workDir = {});
  ~PaneNode();
  PaneNode(const PaneNode&) = delete;
  PaneNode& operator=(const PaneNode&) = delete;

  TmuxSession& session() { return *session_; }
  // The node's process id once it runs; -1 when it did not start within the wait.
  pid_t Pid() const;
  // Sends a signal to the node's process itself (not to the pane).
  void Signal(int signalNumber) const;
  bool WaitForExit(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  int ExitStatus() const;  // -1 while the node runs
  // After the run: the terminal's modes are those from before it, the cursor is shown and
  // lines wrap again.
  bool TerminalRestored() const;
  std::string TerminalReport() const;  // what differs, for failure messages

 private:
  std::string File(const std::string& name) const;
  TempDir files_;
  std::unique_ptr<TmuxSession> session_;
};

}  // namespace support
