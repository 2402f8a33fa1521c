// The speaker: every tone and console bell is logged, and the host terminal rings at most once a
// second however many the program sounds.

#include "pc/devices/speaker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "pc/classic/crt.h"
#include "pc/host/host_terminal.h"
#include "pc/machine.h"
#include "support/virtual_pc.h"

namespace {

class HostBellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2] = {-1, -1};
    ASSERT_EQ(pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0);
    readFd_ = fds[0];
    writeFd_ = fds[1];
    vpc.machine.hostTerminal = std::make_unique<pc::HostTerminal>(-1, writeFd_);
    Drain();  // the terminal's set-up
  }
  void TearDown() override {
    vpc.machine.hostTerminal.reset();
    close(readFd_);
    close(writeFd_);
  }
  // The bells the host terminal got since the last call.
  int HostBells() {
    const std::string bytes = Drain();
    return static_cast<int>(std::count(bytes.begin(), bytes.end(), '\a'));
  }
  std::string Drain() {
    std::string bytes;
    char buffer[256];
    ssize_t n = 0;
    while ((n = read(readFd_, buffer, sizeof buffer)) > 0) bytes.append(buffer, n);
    return bytes;
  }
  int LoggedBeeps() const {
    const std::vector<pc::Tone>& log = vpc.machine.speaker.Log();
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [](const pc::Tone& t) { return t.hz == 800; }));
  }

  support::VirtualPc vpc;
  int readFd_ = -1;
  int writeFd_ = -1;
};

TEST_F(HostBellTest, HostTerminalRingsAtMostOnceASecond) {
  struct Step {
    std::uint64_t atMs;  // machine time of the bells, from the start
    int bells;           // BEL characters the program writes then
    int rung;            // bells the host terminal gets
  };
  const std::vector<Step> steps = {
      {0, 4, 1},     // a burst rings once
      {10, 1, 0},    // within the second: silent
      {999, 2, 0},   // still within it
      {1000, 1, 1},  // a second after the last ring
      {1500, 3, 0},  //
      {5000, 2, 1},  // after a quiet spell, once again
  };
  const std::uint64_t start = vpc.machine.clock.NowMs();
  int written = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.atMs);
    vpc.machine.clock.AdvanceMs(start + step.atMs - vpc.machine.clock.NowMs());
    for (int i = 0; i < step.bells; ++i) vpc.machine.console.Write("\a");
    written += step.bells;
    EXPECT_EQ(HostBells(), step.rung);
    EXPECT_EQ(LoggedBeeps(), written) << "every bell is in the log";
  }
}

// A tone that starts rings the host bell too, within the same limit as the console's bells.
TEST_F(HostBellTest, TonesShareTheLimit) {
  vpc.machine.console.Write("\a");
  EXPECT_EQ(HostBells(), 1);
  pc::Sound(440);
  pc::NoSound();
  pc::Sound(880);
  EXPECT_EQ(HostBells(), 0);
  pc::NoSound();
  vpc.machine.clock.AdvanceMs(1000);
  pc::Sound(440);
  EXPECT_EQ(HostBells(), 1);
  EXPECT_EQ(vpc.machine.speaker.Log().size(), 7u) << "each start and stop is logged";
}

TEST_F(HostBellTest, SilencedSpeakerRingsNothing) {
  vpc.machine.speaker.hostBell = false;
  vpc.machine.console.Write("\a");
  pc::Sound(440);
  EXPECT_EQ(HostBells(), 0);
  EXPECT_EQ(LoggedBeeps(), 1);
}

}  // namespace
