#pragma once
// Code page 437. The system's texts are written in the source as they read (UTF-8) and turned
// into code page 437 at compile time by Cp437("..."); the host mirror and UTF-8 lines turn code
// page 437 back into Unicode.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

namespace cp437_detail {
// Unicode code points of the characters 80h to FFh.
inline constexpr char32_t kUpperHalf[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The glyphs a PC screen shows for the characters 00h to 1Fh and 7Fh.
// clang-format off
inline constexpr char32_t kControlGlyphs[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};
// clang-format on
inline constexpr char32_t kDeleteGlyph = 0x2302;

// The code page 437 character for a code point, or -1 when it has none.
constexpr int FromUnicode(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int i = 0; i < 128; ++i) {
    if (kUpperHalf[i] == cp) return 0x80 + i;
  }
  return -1;
}
}  // namespace cp437_detail

// A code page 437 text made at compile time; converts to std::string_view.
template <std::size_t N>
struct Cp437Literal {
  char chars[N] = {};
  std::size_t length = 0;
  constexpr std::string_view view() const { return std::string_view(chars, length); }
  constexpr operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
};

// Turns a UTF-8 literal into code page 437 at compile time. A character without a code page
// 437 form does not compile.
template <std::size_t N>
consteval Cp437Literal<N> Cp437(const char (&utf8)[N]) {
  Cp437Literal<N> out;
  std::size_t i = 0;
  while (i + 1 < N) {  // the last byte is the terminating NUL
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t cp = 0;
    std::size_t extra = 0;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      extra = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      extra = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      extra = 3;
    } else {
      throw "malformed UTF-8 in a text literal";
    }
    for (std::size_t k = 1; k <= extra; ++k) {
      if (i + k + 1 >= N) throw "truncated UTF-8 in a text literal";
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    }
    i += extra + 1;
    const int c = cp437_detail::FromUnicode(cp);
    if (c < 0) throw "character without a code page 437 form";
    out.chars[out.length++] = static_cast<char>(c);
  }
  return out;
}

// The Unicode character a PC screen shows for a code page 437 byte (control characters as
// their glyphs).
constexpr char32_t Cp437Glyph(std::uint8_t c) {
  if (c < 0x20) return cp437_detail::kControlGlyphs[c];
  if (c == 0x7F) return cp437_detail::kDeleteGlyph;
  if (c < 0x80) return c;
  return cp437_detail::kUpperHalf[c - 0x80];
}

// Appends the UTF-8 form of a code point.
void AppendUtf8(std::string& out, char32_t cp);

// Code page 437 text to UTF-8; control characters stay control characters.
std::string Cp437ToUtf8(std::string_view cp437);

// Decodes UTF-8 into code page 437 step by step, for input from a UTF-8 terminal. Characters
// without a code page 437 form become '?'.
class Utf8ToCp437Decoder {
 public:
  // Feeds one byte; returns the code page 437 character it completes, or -1.
  int Feed(std::uint8_t byte);

 private:
  char32_t pending_ = 0;
  int remaining_ = 0;  // continuation bytes still to come
  int length_ = 0;     // bytes of the sequence being decoded
};

}  // namespace pc
