/*
 * Tests the conversion between UTF-8 and code page 437 in both directions: whole strings, single
 * code points, and bytes fed one at a time to a decoder that keeps its state between calls.
 */
#include "pc/cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feed answers each byte with a character, or with a negative number while none is ready. A
// sequence still open at the end therefore adds nothing to the result.
std::string Decode(std::string_view utf8) {
  pc::Utf8ToCp437Decoder decoder;
  std::string out;
  for (const char c : utf8) {
    const int ch = decoder.Feed(static_cast<std::uint8_t>(c));
    if (ch >= 0) out += static_cast<char>(ch);
  }
  return out;
}

TEST(Cp437Test, BoxCharactersAndUmlautsRoundTrip) {
  constexpr auto kText = pc::Cp437("╔═╗║╚╝─│┌┐└┘ äöüÄÖÜß é");
  const std::string cp437 =
      "\xC9\xCD\xBB\xBA\xC8\xBC\xC4\xB3\xDA\xBF\xC0\xD9 "
      "\x84\x94\x81\x8E\x99\x9A\xE1 \x82";
  EXPECT_EQ(kText.view(), cp437);
  EXPECT_EQ(pc::Cp437ToUtf8(cp437), "╔═╗║╚╝─│┌┐└┘ äöüÄÖÜß é");
  EXPECT_EQ(Decode(pc::Cp437ToUtf8(cp437)), cp437);
}

TEST(Cp437Test, EveryByteRoundTripsThroughUtf8) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  const std::string utf8 = pc::Cp437ToUtf8(all);
  EXPECT_EQ(utf8.substr(0, 128), all.substr(0, 128)) << "ASCII and controls stay as they are";
  EXPECT_EQ(Decode(utf8), all);
}

TEST(Cp437Test, AppendUtf8UsesTheShortestForm) {
  // The cases sit on both sides of each change of length: 0x7F and 0x80, 0x7FF and 0x800, 0xFFFF
  // and 0x10000.
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {0x41, "A"},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x2550, "\xE2\x95\x90"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0xD800, "\xEF\xBF\xBD"},    // a surrogate is no character
      {0x110000, "\xEF\xBF\xBD"},  // beyond Unicode
  };
  for (const auto& [cp, expected] : cases) {
    std::string out;
    pc::AppendUtf8(out, cp);
    EXPECT_EQ(out, expected) << std::hex << static_cast<std::uint32_t>(cp);
  }
}

TEST(Cp437Test, DecoderTurnsWhatHasNoFormIntoQuestionMarks) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string cp437;
  };
  // An overlong sequence gives one mark, not one for each byte. When ASCII cuts a sequence, that
  // letter is the call's single result, so no mark appears. Some literals are split because a hex
  // escape would swallow a following a or b as another digit.
  const std::vector<Case> cases = {
      {"NoCp437Form", "a€b", "a?b"},
      {"FourByteCharacter", "x😀y", "x?y"},
      {"LoneContinuationByte",
       "a\x80"
       "b",
       "a?b"},
      {"OverlongAscii",
       "\xC0\x81"
       "a",
       "?a"},
      {"OverlongThreeBytes", "\xE0\x81\x84", "?"},
      {"EncodedSurrogate", "\xED\xA0\x80", "?"},
      {"InvalidStartByte",
       "\xFF"
       "a",
       "?a"},
      {"SequenceCutByAnotherStart", "\xC3\xC3\xA4", "?\x84"},
      {"SequenceCutByAscii",
       "\xE2\x95"
       "a",
       "a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.utf8), c.cp437) << c.name;
}

TEST(Cp437Test, DecoderWaitsForTheWholeSequence) {
  pc::Utf8ToCp437Decoder decoder;
  // The payload bits 0010 010101 010100 make 0x2554; the character comes with the third byte.
  EXPECT_EQ(decoder.Feed(0xE2), -1);
  EXPECT_EQ(decoder.Feed(0x95), -1);
  EXPECT_EQ(decoder.Feed(0x94), 0xC9);  // ╔
}

}  // namespace
