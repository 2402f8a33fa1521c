#pragma once
// The host terminal: the local console mirrored onto it (code page 437 shown as Unicode,
// only the cells that changed written, the bottom-right cell without scrolling) and its keys
// decoded and handed to a key sink (the machine connects it to the BIOS key buffer):
// Meta/ESC+letter is ALT+letter, the arrow, function and editing keys their scan codes, DEL is
// Backspace, a lone ESC is ESC. The terminal's modes are restored on every way out.

#include <cstdint>
#include <string>
#include <vector>

#include "pc/cp437.h"
#include "pc/scan_codes.h"
#include "pc/screen_cells.h"

namespace pc {

// Where decoded keys go: a character with its scan code, an extended key as character 0.
class KeySink {
 public:
  virtual ~KeySink() = default;
  virtual void PushKey(char character, std::uint8_t scanCode) = 0;
  void PushKey(char character) { PushKey(character, 0); }
  void PushExtended(std::uint8_t scanCode) { PushKey('\0', scanCode); }
  void PushExtended(ScanCode scanCode) { PushKey('\0', static_cast<std::uint8_t>(scanCode)); }
};

// Turns the bytes a terminal sends into BIOS keys.
class KeyDecoder {
 public:
  // Feeds bytes read at time nowMs; complete keys go to the sink.
  void Feed(const std::uint8_t* data, std::size_t n, std::uint64_t nowMs, KeySink& keys);
  // A sequence cut short (a lone ESC above all) is settled once no more bytes followed within
  // escapeDelayMs: a lone ESC is the ESC key, ESC O is ALT-O.
  void Flush(std::uint64_t nowMs, KeySink& keys);
  bool Pending() const { return !pending_.empty(); }
  static constexpr std::uint64_t escapeDelayMs = 25;

 private:
  void Take(std::uint8_t b, KeySink& keys);
  void TakeInSequence(std::uint8_t b, KeySink& keys);
  void FinishSequence(std::uint8_t final, KeySink& keys);
  void Plain(std::uint8_t b, KeySink& keys);

  std::vector<std::uint8_t> pending_;  // an escape sequence not yet complete
  bool overlong_ = false;              // its parameters ran past what is kept; it is dropped
  std::uint64_t pendingSinceMs_ = 0;   // when its last byte came
  bool lastWasCr_ = false;             // an LF right after CR is the same Enter
  Utf8ToCp437Decoder utf8_;
};

class HostTerminal {
 public:
  // Takes the terminal on the two descriptors: raw input without echo (when it is a terminal),
  // the alternate screen for the mirror.
  HostTerminal(int inputFd, int outputFd);
  ~HostTerminal();
  HostTerminal(const HostTerminal&) = delete;
  HostTerminal& operator=(const HostTerminal&) = delete;

  // Writes the cells that differ from what was shown last (the first time, all of them), then
  // the cursor. Writes nothing when nothing changed.
  void Present(const ScreenView& screen);
  // Reads what the terminal sent, without waiting, and decodes it into the sink.
  void PollInput(std::uint64_t nowMs, KeySink& keys);
  // Rings the terminal's bell, at most once a second however often it is asked (nowMs: the
  // time of the asking).
  void Bell(std::uint64_t nowMs);
  static constexpr std::uint64_t bellIntervalMs = 1000;
  // Lets the terminal go when it has hung up or been closed: nothing more is read or written.
  // True once it has gone.
  bool CheckHangUp();
  // The descriptor to wait on for keys; -1 once the input has ended.
  int InputFd() const { return inputEnded_ || restored_ ? -1 : inputFd_; }
  // Bytes of an unfinished key wait for more (or for the lone ESC's delay).
  bool InputPending() const { return decoder_.Pending(); }
  // Puts the terminal back as it was found; safe to call more than once.
  void Restore();

 private:
  void Send(const std::string& bytes);

  int inputFd_ = -1, outputFd_ = -1;
  bool restored_ = false;
  bool inputEnded_ = false;
  bool outputEnded_ = false;  // the terminal has gone: nothing more is written
  bool belled_ = false;
  std::uint64_t lastBellMs_ = 0;
  bool savedValid_ = false;
  std::vector<std::uint8_t> savedTermios_;
  std::vector<Cell> shown_;
  bool firstFrame_ = true;
  std::uint64_t shownChanges_ = 0;
  int shownCursorX_ = -1, shownCursorY_ = -1;
  bool shownCursorVisible_ = false;
  KeyDecoder decoder_;
};

}  // namespace pc
