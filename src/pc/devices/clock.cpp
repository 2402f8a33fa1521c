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

}  // namespace pc
