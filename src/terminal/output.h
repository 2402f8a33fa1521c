#pragma once
// Everything shown passes through the door session's output (door/door_session.h): to the
// caller over the port (unless local), mirrored on the local console. Colours and cursor moves
// reach the caller as ANSI sequences. Here: what the output knows of the caller's screen.

#include <cstdint>
#include <string>
#include <string_view>

namespace terminal {

// What the output layer knows of the caller's screen, learnt from every byte sent to the
// caller, so that a cursor move to where the cursor stands and a colour that is already set
// cost nothing on the line. Whatever the layer cannot follow (a foreign escape sequence, a
// control character, text that reaches the last column and may wrap or scroll) makes the
// knowledge void, and the next move or colour is sent again. All zero: nothing known.
struct CallerScreen {
  bool cursorKnown = false;
  std::uint8_t column = 0, row = 0;
  bool colorsKnown = false;
  bool bold = false;
  std::uint8_t fore = 0;  // ANSI foreground 30 to 37; 0: the terminal's default
  std::uint8_t back = 0;  // ANSI background 40 to 47; 0: the terminal's default
  // An escape sequence on its way: 0 none, 1 after ESC, 2 inside ESC [.
  std::uint8_t escapeState = 0;
  std::uint8_t parameterCount = 0;
  bool parameterOverflow = false;
  std::uint16_t parameters[4] = {};
};

std::string NumberText(std::int32_t value);

}  // namespace terminal
