#include "door/door_session.h"

#include <cstddef>
#include <string>
#include <utility>

#include "door/program_title.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/classic/log.h"
#include "pc/classic/system.h"

namespace door {

DoorSession::DoorSession()
    : doorText([this](std::string_view text) { WriteBoth(text); }),
      programTitle(kProgramTitle),
      screenSync_({[this](char c) { return SendToPort(c); },
                   [this] { return port_ ? port_->OutputQueued() : std::size_t{0}; }}) {}

bool DoorSession::StopWaiting() {
  std::string signalName;
  if (pc::TakeStopSignal(signalName)) {
    // A stop signal that comes with the caller's carrier gone (socat hangs up the line and then
    // sends SIGTERM) is the lost carrier.
    if (!stop_ && CallerHungUp()) {
      pc::WriteLine("");
      ShowStop("Carrier Dropped, returning to BBS.");
      stop_ = Stop{StopReason::CarrierLost};
    } else {
      pc::LogStop("Stopped by " + signalName);
    }
  }
  // Waits cut short are a stop: a signal's, or the machine's own (a test's bound on a run that
  // would wait for ever), so that the door does not go on without waiting.
  const bool cut = pc::WaitsCutShort();
  if (cut && !stop_) stop_ = Stop{StopReason::Signal};
  return cut;
}

bool DoorSession::CallerHungUp() {
  const DoorState& s = doorState;
  return !s.localMode && port_ && !port_->Carrier() && !pc::PortAwaitsCaller(s.comPort);
}

bool DoorSession::CarrierPresent() {
  return doorState.localMode || (port_ && port_->Carrier());
}

void DoorSession::RaiseStop(StopReason reason) {
  if (!stop_) stop_ = Stop{reason};
  pc::CutWaitsShort();
}

std::optional<Stop> DoorSession::PendingStop() {
  StopWaiting();
  return stop_;
}

void DoorSession::BeginWayOut() {
  pc::HoldStopSignals();
  if (!wayOutLineMs_) wayOutLineMs_ = kWayOutLineMs;
}

std::string DoorSession::CallerName() const {
  return doorState.userFirstName.str() + " " + doorState.userLastName.str();
}

void DoorSession::SetAltKeyHandler(char letter, AltKeyHandler handler) {
  doorState.altKeyHandlers[static_cast<std::size_t>(letter - 'A')] = std::move(handler);
}

bool DoorSession::Pause(std::uint16_t ms) {
  UpdateCallerScreen(ScreenUpdate::Whole);
  return Wait(ms);
}

bool DoorSession::Wait(std::uint16_t ms) {
  if (StopWaiting()) return false;
  pc::Delay(ms);
  return !StopWaiting();
}

void DoorSession::ShowFault(std::string_view text) {
  pc::WriteLine(text);
  pc::LogFault(text);
}

void DoorSession::ShowStop(std::string_view text) {
  pc::WriteLine(text);
  pc::LogStop(text);
}

}  // namespace door
