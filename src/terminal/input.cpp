#include "terminal/input.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "comm/port.h"
#include "door/door_state.h"
#include "pc/classic/crt.h"
#include "pc/classic/log.h"
#include "pc/classic/ports.h"
#include "pc/dos/program.h"
#include "pc/machine.h"
#include "terminal/time_status.h"

namespace terminal {

KeyWaitDuty keyWaitDuty;

namespace {

constexpr char kCtrlA = 1;
constexpr char kCtrlN = 14;
constexpr char kEsc = 27;
constexpr std::uint8_t kUpArrow = 72;
constexpr std::uint8_t kDownArrow = 80;
constexpr std::uint8_t kLastAltScanCode = 50;
constexpr std::int16_t kArrowAdjustMinutes = 2;
constexpr int kStatusRefreshPasses = 1000;
constexpr std::uint16_t kEscapeSequenceWaitMs = 20;

// The letter of an ALT+letter scan code (16 to 50), or 0.
char AltLetter(std::uint8_t scanCode) {
  static constexpr std::array<char, kLastAltScanCode + 1> kLetters = [] {
    std::array<char, kLastAltScanCode + 1> t{};
    const auto row = [&t](int first, std::string_view letters) {
      for (std::size_t i = 0; i < letters.size(); ++i) t[first + i] = letters[i];
    };
    row(16, "QWERTYUIOP");
    row(30, "ASDFGHJKL");
    row(44, "ZXCVBNM");
    return t;
  }();
  return scanCode <= kLastAltScanCode ? kLetters[scanCode] : '\0';
}

// What ends a sleep of the key wait: a key on either side, or the caller gone.
bool InputOrHangUp() {
  if (pc::KeyPressed()) return true;
  return !door::doorState.localMode && (comm::CharWaiting() || !comm::CarrierPresent());
}

// The key wait; with untilSysopKey it returns 0 once it has served a sysop key.
char WaitForKey(bool untilSysopKey);
// GetKey's work; with untilSysopKey it gives up (false) as PollKey does.
bool TryGetKey(char& key, bool untilSysopKey);

}  // namespace

bool ReadCallerChar(char& c) {
  if (!comm::CharWaiting()) return false;
  c = comm::ReceiveChar();
  return true;
}

bool KeyAvailable() {
  return (!door::doorState.localMode && comm::CharWaiting()) || pc::KeyPressed();
}

void DispatchSysopKey(std::uint8_t& scanCode) {
  const char letter = AltLetter(scanCode);
  if (letter == '\0') return;
  const door::AltKeyHandler handler = door::doorState.altKeyHandlers[letter - 'A'];
  if (handler == nullptr) return;
  handler();
  scanCode = 0;
}

char WaitKey() { return WaitForKey(/*untilSysopKey=*/false); }

char GetKey() {
  char key = 0;
  while (!TryGetKey(key, /*untilSysopKey=*/false)) {
  }
  return key;
}

bool PollKey(char& key) {
  // Nothing waits: no key. A held-back key counts here, unlike in KeyAvailable.
  if (door::doorState.pushedBackKey == 0 && !KeyAvailable()) return false;
  return TryGetKey(key, /*untilSysopKey=*/true);
}

namespace {

char WaitForKey(bool untilSysopKey) {
  door::DoorState& s = door::doorState;
  s.lastKeyRemote = false;
  char key = 0;
  int passes = 0;
  for (;;) {
    if (!s.localMode && !comm::CarrierPresent()) {
      pc::WriteLine("");
      pc::WriteLine("Carrier Dropped, returning to BBS.");
      pc::LogFault("Carrier Dropped, returning to BBS.");
      pc::Halt(0);
    }
    // A local key goes first; a caller's character then stays in the receive buffer for the
    // next pass rather than being read and overwritten in this one.
    if (pc::KeyPressed()) {
      key = pc::ReadKey();
      s.lastKeyRemote = false;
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
      s.lastKeyRemote = true;
    }
    if (++passes == 1) UpdateStatusLine();
    if (passes == kStatusRefreshPasses) passes = 0;
    if (key != 0) return key;
    // An idle pass sleeps until a key comes, the carrier goes or the status line is due; the
    // slices slept over count as passes, so the status line keeps its rhythm.
    std::uint32_t passesUntilStatus = passes == 0 ? 1 : kStatusRefreshPasses + 1 - passes;
    if (keyWaitDuty.run != nullptr) {
      keyWaitDuty.run();
      const std::uint64_t dueMs = keyWaitDuty.dueMs();
      const std::uint64_t nowMs = pc::CurrentMachine().clock.NowMs();
      const std::uint64_t untilDue = dueMs > nowMs ? dueMs - nowMs : 1;
      passesUntilStatus = static_cast<std::uint32_t>(
          std::max<std::uint64_t>(1, std::min<std::uint64_t>(passesUntilStatus, untilDue)));
    }
    passes += static_cast<int>(pc::ReleaseTimeSlices(passesUntilStatus, InputOrHangUp)) - 1;
    if (passes >= kStatusRefreshPasses) passes = 0;
  }
}

bool TryGetKey(char& key, bool untilSysopKey) {
  door::DoorState& s = door::doorState;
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
      if (ch == 0) return false;  // only a sysop key came
      if (ch == kCtrlN) ch = kCtrlA;
      pc::Delay(kEscapeSequenceWaitMs);
      if (ch != kEsc || !KeyAvailable()) {
        key = ch;
      } else {
        const char c2 = WaitKey();
        if (c2 == '[') {
          char c3 = WaitKey();
          if (c3 >= '1' && c3 <= '9' && KeyAvailable()) c3 = WaitKey();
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
              break;  // an unknown sequence is dropped whole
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

}  // namespace

}  // namespace terminal
