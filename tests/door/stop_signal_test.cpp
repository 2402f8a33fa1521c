// A stop signal that the session takes: with the caller's carrier up it is the signal; with the
// carrier gone just before it (socat hangs up the line, then sends SIGTERM) it is the lost
// carrier, in the log as on the local screen.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "../terminal/door_fixture.h"
#include "pc/classic/log.h"
#include "pc/dos/program.h"

namespace {

struct SignalCase {
  const char* name;
  bool carrier;
  door::StopReason reason;
  std::string logged;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class StopSignalTest : public door_test::DoorFixture,
                       public ::testing::WithParamInterface<SignalCase> {
 protected:
  void TearDown() override {
    for (int s :
         {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
      signal(s, SIG_DFL);
    }
    unsetenv("VOSTREL_LOG");
  }
  support::TempDir logDir;
};

TEST_P(StopSignalTest, TheSignalOrTheCarrierLostJustBeforeIt) {
  const SignalCase& c = GetParam();
  const std::string logPath = logDir.str() + "/vostrel.log";
  setenv("VOSTREL_LOG", logPath.c_str(), 1);
  pc::InstallSignalHandlers();
  vm.machine.eventLog.enabled = true;
  std::optional<door::Stop> stop;
  ASSERT_EQ(Run([&] {
              PrepareRunningDoor(/*localMode=*/false);
              line.carrier = c.carrier;
              raise(SIGTERM);
              stop = session.PendingStop();
              pc::LogRunEnd(0);
            }),
            0);
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->reason, c.reason);
  const std::string log = logDir.Read("vostrel.log");
  EXPECT_NE(log.find(": end: " + c.logged + " (exit code 0)"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    CarrierUpOrGone, StopSignalTest,
    ::testing::Values(SignalCase{"CallerOn", true, door::StopReason::Signal, "Stopped by SIGTERM"},
                      SignalCase{"CallerHungUpJustBefore", false, door::StopReason::CarrierLost,
                                 "Carrier Dropped, returning to BBS."}),
    [](const ::testing::TestParamInfo<SignalCase>& param) {
      return std::string(param.param.name);
    });

}  // namespace
