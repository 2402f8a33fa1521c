/*
 * Passes each call to the eventLog of whichever machine is current at that moment and keeps no
 * state here. Texts go on in code page 437, not yet converted.
 */
#include "pc/classic/log.h"

#include "pc/machine.h"

namespace pc {

void SetLogSubject(int node, std::string_view callerCp437) {
  CurrentMachine().eventLog.SetSubject(node, callerCp437);
}

void LogEvent(std::string_view textCp437) { CurrentMachine().eventLog.Event(textCp437); }
void LogFault(std::string_view textCp437) { CurrentMachine().eventLog.Fault(textCp437); }
void LogStop(std::string_view textCp437) { CurrentMachine().eventLog.Stopped(textCp437); }
void LogRunStart(std::string_view lineCp437) { CurrentMachine().eventLog.RunStart(lineCp437); }
void LogRunEnd(int exitCode) { CurrentMachine().eventLog.RunEnd(exitCode); }

}  // namespace pc
