#pragma once
// The run's log of the current machine (see pc/event_log.h): one line per event for the sysop.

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
// What stopped the run: logged as an event, and the first one of a run is the reason the end
// line gives, before any fault.
void LogStop(std::string_view textCp437);
// The start line: the door runs, on the line described.
void LogRunStart(std::string_view lineCp437);
// The end line: why the run ended, and the exit code.
void LogRunEnd(int exitCode);

}  // namespace pc
