#include "support/pane_node.h"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace support {

namespace {

std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The number a file holds; -1 while it holds none.
int FileNumber(const std::string& path) {
  std::istringstream in(FileText(path));
  int number = -1;
  if (!(in >> number)) return -1;
  return number;
}

}  // namespace

PaneNode::PaneNode(const std::string& name, const std::vector<std::string>& command,
                   const std::map<std::string, std::string>& environment,
                   const std::string& workDir) {
  std::string program;
  for (const std::string& word : command) program += " " + ShellQuote(word);
  // The inner shell writes its own process id and becomes the node; the outer one reads the
  // terminal's modes around it, tells the node's exit status and keeps the pane until the test
  // lets it go (tmux hides the cursor of a pane whose program has ended).
  std::string script;
  if (!workDir.empty()) script += "cd " + ShellQuote(workDir) + " || exit 99\n";
  script += "stty -g >" + ShellQuote(File("before")) + "\n";
  script += "sh -c 'echo $$ >\"$0\"; exec \"$@\"' " + ShellQuote(File("pid")) + program + "\n";
  script += "status=$?\n";
  script += "stty -g >" + ShellQuote(File("after")) + "\n";
  script += "echo $status >" + ShellQuote(File("status")) + "\n";
  script += "while [ ! -e " + ShellQuote(File("release")) + " ]; do sleep 0.05; done\n";
  files_.Write("run.sh", script);
  session_ = std::make_unique<TmuxSession>(name, "sh " + ShellQuote(File("run.sh")), environment);
}

PaneNode::~PaneNode() {
  // A node the test left running goes with its pane.
  const pid_t pid = FileNumber(File("pid"));
  if (pid > 0 && ExitStatus() < 0) kill(pid, SIGKILL);
  files_.Write("release", "");
  session_.reset();
}

std::string PaneNode::File(const std::string& name) const { return files_.str() + "/" + name; }

pid_t PaneNode::Pid() const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const int pid = FileNumber(File("pid"));
    if (pid > 0 || std::chrono::steady_clock::now() >= end) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void PaneNode::Signal(int signalNumber) const {
  const pid_t pid = Pid();
  if (pid > 0) kill(pid, signalNumber);
}

bool PaneNode::WaitForExit(std::chrono::milliseconds limit) const {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (ExitStatus() < 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ExitStatus() >= 0;
}

int PaneNode::ExitStatus() const { return FileNumber(File("status")); }

bool PaneNode::TerminalRestored() const { return TerminalReport().empty(); }

std::string PaneNode::TerminalReport() const {
  std::string report;
  const std::string before = FileText(File("before"));
  const std::string after = FileText(File("after"));
  if (before.empty() || before != after) {
    report += "modes '" + before + "' became '" + after + "'; ";
  }
  if (session_->Format("#{cursor_flag}") != "1") report += "cursor hidden; ";
  if (session_->Format("#{wrap_flag}") != "1") report += "line wrap off; ";
  return report;
}

}  // namespace support
