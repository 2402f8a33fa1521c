#pragma once
// The clock: steady time and the time of day. A machine's clock is real, or fake for tests: then
// it moves only when told (and by the machine's waits). The time of day is the one at the
// machine's start (the host's wall clock, or noon for a fake clock) plus the steady time since,
// so it never jumps when the host's wall clock is set.

#include <cstdint>

namespace pc {

struct TimeOfDay {
  std::uint16_t hour = 0, minute = 0, second = 0, hundredths = 0;
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// The machine gives time back to the host in slices of this length.
inline constexpr std::uint64_t kTimeSliceUs = 1000;

class Clock {
 public:
  explicit Clock(bool fake);
  bool IsFake() const { return fake_; }
  // Microseconds of a steady clock since the machine was built (fake: as advanced).
  std::uint64_t NowUs() const;
  std::uint64_t NowMs() const { return NowUs() / 1000; }
  // The same clock in nanoseconds, for the line's character times.
  std::uint64_t NowNs() const;
  // The fake clock's time of day and its advance.
  void SetTimeOfDay(TimeOfDay t);
  void AdvanceUs(std::uint64_t us);
  void AdvanceMs(std::uint64_t ms) { AdvanceUs(ms * 1000); }
  TimeOfDay TimeOfDayNow() const;

 private:
  bool fake_;
  std::uint64_t fakeUs_ = 0;
  static constexpr std::uint64_t kNoonUs = 12ull * 3600 * 1000000;  // a fake clock's start
  std::uint64_t dayStartUs_;
  std::uint64_t realStartUs_ = 0;
  friend class Machine;
};

}  // namespace pc
