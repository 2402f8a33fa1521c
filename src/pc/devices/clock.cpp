#include "pc/devices/clock.h"

#include <time.h>

#include <algorithm>
#include <chrono>

#include "pc/dos/program.h"
#include "pc/machine.h"

namespace pc {

namespace {

constexpr std::uint64_t kDayUs = 24ull * 3600 * 1000000;

std::uint64_t SteadyUs() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
}

TimeOfDay FromDayUs(std::uint64_t us) {
  const std::uint64_t hundredths = (us % kDayUs) / 10000;
  TimeOfDay t;
  t.hour = static_cast<std::uint16_t>(hundredths / 360000);
  t.minute = static_cast<std::uint16_t>(hundredths / 6000 % 60);
  t.second = static_cast<std::uint16_t>(hundredths / 100 % 60);
  t.hundredths = static_cast<std::uint16_t>(hundredths % 100);
  return t;
}

// The pseudo-random generator: a 32-bit linear congruential generator.
struct RandomState {
  std::uint32_t seed = 0;
};
RandomState randomState;

}  // namespace

Clock::Clock(bool fake) : fake_(fake), realStartUs_(fake ? 0 : SteadyUs()) {}

std::uint64_t Clock::NowUs() const { return fake_ ? fakeUs_ : SteadyUs() - realStartUs_; }

std::uint64_t Clock::NowNs() const {
  if (fake_) return fakeUs_ * 1000;
  const auto ns =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  return ns - realStartUs_ * 1000;
}

void Clock::SetTimeOfDay(TimeOfDay t) {
  // The host's time of day is not ours to set; only a fake clock follows.
  if (!fake_) return;
  const std::uint64_t wantedUs =
      ((t.hour * 3600ull + t.minute * 60ull + t.second) * 100 + t.hundredths) * 10000 % kDayUs;
  fakeDayStartUs_ = (wantedUs + kDayUs - fakeUs_ % kDayUs) % kDayUs;
}

void Clock::AdvanceUs(std::uint64_t us) {
  if (fake_) fakeUs_ += us;
}

TimeOfDay Clock::TimeOfDayNow() const {
  if (fake_) return FromDayUs(fakeDayStartUs_ + fakeUs_);
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  TimeOfDay t;
  t.hour = static_cast<std::uint16_t>(local.tm_hour);
  t.minute = static_cast<std::uint16_t>(local.tm_min);
  t.second = static_cast<std::uint16_t>(std::min(local.tm_sec, 59));  // no leap second on DOS
  t.hundredths = static_cast<std::uint16_t>(now.tv_nsec / 10000000);
  return t;
}

TimeOfDay GetTime() { return CurrentMachine().clock.TimeOfDayNow(); }

bool Delay(std::uint16_t ms) {
  Machine& machine = CurrentMachine();
  Clock& clock = machine.clock;
  const std::uint64_t endUs = clock.NowUs() + ms * 1000ull;
  if (clock.IsFake()) {
    // Time moves to each hardware event on the way, so that interrupts are served on time;
    // the idle hook runs once per millisecond.
    std::uint64_t nextHookUs = clock.NowUs() + 1000;
    while (clock.NowUs() < endUs) {
      if (WaitsCutShort()) return false;
      const std::uint64_t now = clock.NowUs();
      machine.WaitForHost(std::max<std::uint64_t>(1, std::min(endUs, nextHookUs) - now));
      machine.Service();
      if (clock.NowUs() >= nextHookUs) {
        nextHookUs += 1000;
        if (machine.idleHook) machine.idleHook();
      }
      ServiceSignals();
    }
    return !WaitsCutShort();
  }
  // One sleep to the end, woken only by what the machine must serve meanwhile (host input, a
  // line's byte, a hardware event).
  machine.PresentConsole();
  for (std::uint64_t now = clock.NowUs(); now < endUs; now = clock.NowUs()) {
    ServiceSignals();  // a stop that came before the sleep is not kept waiting for its end
    if (WaitsCutShort()) return false;
    machine.WaitForHost(endUs - now);
    machine.Service();
  }
  ServiceSignals();
  return !WaitsCutShort();
}

void RandSeed(std::uint32_t seed) { randomState.seed = seed; }

void Randomize() {
  const Clock& clock = CurrentMachine().clock;
  const TimeOfDay t = clock.TimeOfDayNow();
  const std::uint32_t dayTicks = ((t.hour * 60u + t.minute) * 60u + t.second) * 100u + t.hundredths;
  RandSeed(dayTicks ^ static_cast<std::uint32_t>(clock.NowUs() * 2654435761u));
}

std::uint16_t Random(std::uint16_t below) {
  randomState.seed = randomState.seed * 1664525u + 1013904223u;
  return static_cast<std::uint16_t>((static_cast<std::uint64_t>(randomState.seed) * below) >> 32);
}

}  // namespace pc
