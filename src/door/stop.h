#pragma once
// Why a run of the door ends: a value that the waits, the turn and the start-up hand back up to
// the main flow, which ends the run from one place.

#include <cstdint>

namespace door {

enum class StopReason : std::uint8_t {
  Signal,       // SIGTERM, SIGINT, SIGQUIT, or the hang-up of a local run's terminal
  CarrierLost,  // the caller hung up
  TimeLimit,    // the caller's time is up
  Idle,         // the caller typed nothing for the idle time-out's minutes
  Leave,        // the participant left (/END, /QUIT, ...) or the sysop sent him back (ALT-R)
  Refused,      // the start or the join cannot go on (a configuration, drop file or window fault)
  RuntimeError  // a failure of the program itself; runtimeError holds its number
};

struct Stop {
  StopReason reason = StopReason::Refused;
  int runtimeError = 0;
};

}  // namespace door
