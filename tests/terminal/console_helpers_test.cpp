/*
 * Checks upper-casing of code page 437 text, by character and by string, and the display values
 * reported on a virtual PC.
 */
#include "terminal/console_helpers.h"

#include <gtest/gtest.h>

#include <vector>

#include "pc/cp437.h"
#include "support/virtual_pc.h"

namespace {

TEST(UpperCaseTest, LettersAndTheEightCodePageLetters) {
  struct Case {
    char in, out;
  };
  // Besides the pairs that change, the table holds characters that must stay: the neighbours of a
  // to z, which are ` and {, a capital already in place, and letters without a mapping.
  const std::vector<Case> cases = {
      {'a', 'A'},       {'z', 'Z'}, {'A', 'A'}, {'1', '1'}, {'\x84', '\x8E'},  // ä Ä
      {'\x81', '\x9A'},                                                        // ü Ü
      {'\x94', '\x99'},                                                        // ö Ö
      {'\x86', '\x8F'},                                                        // å Å
      {'\x91', '\x92'},                                                        // æ Æ
      {'\x82', '\x90'},                                                        // é É
      {'\xA4', '\xA5'},                                                        // ñ Ñ
      {'\x87', '\x80'},                                                        // ç Ç
      {'\xE1', '\xE1'},  // ß has no capital here
      {'\x85', '\x85'},  // à is not mapped
      {'\x8E', '\x8E'}, {'{', '{'}, {'`', '`'},
  };
  for (const Case c : cases) {
    // The mask prints the code as 0 to 255; where char is signed, \x84 would show as -124.
    EXPECT_EQ(terminal::UpperCaseChar(c.in), c.out) << static_cast<int>(c.in & 0xFF);
  }
  // The literals are converted first, so that ü is the single byte 0x81 and not two UTF-8 bytes.
  EXPECT_EQ(terminal::UpperCase(pc::Cp437("chat über")), pc::Cp437("CHAT ÜBER").str());
  EXPECT_EQ(terminal::UpperCase(pc::Cp437("straße à")), pc::Cp437("STRAßE à").str());
  EXPECT_EQ(terminal::UpperCase(""), "");
}

TEST(DisplayAdapterTest, VgaInColourTextMode) {
  support::VirtualPc vm;
  EXPECT_TRUE(terminal::HasEgaOrBetter());
  EXPECT_EQ(terminal::DisplayAdapterType(), 3);
  EXPECT_EQ(terminal::CharacterHeight(), 16);
  // The segment of colour text memory; monochrome text would be at 0xB000.
  EXPECT_EQ(terminal::VideoSegment(), 0xB800);
}

}  // namespace
