/*
 * Binds the program-level calls to the current machine, which holds the argument list, the idle
 * setting, the stop state and the random seed, so nothing is kept here. SetCommandLine has to come
 * before ParamCount and ParamStr can see its arguments.
 */
#include "pc/classic/system.h"

#include <utility>

#include "pc/dos/program.h"
#include "pc/machine.h"

namespace pc {

int RunProgram(const std::function<int()>& mainFlow) {
  return RunProgram(CurrentMachine(), mainFlow);
}

void SetCommandLine(std::vector<std::string> arguments) {
  CurrentMachine().arguments = std::move(arguments);
}

int ParamCount() {
  const std::vector<std::string>& arguments = CurrentMachine().arguments;
  // Argument 0 is not counted, so three entries give 2; an empty list gives 0 and not -1.
  return arguments.empty() ? 0 : static_cast<int>(arguments.size()) - 1;
}

std::string ParamStr(int i) {
  const std::vector<std::string>& arguments = CurrentMachine().arguments;
  if (i < 0 || i >= static_cast<int>(arguments.size())) return {};
  return arguments[static_cast<std::size_t>(i)];
}

std::uint16_t IdleMinutes() { return CurrentMachine().idleMinutes; }

bool TakeStopSignal(std::string& name) { return TakeStopSignal(CurrentMachine(), name); }

void CutWaitsShort() { CutWaitsShort(CurrentMachine()); }

void HoldStopSignals() { HoldStopSignals(CurrentMachine()); }

bool WaitsCutShort() { return WaitsCutShort(CurrentMachine()); }

void RandSeed(std::uint32_t seed) { CurrentMachine().random.seed = seed; }

void Randomize() {
  const Clock& clock = CurrentMachine().clock;
  const TimeOfDay t = clock.TimeOfDayNow();
  // Hundredths of a second since midnight: 01:02:03.04 gives 372304. The running clock's
  // microseconds are mixed in, so equal times of day can still seed differently.
  const std::uint32_t dayTicks = ((t.hour * 60u + t.minute) * 60u + t.second) * 100u + t.hundredths;
  RandSeed(dayTicks ^ static_cast<std::uint32_t>(clock.NowUs() * 2654435761u));
}

std::uint16_t Random(std::uint16_t below) { return CurrentMachine().random.Next(below); }

}  // namespace pc
