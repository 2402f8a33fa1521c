#pragma once
// The classic console unit on the current machine: the text console (window, cursor, colours,
// video memory), the keyboard, the speaker and Delay. Coordinates count from 1, relative to the
// window. Every wait here gives up at once while pc::WaitsCutShort() is true.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "pc/scan_codes.h"
#include "pc/screen_cells.h"

namespace pc {

void Window(int x1, int y1, int x2, int y2);  // ignored when outside the screen
void GotoXY(int x, int y);                    // ignored when outside the window
int WhereX();
int WhereY();
void TextColor(int color);       // 0 to 15 (and 16 to 31 blink, kept as the attribute bit)
void TextBackground(int color);  // 0 to 7
void ClrScr();
void ClrEol();
void Write(std::string_view cp437);
void WriteLine(std::string_view cp437);
std::uint16_t LastMode();
void TextMode(std::uint16_t mode);  // resets the window to the whole screen and clears it
// The text page as video memory: 4000 bytes at B800h; B000h has none on a colour adapter.
std::uint8_t* VideoMemory(std::uint16_t segment);

// An extended key (character 0) reads as 0, then its scan code. ReadKey waits (giving time
// slices back) until a key is there; cut short, it gives 0 with no scan code behind it.
bool KeyPressed();
char ReadKey();
// Reads a line from the local keyboard with the console's usual editing (printable characters
// echoed, Backspace erases, Enter ends, and so does a wait that is cut short); the line end is
// written.
std::string ReadLine(std::size_t maxChars = 255);

// Waits ms milliseconds; the host terminal is kept up to date and signals are served meanwhile.
// True when it ran to its end, false when it was cut short.
bool Delay(std::uint16_t ms);
void Sound(std::uint16_t hz);
void NoSound();

}  // namespace pc
