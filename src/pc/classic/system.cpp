#include "pc/classic/system.h"

#include "pc/machine.h"

namespace pc {

void RandSeed(std::uint32_t seed) { CurrentMachine().random.seed = seed; }

void Randomize() {
  const Clock& clock = CurrentMachine().clock;
  const TimeOfDay t = clock.TimeOfDayNow();
  const std::uint32_t dayTicks = ((t.hour * 60u + t.minute) * 60u + t.second) * 100u + t.hundredths;
  RandSeed(dayTicks ^ static_cast<std::uint32_t>(clock.NowUs() * 2654435761u));
}

std::uint16_t Random(std::uint16_t below) { return CurrentMachine().random.Next(below); }

}  // namespace pc
