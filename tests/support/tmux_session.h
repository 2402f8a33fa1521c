#pragma once
// Whole programs in real terminals: a tmux server of the test's own, one session per program,
// keys sent as a person types them and the screen read back as text.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace support {

bool TmuxAvailable();

class TmuxSession {
 public:
  // Starts command (run by sh) in a new detached session of the given size.
  TmuxSession(const std::string& name, const std::string& command,
              const std::map<std::string, std::string>& environment = {}, int columns = 80,
              int rows = 25);
  ~TmuxSession();
  TmuxSession(const TmuxSession&) = delete;
  TmuxSession& operator=(const TmuxSession&) = delete;

  // Types text literally, one key at a time.
  void Type(const std::string& text);
  // Sends tmux key names such as "Enter", "Up", "M-c", "Escape".
  void Key(const std::string& keyName);
  // The screen's rows as UTF-8 text, without trailing blanks.
  std::vector<std::string> Screen() const;
  std::string ScreenText() const;  // rows joined with '\n'
  // Waits until the screen satisfies the predicate or the time runs out; returns whether it
  // did. The bound only stops a hung test; nothing is asserted about the time taken.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& predicate,
               std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  bool WaitForText(const std::string& text,
                   std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // True while the program in the session runs.
  bool Running() const;
  bool WaitForExit(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // The exit status of the pane's program once it ended (-1 while it runs).
  int ExitStatus() const;
  // A tmux format expanded for the pane, such as "#{cursor_flag}".
  std::string Format(const std::string& format) const;

 private:
  std::string Tmux(const std::string& arguments) const;
  int ReadStatus() const;  // -1 while the program runs
  std::string name_;
  std::string statusFile_;
};

// Runs a shell command (no VOSTREL_ setting passes) and returns its standard output; its errors
// go to the test's. status: its exit code, -1 when a signal ended it.
std::string RunCommand(const std::string& command, int* status = nullptr);
// A free TCP port on 127.0.0.1.
int FreeTcpPort();
// Quotes a string for sh.
std::string ShellQuote(const std::string& s);

}  // namespace support
