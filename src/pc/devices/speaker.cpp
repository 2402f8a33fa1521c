#include "pc/devices/speaker.h"

#include "pc/machine.h"

namespace pc {

namespace {

constexpr std::uint16_t kBeepHz = 800;

// A machine's speaker is used only while that machine is current.
void RingHostBell(const Speaker& speaker) {
  Machine& machine = CurrentMachine();
  if (speaker.hostBell && machine.hostTerminal) machine.hostTerminal->Bell(machine.clock.NowMs());
}

std::uint64_t NowMs() { return CurrentMachine().clock.NowMs(); }

}  // namespace

void Speaker::Sound(std::uint16_t hz) {
  if (hz == 0) {
    NoSound();
    return;
  }
  const bool starts = hz_ == 0;
  hz_ = hz;
  log_.push_back(Tone{hz, NowMs()});
  if (starts) RingHostBell(*this);
}

void Speaker::NoSound() {
  if (hz_ == 0) return;
  hz_ = 0;
  log_.push_back(Tone{0, NowMs()});
}

void Speaker::Beep() {
  const std::uint64_t now = NowMs();
  log_.push_back(Tone{kBeepHz, now});
  log_.push_back(Tone{0, now});
  hz_ = 0;
  RingHostBell(*this);
}

void Sound(std::uint16_t hz) { CurrentMachine().speaker.Sound(hz); }
void NoSound() { CurrentMachine().speaker.NoSound(); }

}  // namespace pc
