/*
 * Pushes keys into a virtual PC's keyboard and reads them back through KeyPressed and ReadKey,
 * which are not handed the machine, so each test that reads keys builds its VirtualPc first. An
 * extended key takes two reads, and an empty keyboard makes ReadKey spend idle passes until a key
 * arrives or the idle limit ends the run.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/classic/crt.h"
#include "pc/machine.h"
#include "support/virtual_pc.h"

namespace {

TEST(AltScanCodeTest, LettersGiveTheirRowScanCodesAndNothingElseDoes) {
  // Codes run along each keyboard row, not the alphabet: q is 16 and r, three keys on, is 19. Case
  // makes no difference, and 0 means no code.
  const std::vector<std::pair<char, int>> cases = {
      {'q', 16}, {'Q', 16}, {'p', 25}, {'a', 30}, {'c', 46}, {'C', 46}, {'r', 19},
      {'l', 38}, {'z', 44}, {'m', 50}, {'1', 0},  {'\0', 0}, {' ', 0},  {'\x84', 0},
  };
  for (const auto& [letter, scan] : cases) {
    EXPECT_EQ(pc::AltScanCode(letter), scan) << static_cast<int>(letter);
  }
}

TEST(KeyboardTest, ExtendedKeyReadsAsZeroThenItsScanCode) {
  support::VirtualPc vpc;
  vpc.machine.keyboard.PushKey('a', 30);
  vpc.machine.keyboard.PushExtended(pc::ScanCode::F1);
  vpc.machine.keyboard.PushExtended(pc::AltScanCode('c'));
  vpc.machine.keyboard.PushText("b\r");
  std::vector<int> read;
  while (pc::KeyPressed()) read.push_back(static_cast<unsigned char>(pc::ReadKey()));
  EXPECT_EQ(read, (std::vector<int>{'a', 0, 59, 0, 46, 'b', '\r'}));
}

TEST(KeyboardTest, KeyIsStillPressedBetweenTheZeroAndTheScanCode) {
  support::VirtualPc vpc;
  vpc.machine.keyboard.PushExtended(pc::ScanCode::Up);
  EXPECT_EQ(pc::ReadKey(), '\0');
  EXPECT_TRUE(pc::KeyPressed());
  EXPECT_EQ(pc::ReadKey(), 72);
  EXPECT_FALSE(pc::KeyPressed());
}

TEST(KeyboardTest, ClearDropsWaitingKeysAndAHalfReadExtendedKey) {
  support::VirtualPc vpc;
  vpc.machine.keyboard.PushExtended(pc::ScanCode::Down);
  vpc.machine.keyboard.PushKey('x');
  // This read leaves the scan code outstanding, so Clear has to drop that half as well as the
  // queued 'x'.
  EXPECT_EQ(pc::ReadKey(), '\0');
  vpc.machine.keyboard.Clear();
  EXPECT_FALSE(pc::KeyPressed());
}

TEST(KeyboardTest, ReadKeyWaitsGivingTimeSlicesUntilAKeyComes) {
  support::VirtualPc vpc;
  vpc.OnIdle([&] {
    if (vpc.IdleCalls() == 5) vpc.machine.keyboard.PushKey('y');
  });
  char key = 0;
  EXPECT_EQ(vpc.Run([&] { key = pc::ReadKey(); }), 0);
  EXPECT_EQ(key, 'y');
  EXPECT_EQ(vpc.IdleCalls(), 5u);
  EXPECT_EQ(vpc.machine.clock.NowMs(), 5u) << "each pass gives a millisecond";
}

TEST(KeyboardTest, ReadKeyThatWouldWaitForEverIsStoppedByTheIdleLimit) {
  support::VirtualPc vpc;
  vpc.SetIdleLimit(50);
  // Run reports the forced stop as 254, whereas a body that returns normally gives 0.
  EXPECT_EQ(vpc.Run([] { pc::ReadKey(); }), 254);
}

}  // namespace
