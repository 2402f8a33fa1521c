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

namespace pc {

class Keyboard;

// Turns the bytes a terminal sends into BIOS keys.
class KeyDecoder {
 public:
  // Feeds bytes read at time nowMs; complete keys go into the keyboard.
  void Feed(const std::uint8_t* data, std::size_t n, std::uint64_t nowMs, Keyboard& keyboard);
  // A lone ESC becomes the ESC key once no more bytes followed within escapeDelayMs.
  void Flush(std::uint64_t nowMs, Keyboard& keyboard);
  bool Pending() const { return !pending_.empty(); }
  static constexpr std::uint64_t escapeDelayMs = 25;

 private:
  std::vector<std::uint8_t> pending_;
  std::uint64_t pendingSinceMs_ = 0;
};

class HostTerminal {
 public:
  // Takes the terminal on the two descriptors (raw input, the mirror's output).
  HostTerminal(int inputFd, int outputFd);
  ~HostTerminal();
  HostTerminal(const HostTerminal&) = delete;
  HostTerminal& operator=(const HostTerminal&) = delete;

  // Writes the cells that changed since the last call, and the cursor.
  void Present(const Console& console);
  // Reads what the terminal sent and decodes it into the keyboard.
  void PollInput(std::uint64_t nowMs, Keyboard& keyboard);
  void Bell();
  int InputFd() const { return inputFd_; }
  // Puts the terminal back as it was found; safe to call more than once.
  void Restore();

 private:
  int inputFd_, outputFd_;
  bool restored_ = false;
  bool savedValid_ = false;
  std::vector<Cell> shown_;
  bool firstFrame_ = true;
  int shownCursorX_ = -1, shownCursorY_ = -1;
  bool shownCursorVisible_ = true;
  KeyDecoder decoder_;
  std::vector<std::uint8_t> savedTermios_;
};

}  // namespace pc
