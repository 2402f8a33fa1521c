#pragma once
// The PC speaker. Tones are kept in a log that tests read, each with the machine clock's time;
// when a tone starts the speaker rings its audible bell, which the machine connects to the
// host terminal (a terminal bell at most once a second; VOSTREL_SPEAKER=none silences it).

#include <cstdint>
#include <functional>
#include <vector>

namespace pc {

class Clock;

struct Tone {
  std::uint16_t hz = 0;    // 0: the speaker was switched off
  std::uint64_t atMs = 0;  // machine clock when it started
};

class Speaker {
 public:
  explicit Speaker(const Clock& clock) : clock_(clock) {}
  void Sound(std::uint16_t hz);
  void NoSound();
  void Beep();  // a console BEL: a short tone, logged as 800 Hz and then off
  const std::vector<Tone>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  bool Sounding() const { return hz_ != 0; }
  bool hostBell = true;  // false: the audible bell stays silent
  // Rung when a tone starts, while hostBell is set.
  std::function<void()> audibleBell;

 private:
  void RingBell() const;

  const Clock& clock_;
  std::vector<Tone> log_;
  std::uint16_t hz_ = 0;
};

}  // namespace pc
