/*
 * Logs tones with their clock times and rings the bell when sound starts from silence or Beep is
 * called.
 */
#include "pc/devices/speaker.h"

#include "pc/devices/clock.h"

namespace pc {

namespace {

constexpr std::uint16_t kBeepHz = 800;

}  // namespace

void Speaker::RingBell() const {
  if (hostBell && audibleBell) audibleBell();
}

void Speaker::Sound(std::uint16_t hz) {
  if (hz == 0) {
    NoSound();
    return;
  }
  // Taken before hz_ changes: 440 then 880 logs two tones but rings once.
  const bool starts = hz_ == 0;
  hz_ = hz;
  log_.push_back(Tone{hz, clock_.NowMs()});
  if (starts) RingBell();
}

void Speaker::NoSound() {
  if (hz_ == 0) return;
  hz_ = 0;
  log_.push_back(Tone{0, clock_.NowMs()});
}

void Speaker::Beep() {
  const std::uint64_t now = clock_.NowMs();
  log_.push_back(Tone{kBeepHz, now});
  log_.push_back(Tone{0, now});
  // A tone already sounding ends here too.
  hz_ = 0;
  RingBell();
}

}  // namespace pc
