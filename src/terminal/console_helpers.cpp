/*
 * Upper-cases text byte by byte and asks the BIOS which display adapter is present. Character
 * height and video segment both follow from the adapter type, which is queried afresh on each call
 * because nothing is cached.
 */
#include "terminal/console_helpers.h"

#include "pc/classic/dos.h"
#include "pc/registers.h"

namespace terminal {

namespace {

// The code page 437 letters the program upper-cases, and their capitals.
constexpr std::uint8_t kLowerLetters[] = {0x84, 0x81, 0x94, 0x86, 0x91, 0x82, 0xA4, 0x87};
// Paired by index with the table above, so both need the same length and order: 0x84 at index 0
// becomes 0x8E.
constexpr std::uint8_t kUpperLetters[] = {0x8E, 0x9A, 0x99, 0x8F, 0x92, 0x90, 0xA5, 0x80};

constexpr std::uint16_t kMonoSegment = 0xB000;
constexpr std::uint16_t kColorSegment = 0xB800;

}  // namespace

char UpperCaseChar(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  const auto u = static_cast<std::uint8_t>(c);
  for (std::size_t i = 0; i < std::size(kLowerLetters); ++i) {
    if (kLowerLetters[i] == u) return static_cast<char>(kUpperLetters[i]);
  }
  return c;
}

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperCaseChar(c);
  return upper;
}

bool HasEgaOrBetter() {
  // Alternate select 10h: an EGA or better puts its information into BX; older adapters leave
  // the registers as they were.
  pc::Registers r;
  r.ax = 0x1200;
  r.bx = 0x0010;
  pc::Int10(r);
  return r.bx != 0x0010;
}

int DisplayAdapterType() {
  if (HasEgaOrBetter()) {
    pc::Registers r;
    r.SetAh(0x12);
    r.SetBl(0x10);
    pc::Int10(r);
    // BH is 0 in a colour mode and 1 in a monochrome one.
    return r.bh() == 0 ? 3 : 2;
  }
  pc::Registers r;
  pc::Int11(r);
  // Bits 4 and 5 of the equipment word: AL 0x30 gives 3, monochrome, so the result is 0.
  const int initialVideoMode = (r.al() >> 4) & 0x03;
  return initialVideoMode == 0x03 ? 0 : 1;
}

int CharacterHeight() {
  switch (DisplayAdapterType()) {
    case 0:
      return 14;
    case 1:
      return 8;
    default: {
      pc::Registers r;
      r.ax = 0x1130;
      r.SetBh(0);
      pc::Int10(r);
      // CX holds the bytes per character of the font in use, its height in scan lines.
      return r.cx;
    }
  }
}

std::uint16_t VideoSegment() {
  const int kind = DisplayAdapterType();
  return (kind == 0 || kind == 2) ? kMonoSegment : kColorSegment;
}

}  // namespace terminal
