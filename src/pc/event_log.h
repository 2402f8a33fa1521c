#pragma once
// The run's log for the sysop: one line per event, with date and time, node and caller. With
// VOSTREL_LOG=PATH the lines are appended to that file; without it they go to standard error,
// unless standard error is the caller's line or the sysop's terminal. Only a log that is
// enabled (the one of the machine main builds) writes anything. The classic unit's calls on
// the current machine's log are in pc/classic/log.h.

#include <functional>
#include <string>
#include <string_view>

namespace pc {

class EventLog {
 public:
  // Who the following lines are about: the node and the caller's name (code page 437; empty
  // while the caller is not known yet).
  void SetSubject(int node, std::string_view callerCp437);
  // An event (code page 437 text, written as UTF-8).
  void Event(std::string_view textCp437) const;
  // A fault the sysop must see: logged as an event, and the first one of a run is the reason
  // the end line gives.
  void Fault(std::string_view textCp437);
  // What stopped the run (a stop signal, a refused start, the caller's carrier, the time
  // limit): logged as an event, and the first one of a run is the reason the end line gives,
  // before any fault.
  void Stopped(std::string_view textCp437);
  // The start line: the door runs, on the line described.
  void RunStart(std::string_view lineCp437);
  // The end line: why the run ended, and the exit code.
  void RunEnd(int exitCode) const;
  // The line an entry gets at a given local time ("2026-12-23 19:50:01 node 1, JOHN SMITH:
  // text").
  std::string Line(long long unixSeconds, std::string_view textCp437) const;

  bool enabled = false;
  // Set by the machine: true when standard error is the caller's line or the sysop's terminal.
  std::function<bool()> standardErrorTaken;

 private:
  int node_ = 1;
  std::string caller_;      // code page 437
  bool started_ = false;    // the start line was written
  std::string firstFault_;  // code page 437; empty: none yet
  std::string firstStop_;   // code page 437; empty: none yet
};

}  // namespace pc
