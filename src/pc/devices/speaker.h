#pragma once
// The PC speaker. Tones are kept in a log that tests read; on the host a terminal bell sounds
// when a tone starts, at most once a second (VOSTREL_SPEAKER=none silences it).

#include <cstdint>
#include <vector>

namespace pc {

struct Tone {
  std::uint16_t hz = 0;    // 0: the speaker was switched off
  std::uint64_t atMs = 0;  // machine clock when it started
};

class Speaker {
 public:
  void Sound(std::uint16_t hz);
  void NoSound();
  void Beep();  // a console BEL: a short tone, logged as 800 Hz and then off
  const std::vector<Tone>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }
  bool Sounding() const { return hz_ != 0; }
  bool hostBell = true;

 private:
  std::vector<Tone> log_;
  std::uint16_t hz_ = 0;
};

void Sound(std::uint16_t hz);
void NoSound();

}  // namespace pc
