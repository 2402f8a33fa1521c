#include "pc/devices/clock.h"

#include <time.h>

#include <algorithm>
#include <chrono>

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

// The host's local time of day, in microseconds since midnight.
std::uint64_t WallDayUs() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  const auto seconds = static_cast<std::uint64_t>(local.tm_hour * 3600 + local.tm_min * 60 +
                                                  std::min(local.tm_sec, 59));  // no leap second
  return seconds * 1000000 + static_cast<std::uint64_t>(now.tv_nsec / 1000);
}

}  // namespace

// A real clock reads the wall clock once, as the machine starts; from then on its time of day
// moves with the steady clock, so a wall clock set back or forward (a daylight-saving change,
// an NTP step) changes no interval the program measures by the time of day.
Clock::Clock(bool fake)
    : fake_(fake), dayStartUs_(fake ? kNoonUs : WallDayUs()), realStartUs_(fake ? 0 : SteadyUs()) {}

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
  dayStartUs_ = (wantedUs + kDayUs - fakeUs_ % kDayUs) % kDayUs;
}

void Clock::AdvanceUs(std::uint64_t us) {
  if (fake_) fakeUs_ += us;
}

TimeOfDay Clock::TimeOfDayNow() const { return FromDayUs(dayStartUs_ + NowUs()); }

}  // namespace pc
