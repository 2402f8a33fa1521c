#pragma once
// Programs started by the tests and benchmarks, all through one fork and exec: the standard
// streams, the environment and the descriptors handed over are set up here; the test waits with
// a bound, signals, and reads the exit status. A child still running when its owner goes is
// killed and reaped.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace support {

// Where a standard output stream of the child goes.
enum class Sink {
  kDiscarded,  // /dev/null
  kInherited,  // the test's own stream
  kKept,       // a pipe that Finish reads to its end
};

struct ChildSetup {
  // argv[0] names the program: a path, or a name looked up in PATH.
  std::vector<std::string> argv;
  // Set over the test's environment, out of which every VOSTREL_ setting is taken first: a
  // node runs with the settings its test gives it and no others.
  std::map<std::string, std::string> environment;
  // Standard input is /dev/null unless the child has a terminal.
  Sink output = Sink::kDiscarded;
  Sink errors = Sink::kDiscarded;
  // When set, standard output and errors both go to this file, made anew.
  std::string outputFile;
  // When set, the child leads a session of its own with this terminal (a pseudo-terminal's
  // slave) as its controlling terminal and all three standard streams.
  std::string terminal;
  // Descriptors of the test handed to the child under a number of its own: {number in the
  // child, descriptor here}. Other descriptors pass as they are, unless close-on-exec.
  std::map<int, int> descriptors;
};

// How a child ended and what it wrote on its kept streams.
struct ChildEnd {
  int exitStatus = -1;  // its exit code; -1 when a signal ended it
  std::string output;
  std::string errors;
};

class ChildProcess {
 public:
  explicit ChildProcess(const ChildSetup& setup);
  // A forked copy of this process that runs body and exits with what body returns.
  explicit ChildProcess(const std::function<int()>& body);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }
  // False once the child ended (it is reaped then) or when it never started.
  bool Running();
  // Waits until the child ends, for at most bound, running meanwhile between looks; whether
  // it ended. The bound only stops a hung test; nothing is asserted about the time taken.
  bool WaitForExit(std::chrono::milliseconds bound, const std::function<void()>& meanwhile = {});
  void Signal(int signalNumber);  // nothing once the child ended
  void Kill();                    // SIGKILL, and reaped
  // SIGTERM, up to bound for the child to end (running meanwhile), then SIGKILL.
  void Stop(std::chrono::milliseconds bound, const std::function<void()>& meanwhile = {});
  // The exit code once the child exited; -1 while it runs or when a signal ended it.
  int ExitStatus() const;
  // Reads the kept streams to their end and waits, without a bound, until the child ends.
  ChildEnd Finish();

 private:
  void Reap(int options);

  pid_t pid_ = -1;
  bool ended_ = false;
  int exitCode_ = -1;
  int outputPipe_ = -1;
  int errorsPipe_ = -1;
};

}  // namespace support
