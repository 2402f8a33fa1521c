/*
 * Converts between code page 437 and UTF-8 at run time: whole texts outward through AppendUtf8,
 * and input inward one byte at a time through the decoder, which keeps an unfinished sequence
 * between calls.
 */
#include "pc/cp437.h"

namespace pc {

void AppendUtf8(std::string& out, char32_t cp) {
  // Surrogates and values past the Unicode range have no valid UTF-8 form, so U+FFFD, the
  // replacement character, is written instead.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: U+2591 becomes E2 96 91.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Cp437ToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (const char c : cp437) {
    // A plain char may be signed; without the cast, bytes from 80h on could be negative and miss
    // the table.
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      AppendUtf8(out, cp437_detail::kUpperHalf[b - 0x80]);
    }
  }
  return out;
}

int Utf8ToCp437Decoder::Feed(std::uint8_t byte) {
  constexpr int kUnknown = '?';
  if (byte < 0x80) {
    // An ASCII byte ends any sequence left incomplete.
    remaining_ = 0;
    return byte;
  }
  if ((byte & 0xC0) == 0x80) {
    if (remaining_ == 0) return kUnknown;  // a continuation byte without a start
    // Each continuation byte adds six bits: C3 A9 leaves 3, then (3 << 6) | 29h = E9h, which is
    // character 82h.
    pending_ = (pending_ << 6) | (byte & 0x3F);
    if (--remaining_ > 0) return -1;
    // Overlong forms and surrogates are not characters.
    const char32_t cp = pending_;
    const bool overlong = (length_ == 2 && cp < 0x80) || (length_ == 3 && cp < 0x800) ||
                          (length_ == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return kUnknown;
    const int c = cp437_detail::FromUnicode(cp);
    return c < 0 ? kUnknown : c;
  }
  // A start byte; one that interrupts an incomplete sequence gives that sequence as unknown.
  const bool interrupted = remaining_ > 0;
  if ((byte & 0xE0) == 0xC0) {
    pending_ = byte & 0x1F;
    // The count includes the start byte until the shared decrement below takes it off.
    remaining_ = length_ = 2;
  } else if ((byte & 0xF0) == 0xE0) {
    pending_ = byte & 0x0F;
    remaining_ = length_ = 3;
  } else if ((byte & 0xF8) == 0xF0) {
    pending_ = byte & 0x07;
    remaining_ = length_ = 4;
  } else {
    remaining_ = 0;
    return kUnknown;
  }
  --remaining_;
  // The new sequence is already stored, so the '?' for the broken one costs no input.
  return interrupted ? kUnknown : -1;
}

}  // namespace pc
