#pragma once
// The run's log for the sysop: one line per event, with date and time, node and caller. With
// VOSTREL_LOG=PATH the lines are appended to that file; without it they go to standard error,
// unless standard error is the caller's line or the sysop's terminal. Only a machine whose
// eventLog flag is set (the one main builds) logs anything.

#include <string>
#include <string_view>

namespace pc {

// Who the following lines are about: the node and the caller's name (code page 437; empty
// while the caller is not known yet).
void SetLogSubject(int node, std::string_view callerCp437);

// An event (code page 437 text, written as UTF-8).
void LogEvent(std::string_view textCp437);
// A fault the sysop must see: logged as an event, and the first one of a run is the reason the
// end line gives.
void LogFault(std::string_view textCp437);
// The start line: the door runs, on the line described.
void LogRunStart(std::string_view lineCp437);
// The end line: why the run ended, and the exit code.
void LogRunEnd(int exitCode);

// The line a log entry gets at a given local time ("2026-12-23 19:50:01 node 1, JOHN SMITH:
// text"); for tests.
std::string LogLine(long long unixSeconds, std::string_view textCp437);

// Forgets the subject, the start and the first fault; for tests.
void ResetEventLog();

}  // namespace pc
