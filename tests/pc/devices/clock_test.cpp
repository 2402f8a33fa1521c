/*
 * Tests the machine's clock and what rests on it: the time of day, delays and the seeding of
 * random numbers. A fake clock stands still until a test or a delay moves it, so results can be
 * compared exactly. A real clock is held to ranges and to how its time of day moves against its
 * steady time.
 */
#include "pc/devices/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/classic/system.h"
#include "pc/machine.h"
#include "support/virtual_pc.h"

namespace pc {
// It stands in namespace pc so that GoogleTest finds it through the argument's type. Nothing is
// padded: one hundredth prints as ".1".
void PrintTo(const TimeOfDay& t, std::ostream* os) {
  *os << t.hour << ":" << t.minute << ":" << t.second << "." << t.hundredths;
}
}  // namespace pc

namespace {

TEST(FakeClockTest, StartsAtNoonAndMovesOnlyWhenTold) {
  pc::Clock clock(/*fake=*/true);
  EXPECT_EQ(clock.TimeOfDayNow(), (pc::TimeOfDay{12, 0, 0, 0}));
  EXPECT_EQ(clock.NowUs(), 0u);
  clock.AdvanceUs(999);
  EXPECT_EQ(clock.NowMs(), 0u);
  // 3723010 ms are 1 h, 2 min, 3 s and 10 ms, so noon becomes 13:02:03.01. The 999 µs from before
  // stay below a hundredth and do not show.
  clock.AdvanceMs(3723010);
  EXPECT_EQ(clock.TimeOfDayNow(), (pc::TimeOfDay{13, 2, 3, 1}));
}

TEST(FakeClockTest, TimeOfDayFollowsTheSetTimeAndWrapsAtMidnight) {
  struct Case {
    pc::TimeOfDay set;
    std::uint64_t advanceMs;
    pc::TimeOfDay expected;
  };
  const std::vector<Case> cases = {
      {{23, 59, 59, 50}, 600, {0, 0, 0, 10}},
      {{23, 59, 59, 99}, 10, {0, 0, 0, 0}},
      {{0, 0, 0, 0}, 24ull * 3600 * 1000 + 1500, {0, 0, 1, 50}},
      {{10, 30, 0, 0}, 0, {10, 30, 0, 0}},
  };
  for (const Case& c : cases) {
    pc::Clock clock(/*fake=*/true);
    clock.AdvanceMs(12345);  // setting the time later must not depend on what passed before
    clock.SetTimeOfDay(c.set);
    clock.AdvanceMs(c.advanceMs);
    EXPECT_EQ(clock.TimeOfDayNow(), c.expected);
    EXPECT_EQ(clock.NowMs(), 12345 + c.advanceMs) << "the steady clock goes on unchanged";
  }
}

TEST(RealClockTest, GivesATimeOfDayInRangeAndASteadyClock) {
  pc::Clock clock(/*fake=*/false);
  const pc::TimeOfDay t = clock.TimeOfDayNow();
  EXPECT_LT(t.hour, 24);
  EXPECT_LT(t.minute, 60);
  EXPECT_LT(t.second, 60);
  EXPECT_LT(t.hundredths, 100);
  const std::uint64_t first = clock.NowUs();
  clock.AdvanceMs(100000);  // a real clock is not moved by hand
  EXPECT_LT(clock.NowUs() - first, 100000000u);
  EXPECT_GE(clock.NowUs(), first);
}

// The time of day of a real clock is its start plus the steady time since: between two reads it
// moves exactly as far as the steady clock (to the hundredth), whatever the wall clock does.
TEST(RealClockTest, TimeOfDayMovesWithTheSteadyClock) {
  pc::Clock clock(/*fake=*/false);
  const auto dayHundredths = [](const pc::TimeOfDay& t) {
    return ((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
  };
  constexpr int kDayHundredths = 24 * 3600 * 100;
  // Time of day minus steady time, in hundredths, modulo one day. The plain difference can be
  // negative, down to almost one day, and % would keep the sign; the two days added prevent that.
  const auto offset = [&] {
    const std::uint64_t steady = clock.NowUs() / 10000;
    const int day = dayHundredths(clock.TimeOfDayNow());
    return static_cast<int>(
        (day - static_cast<std::int64_t>(steady % kDayHundredths) + 2 * kDayHundredths) %
        kDayHundredths);
  };
  const int first = offset();
  for (int i = 0; i < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const int now = offset();
    // The shorter way round the day: from 8639999 to 0 is 1, not 8639999. One hundredth is allowed
    // because the two times are read one after the other and each is cut to whole hundredths.
    const int drift = std::min((now - first + kDayHundredths) % kDayHundredths,
                               (first - now + kDayHundredths) % kDayHundredths);
    EXPECT_LE(drift, 1) << "read " << i;
  }
}

TEST(DelayTest, FakeDelayAdvancesTheClockAndServesTheMachineMeanwhile) {
  support::VirtualPc vpc;
  vpc.OnIdle([&] {
    // The delay makes one idle call for each millisecond, so the key arrives while it is still
    // running.
    if (vpc.machine.clock.NowMs() == 40) vpc.machine.keyboard.PushKey('k');
  });
  pc::Delay(250);
  EXPECT_EQ(vpc.machine.clock.NowMs(), 250u);
  EXPECT_EQ(vpc.IdleCalls(), 250u);
  EXPECT_EQ(pc::GetTime(), (pc::TimeOfDay{12, 0, 0, 25}));
  EXPECT_TRUE(pc::KeyPressed());
  pc::Delay(0);
  EXPECT_EQ(vpc.machine.clock.NowMs(), 250u);
}

TEST(RandomTest, SameSeedSameSequenceAndValuesBelowTheBound) {
  support::VirtualPc vpc;
  std::vector<std::uint16_t> first;
  pc::RandSeed(1234);
  for (int i = 0; i < 20; ++i) first.push_back(pc::Random(1000));
  pc::RandSeed(1234);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(pc::Random(1000), first[i]);

  std::set<std::uint16_t> seen;
  // The seed set above fixes these draws too, so this loop gives the same result on each run.
  for (int i = 0; i < 600; ++i) {
    const std::uint16_t r = pc::Random(6);
    ASSERT_LT(r, 6);
    seen.insert(r);
  }
  EXPECT_EQ(seen.size(), 6u) << "every value comes up";
  EXPECT_EQ(pc::Random(0), 0);
  EXPECT_EQ(pc::Random(1), 0);
  EXPECT_LT(pc::Random(65535), 65535);
}

TEST(RandomTest, RandomizeSeedsFromTheClock) {
  support::VirtualPc vpc;
  const auto sequence = [] {
    pc::Randomize();
    std::vector<std::uint16_t> s;
    for (int i = 0; i < 8; ++i) s.push_back(pc::Random(60000));
    return s;
  };
  const auto atNoon = sequence();
  EXPECT_EQ(sequence(), atNoon) << "the same time gives the same seed";
  // 10 ms are one hundredth, the smallest step a TimeOfDay can show.
  vpc.machine.clock.AdvanceMs(10);
  EXPECT_NE(sequence(), atNoon);
}

}  // namespace
