/*
 * Passes console, keyboard, speaker and delay calls to the current machine, looked up at each
 * call, so SetCurrentMachine must come first. ReadLine is built on ReadKey, KeyPressed and Write
 * and keeps its text in a local string.
 */
#include "pc/classic/crt.h"

#include "pc/machine.h"

namespace pc {

void Window(int x1, int y1, int x2, int y2) { CurrentMachine().console.Window(x1, y1, x2, y2); }
void GotoXY(int x, int y) { CurrentMachine().console.GotoXY(x, y); }
int WhereX() { return CurrentMachine().console.WhereX(); }
int WhereY() { return CurrentMachine().console.WhereY(); }
void TextColor(int color) { CurrentMachine().console.TextColor(color); }
void TextBackground(int color) { CurrentMachine().console.TextBackground(color); }
void ClrScr() { CurrentMachine().console.ClrScr(); }
void ClrEol() { CurrentMachine().console.ClrEol(); }
void Write(std::string_view cp437) { CurrentMachine().console.Write(cp437); }
void WriteLine(std::string_view cp437) { CurrentMachine().console.WriteLine(cp437); }
std::uint16_t LastMode() { return CurrentMachine().console.LastMode(); }
void TextMode(std::uint16_t mode) { CurrentMachine().console.TextMode(mode); }
std::uint8_t* VideoMemory(std::uint16_t segment) {
  return CurrentMachine().console.VideoMemory(segment);
}

bool KeyPressed() {
  Machine& machine = CurrentMachine();
  machine.Service();
  return machine.keyboard.HasKey();
}

char ReadKey() {
  Machine& machine = CurrentMachine();
  machine.Service();
  while (!machine.keyboard.HasKey()) {
    if (!machine.ReleaseTimeSlice()) return '\0';
  }
  return machine.keyboard.TakeByte();
}

// A wait cut short returns what was typed so far, which the result alone doesn't distinguish from
// Enter.
std::string ReadLine(std::size_t maxChars) {
  std::string line;
  for (;;) {
    const char c = ReadKey();
    // Unsigned, so that CP437 characters from 80h up pass the 0x20 test where char is signed.
    const auto u = static_cast<std::uint8_t>(c);
    if (u == 0) {
      if (!KeyPressed()) break;  // the wait was cut short
      // Left unread, Up's scan code 72 would be typed as "H".
      ReadKey();                 // the scan code of an extended key
    } else if (u == 13) {
      break;
    } else if (u == 8) {
      // On an empty line Backspace must not erase the prompt before it.
      if (!line.empty()) {
        line.pop_back();
        Write("\b \b");
      }
    } else if (u >= 0x20 && line.size() < maxChars) {
      // At maxChars further characters are dropped without echo; Backspace and Enter still work.
      line.push_back(c);
      Write(std::string_view(&c, 1));
    }
  }
  Write("\r\n");
  return line;
}

bool Delay(std::uint16_t ms) { return CurrentMachine().Delay(ms); }
void Sound(std::uint16_t hz) { CurrentMachine().speaker.Sound(hz); }
void NoSound() { CurrentMachine().speaker.NoSound(); }

}  // namespace pc
