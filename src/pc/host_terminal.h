#pragma once
// The host terminal: the local console mirrored onto it (code page 437 shown as Unicode,
// only the cells that changed written, the bottom-right cell without scrolling) and its keys
// decoded into the BIOS key buffer: Meta/ESC+letter is ALT+letter, the arrow, function and
// editing keys their scan codes, DEL is Backspace, a lone ESC is ESC. The terminal's modes are
// restored on every way out.

#include <cstdint>
#include <string>
#include <vector>

#include "pc/console.h"
#include "pc/cp437.h"

namespace pc {

class Keyboard;

// Turns the bytes a terminal sends into BIOS keys.
class KeyDecoder {
 public:
  // Feeds bytes read at time nowMs; complete keys go into the keyboard.
  void Feed(const std::uint8_t* data, std::size_t n, std::uint64_t nowMs, Keyboard& keyboard);
  // A sequence cut short (a lone ESC above all) is settled once no more bytes followed within
  // escapeDelayMs: a lone ESC is the ESC key, ESC O is ALT-O.
  void Flush(std::uint64_t nowMs, Keyboard& keyboard);
  bool Pending() const { return !pending_.empty(); }
  static constexpr std::uint64_t escapeDelayMs = 25;

 private:
  void Take(std::uint8_t b, Keyboard& keyboard);
  void TakeInSequence(std::uint8_t b, Keyboard& keyboard);
  void FinishSequence(std::uint8_t final, Keyboard& keyboard);
  void Plain(std::uint8_t b, Keyboard& keyboard);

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
  void Present(const Console& console);
  // Reads what the terminal sent, without waiting, and decodes it into the keyboard.
  void PollInput(std::uint64_t nowMs, Keyboard& keyboard);
  void Bell();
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
