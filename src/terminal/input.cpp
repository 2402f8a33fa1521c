#include <algorithm>
#include <array>
#include <cstdint>

#include "door/door_session.h"
#include "pc/classic/crt.h"
#include "pc/classic/log.h"
#include "pc/classic/ports.h"
#include "pc/classic/system.h"
#include "pc/scan_codes.h"
#include "terminal/time_status.h"

namespace door {

namespace {

constexpr char kCtrlA = 1;
constexpr char kBackspace = 8;
constexpr char kDelete = 127;
constexpr char kCtrlN = 14;
constexpr char kEsc = 27;
constexpr auto kUpArrow = static_cast<std::uint8_t>(pc::ScanCode::Up);
constexpr auto kDownArrow = static_cast<std::uint8_t>(pc::ScanCode::Down);
constexpr std::int16_t kArrowAdjustMinutes = 2;
constexpr int kStatusRefreshPasses = 1000;
constexpr std::uint16_t kEscapeSequenceWaitMs = 20;

// A typed character as the door takes it: DEL, which the Backspace key of today's terminals
// sends, is Backspace, whichever line or keyboard it came from.
char AsTyped(char c) { return c == kDelete ? kBackspace : c; }

}  // namespace

// What ends a sleep of the key wait: a key on either side, the caller gone, or a stop.
bool DoorSession::InputOrHangUp() {
  if (pc::KeyPressed() || pc::WaitsCutShort()) return true;
  return !doorState.localMode && port_ && (port_->CharWaiting() || !port_->Carrier());
}

bool DoorSession::ReadCallerChar(char& c) {
  if (!port_ || !port_->CharWaiting()) return false;
  c = port_->Receive();
  return true;
}

bool DoorSession::KeyAvailable() {
  return (!doorState.localMode && port_ && port_->CharWaiting()) || pc::KeyPressed();
}

void DoorSession::DispatchSysopKey(std::uint8_t& scanCode) {
  const char letter = pc::AltLetter(scanCode);
  if (letter == '\0') return;
  const AltKeyHandler& handler = doorState.altKeyHandlers[static_cast<std::size_t>(letter - 'A')];
  if (!handler) return;
  handler();
  scanCode = 0;
}

std::optional<char> DoorSession::GetKey() {
  char key = 0;
  while (!TryGetKey(key, /*untilSysopKey=*/false)) {
    if (StopWaiting()) return std::nullopt;
  }
  return key;
}

bool DoorSession::PollKey(char& key) {
  // Nothing waits: no key. A held-back key counts here, unlike in KeyAvailable.
  if (doorState.pushedBackKey == 0 && !KeyAvailable()) return false;
  return TryGetKey(key, /*untilSysopKey=*/true);
}

// The key wait; with untilSysopKey it returns 0 once it has served a sysop key. It returns 0 as
// well once a stop has come: the caller's carrier is lost, the time is up, or a stop signal.
char DoorSession::WaitForKey(bool untilSysopKey) {
  DoorState& s = doorState;
  s.lastKeyRemote = false;
  char key = 0;
  int passes = 0;
  for (;;) {
    if (StopWaiting()) return 0;
    if (!s.localMode && port_ && !port_->Carrier()) {
      pc::WriteLine("");
      ShowStop("Carrier Dropped, returning to BBS.");
      RaiseStop(StopReason::CarrierLost);
      return 0;
    }
    // A local key goes first; a caller's character then stays in the receive buffer for the
    // next pass rather than being read and overwritten in this one.
    if (pc::KeyPressed()) {
      key = AsTyped(pc::ReadKey());
      s.lastKeyRemote = false;
      if (s.localMode) s.callerKeyMs = pc::ClockMs();
      // An extended key: 0, then its scan code.
      if (key == 0 && pc::KeyPressed()) {
        auto scanCode = static_cast<std::uint8_t>(pc::ReadKey());
        DispatchSysopKey(scanCode);
        if (scanCode == kUpArrow) {
          s.timeAdjustMinutes =
              static_cast<std::int16_t>(s.timeAdjustMinutes + kArrowAdjustMinutes);
          scanCode = 0;
        } else if (scanCode == kDownArrow) {
          s.timeAdjustMinutes =
              static_cast<std::int16_t>(s.timeAdjustMinutes - kArrowAdjustMinutes);
          scanCode = 0;
        }
        key = static_cast<char>(scanCode);
        // The sysop's key did its work; a caller that polls gets back to its own work.
        if (key == 0 && untilSysopKey) return 0;
      }
    } else if (!s.localMode && ReadCallerChar(key)) {
      key = AsTyped(key);
      s.lastKeyRemote = true;
      s.callerKeyMs = pc::ClockMs();
    }
    if (++passes == 1) UpdateStatusLine();
    if (passes == kStatusRefreshPasses) passes = 0;
    if (key != 0) return key;
    if (StopWaiting()) return 0;
    // An idle pass sleeps until a key comes, the carrier goes or the status line is due; the
    // slices slept over count as passes, so the status line keeps its rhythm.
    std::uint32_t passesUntilStatus = passes == 0 ? 1 : kStatusRefreshPasses + 1 - passes;
    if (keyWaitDuty.run) keyWaitDuty.run();
    // Whoever waits for a key gets to see everything drawn first, what the duty drew too.
    UpdateCallerScreen(ScreenUpdate::Whole);
    if (keyWaitDuty.run) {
      const std::uint64_t dueMs = keyWaitDuty.dueMs();
      const std::uint64_t nowMs = pc::ClockMs();
      const std::uint64_t untilDue = dueMs > nowMs ? dueMs - nowMs : 1;
      passesUntilStatus = static_cast<std::uint32_t>(
          std::max<std::uint64_t>(1, std::min<std::uint64_t>(passesUntilStatus, untilDue)));
    }
    passes += static_cast<int>(
                  pc::ReleaseTimeSlices(passesUntilStatus, [this] { return InputOrHangUp(); })) -
              1;
    if (passes >= kStatusRefreshPasses) passes = 0;
  }
}

// The next byte of a cursor key's sequence after ESC [, when it comes within the escape delay;
// 0 when the sequence was cut short: nothing came, or a control character (Enter, Backspace),
// which is no part of one and is held back as the next key. So a sequence cut short never
// holds the chat's turn nor takes the key after it. False when a stop came.
bool DoorSession::NextSequenceByte(char& c) {
  c = 0;
  if (!KeyAvailable() && !Wait(kEscapeSequenceWaitMs)) return false;
  if (!KeyAvailable()) return true;
  const char next = WaitForKey(/*untilSysopKey=*/false);
  if (next == 0) return false;
  if (static_cast<unsigned char>(next) < ' ') {
    doorState.pushedBackKey = next;
  } else {
    c = next;
  }
  return true;
}

// GetKey's work; with untilSysopKey it gives up (false) as PollKey does, and so it does
// without it once a stop has come.
bool DoorSession::TryGetKey(char& key, bool untilSysopKey) {
  DoorState& s = doorState;
  s.moreLineCount = 1;
  for (;;) {
    key = 0;
    if (s.pushedBackKey != 0) {
      key = s.pushedBackKey;
      s.pushedBackKey = 0;
      // A held-back Ctrl-N is swallowed like one read directly.
      if (key == kCtrlN) key = kCtrlA;
    } else {
      char ch = WaitForKey(untilSysopKey);
      if (ch == 0) return false;  // only a sysop key came, or a stop
      if (ch == kCtrlN) ch = kCtrlA;
      if (!Wait(kEscapeSequenceWaitMs)) return false;
      if (ch != kEsc || !KeyAvailable()) {
        key = ch;
      } else {
        const char c2 = WaitForKey(/*untilSysopKey=*/false);
        if (c2 == 0) return false;
        if (c2 == '[') {
          char c3 = 0;
          if (!NextSequenceByte(c3)) return false;
          if (c3 >= '1' && c3 <= '9' && KeyAvailable() && !NextSequenceByte(c3)) return false;
          switch (c3) {
            case 'A':
              key = 5;  // Ctrl-E, up
              break;
            case 'B':
              key = 24;  // Ctrl-X, down
              break;
            case 'C':
              key = 4;  // Ctrl-D, right
              break;
            case 'D':
              key = 19;  // Ctrl-S, left
              break;
            default:
              break;  // an unknown sequence, or one cut short, is dropped whole
          }
        } else {
          key = kEsc;
          s.pushedBackKey = c2;
        }
      }
    }
    if (key != 0 && key != kCtrlA) return true;
    if (untilSysopKey && !s.pushedBackKey && !KeyAvailable()) return false;
  }
}

}  // namespace door
