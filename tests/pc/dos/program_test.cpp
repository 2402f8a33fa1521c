#include "pc/dos/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/classic/ports.h"
#include "pc/classic/system.h"
#include "pc/host/descriptor_line.h"
#include "pc/host/host_line.h"
#include "pc/host/host_terminal.h"
#include "pc/host/memory_line.h"
#include "pc/machine.h"
#include "support/child_process.h"
#include "support/tmux_session.h"
#include "support/virtual_pc.h"

namespace {

bool ScreenContains(const pc::Console& console, const std::string& text) {
  for (int row = 1; row <= pc::kScreenRows; ++row) {
    if (console.RowText(row).find(text) != std::string::npos) return true;
  }
  return false;
}

struct EscapingException {
  const char* name;
  void (*flow)();
  int errorNumber;
};
void PrintTo(const EscapingException& c, std::ostream* os) { *os << c.name; }

class RunTimeErrorTest : public ::testing::TestWithParam<EscapingException> {
 protected:
  support::VirtualPc vpc;
};

TEST_P(RunTimeErrorTest, EscapingExceptionBecomesItsErrorNumberAndIsReported) {
  const EscapingException& c = GetParam();
  const int code = vpc.Run(c.flow);
  EXPECT_EQ(code, c.errorNumber);
  EXPECT_TRUE(
      ScreenContains(vpc.machine.console, "Runtime error " + std::to_string(c.errorNumber)));
}

INSTANTIATE_TEST_SUITE_P(
    Exceptions, RunTimeErrorTest,
    ::testing::Values(EscapingException{"OutOfMemory", [] { throw std::bad_alloc(); }, 203},
                      EscapingException{"OutOfRange", [] { (void)std::vector<int>().at(1); }, 201},
                      EscapingException{"RangeError", [] { throw std::range_error("r"); }, 201},
                      EscapingException{"LengthError", [] { throw std::length_error("l"); }, 201},
                      EscapingException{"OtherStdException", [] { throw std::runtime_error("x"); },
                                        204},
                      EscapingException{"NotAStdException", [] { throw 42; }, 204}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(RunProgramTest, TheFlowsCodeIsTheExitCodeAndAnEndWithoutErrorIsNotReported) {
  support::VirtualPc vpc;
  EXPECT_EQ(pc::RunProgram([] { return 7; }), 7);
  EXPECT_FALSE(ScreenContains(vpc.machine.console, "Runtime error"));
  EXPECT_EQ(vpc.Run([] { throw std::runtime_error("first"); }), 204);
  vpc.machine.console.ClrScr();
  EXPECT_EQ(vpc.Run([] {}), 0) << "each run starts without the error of the one before";
  EXPECT_FALSE(ScreenContains(vpc.machine.console, "Runtime error"));
}

TEST(CommandLineTest, ParamStrGivesArgumentsAndEmptyBeyondTheCount) {
  support::VirtualPc vpc;
  pc::SetCommandLine({"vostrel", "node1.cfg", "/L"});
  EXPECT_EQ(pc::ParamCount(), 2);
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "vostrel"}, {1, "node1.cfg"}, {2, "/L"}, {3, ""}, {-1, ""}};
  for (const auto& [i, expected] : cases) EXPECT_EQ(pc::ParamStr(i), expected) << i;
  pc::SetCommandLine({});
  EXPECT_EQ(pc::ParamCount(), 0);
  EXPECT_EQ(pc::ParamStr(0), "");
}

// Signals go to the whole test process: the handlers are put back to the default afterwards.
class SignalTest : public ::testing::Test {
 protected:
  void SetUp() override { pc::InstallSignalHandlers(); }
  void TearDown() override {
    for (int s :
         {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
      signal(s, SIG_DFL);
    }
  }
  support::VirtualPc vpc;
};

// A stop ends nothing by itself: the waits give up, and the program takes the stop where it
// looks for one, then returns from its main flow.
TEST_F(SignalTest, StopSignalsCutTheWaitsShortUntilTheProgramTakesThem) {
  // SIGHUP stops a run without any line: nobody would be left to end it.
  for (const auto& [s, name] : std::vector<std::pair<int, std::string>>{
           {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGQUIT, "SIGQUIT"}, {SIGHUP, "a hang-up"}}) {
    static int sent;
    sent = s;
    std::string taken;
    bool cutBeforeTheSignal = true;
    const int code = vpc.Run([&] {
      cutBeforeTheSignal = pc::WaitsCutShort();
      raise(sent);
      while (!pc::WaitsCutShort()) pc::ReleaseTimeSlice();
      EXPECT_TRUE(pc::TakeStopSignal(taken));
      EXPECT_TRUE(pc::WaitsCutShort()) << "the waits give up until the way out begins";
      pc::HoldStopSignals();
      EXPECT_FALSE(pc::WaitsCutShort()) << "the way out waits again";
    });
    EXPECT_EQ(code, 0) << name;
    EXPECT_FALSE(cutBeforeTheSignal) << name;
    EXPECT_EQ(taken, name);
    EXPECT_FALSE(pc::StopSignalPending()) << name;
  }
}

TEST_F(SignalTest, StopSignalEndsALongDelay) {
  vpc.OnIdle([] { raise(SIGTERM); });
  const std::uint64_t before = vpc.machine.clock.NowMs();
  EXPECT_EQ(vpc.Run([] { EXPECT_FALSE(pc::Delay(60000)); }), 0);
  EXPECT_LT(vpc.machine.clock.NowMs() - before, 10u);
}

TEST_F(SignalTest, StopSignalEndsALongDelayOnARealClock) {
  pc::Machine real(/*fakeClock=*/false);
  pc::SetCurrentMachine(&real);
  raise(SIGTERM);
  EXPECT_EQ(pc::RunProgram([] { return pc::Delay(60000) ? 1 : 0; }), 0);
  pc::SetCurrentMachine(&vpc.machine);
}

// The door noticed a stop of its own (the carrier, the time limit): the waits give up as well.
TEST_F(SignalTest, AStopOfTheProgramsOwnCutsTheWaitsShort) {
  EXPECT_EQ(vpc.Run([] {
    pc::CutWaitsShort();
    EXPECT_FALSE(pc::Delay(60000));
    std::string name;
    EXPECT_FALSE(pc::TakeStopSignal(name)) << "no signal came";
  }),
            0);
}

// Once the run is on its way out, a stop (socat sends one when the caller hangs up) lets the
// way out run to its end: the leave's pause, the closing lines, the shutdown.
TEST_F(SignalTest, StopOnTheWayOutLetsItRunToItsEnd) {
  const std::uint64_t before = vpc.machine.clock.NowMs();
  bool pauseRanWhole = false;
  EXPECT_EQ(vpc.Run([&] {
    pc::HoldStopSignals();
    raise(SIGTERM);
    pauseRanWhole = pc::Delay(2000);
    for (int i = 0; i < 100; ++i) pc::ReleaseTimeSlice();
    std::string name;
    EXPECT_FALSE(pc::TakeStopSignal(name)) << "a held stop is not taken";
  }),
            0);
  EXPECT_TRUE(pauseRanWhole);
  EXPECT_GE(vpc.machine.clock.NowMs() - before, 2000u) << "the pause ran to its end";
  EXPECT_FALSE(pc::StopSignalPending());
  // The next run is stopped again as usual.
  EXPECT_EQ(vpc.Run([] {
    raise(SIGTERM);
    EXPECT_FALSE(pc::Delay(60000));
  }),
            0);
}

// A way out that a line holds up for ever (a caller who no longer reads) is given up long
// after the stop: the prepared record is written, and from then on the waits give up.
TEST_F(SignalTest, WayOutStillRunningLongAfterAStopIsGivenUp) {
  support::TempDir dir;
  dir.Write("CHAT.DAT", "AAAABBBBCCCC");
  static pc::RecordFile file;
  ASSERT_EQ(pc::OpenRecordFile(file, (dir.path() / "CHAT.DAT").string(), 4), pc::kDosOk);
  static constexpr char kFree[] = "free";
  const std::uint64_t before = vpc.machine.clock.NowMs();
  const int code = vpc.Run([] {
    pc::SetCrashWrite(&file, 1, kFree);
    pc::HoldStopSignals();
    raise(SIGTERM);
    while (!pc::WaitsCutShort()) pc::ReleaseTimeSlice();
    EXPECT_FALSE(pc::Delay(60000)) << "the rest of the way out does not wait";
  });
  pc::CloseRecordFile(file);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dir.Read("CHAT.DAT"), "AAAAfreeCCCC");
  EXPECT_GE(vpc.machine.clock.NowMs() - before, pc::kStopGraceMs);
  EXPECT_LT(vpc.machine.clock.NowMs() - before, pc::kStopGraceMs + 1000);
}

// Lines on sockets, ptys or devices see their own hang-ups; a SIGHUP that is not about them
// leaves their callers on and the run going.
TEST_F(SignalTest, HangUpLeavesLinesOffTheControllingTerminalAlone) {
  pc::MemoryLine& com1 = vpc.AttachMemoryLine(1);
  pc::MemoryLine& com2 = vpc.AttachMemoryLine(2);
  bool stopped = true;
  const int code = vpc.Run([&] {
    raise(SIGHUP);
    for (int i = 0; i < 10; ++i) pc::ReleaseTimeSlice();
    stopped = pc::WaitsCutShort();
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(stopped) << "the run goes on";
  EXPECT_TRUE(com1.Carrier());
  EXPECT_TRUE(com2.Carrier());
}

// What a child process that holds a terminal as its controlling terminal saw of a hang-up.
enum HangUpResult : int {
  kAsExpected = 0,
  kRunStopped = 1,
  kWrongCarrier = 2,
  kConsoleStillThere = 4,
  kNoTerminal = 8,
};

// Runs body in a child of its own session whose controlling terminal is a new pty's slave; the
// child's exit status is what body returns.
int InSessionWithTerminal(int (*body)(int master, int slave)) {
  support::ChildProcess child([body] {
    int master = -1;
    int slave = -1;
    if (setsid() < 0 || openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 ||
        ioctl(slave, TIOCSCTTY, 0) != 0) {
      return static_cast<int>(kNoTerminal);
    }
    return body(master, slave);
  });
  return child.Finish().exitStatus;
}

// The sysop's terminal hangs up while the caller is on another line: the console is let go,
// the caller keeps the carrier and the run goes on.
TEST_F(SignalTest, HangUpOfTheSysopsTerminalLetsItGoAndServesTheCaller) {
  const int result = InSessionWithTerminal([](int master, int slave) {
    support::VirtualPc child;
    pc::MemoryLine& caller = child.AttachMemoryLine(1);
    child.machine.hostTerminal = std::make_unique<pc::HostTerminal>(slave, slave);
    pc::InstallSignalHandlers();
    close(master);  // the terminal hangs up: SIGHUP to this session's leader
    bool stopped = true;
    const int code = child.Run([&] {
      for (int i = 0; i < 10; ++i) pc::ReleaseTimeSlice();
      stopped = pc::WaitsCutShort();
    });
    int r = kAsExpected;
    if (code != 0 || stopped) r |= kRunStopped;
    if (!caller.Carrier()) r |= kWrongCarrier;
    if (!child.machine.hostTerminal->CheckHangUp()) r |= kConsoleStillThere;
    return r;
  });
  EXPECT_EQ(result, kAsExpected);
}

// A caller whose line is the controlling terminal (a BBS that hands its caller's terminal on)
// is gone with a SIGHUP; a caller on another line is not.
TEST_F(SignalTest, HangUpDropsTheCarrierOfALineOnTheControllingTerminal) {
  const int result = InSessionWithTerminal([](int, int slave) {
    support::VirtualPc child;
    child.machine.AttachLine(1, std::make_unique<pc::DescriptorLine>(slave, slave, false));
    pc::MemoryLine& other = child.AttachMemoryLine(2);
    pc::InstallSignalHandlers();
    raise(SIGHUP);
    bool stopped = true;
    const int code = child.Run([&] {
      for (int i = 0; i < 10; ++i) pc::ReleaseTimeSlice();
      stopped = pc::WaitsCutShort();
    });
    int r = kAsExpected;
    if (code != 0 || stopped) r |= kRunStopped;
    if (child.machine.Line(1)->Carrier() || !other.Carrier()) r |= kWrongCarrier;
    return r;
  });
  EXPECT_EQ(result, kAsExpected);
}

// A stop or a hang-up while a tcp-listen line waits for its caller ends the wait.
TEST_F(SignalTest, StopSignalEndsTheWaitForACaller) {
  for (int s : {SIGTERM, SIGHUP}) {
    const std::string setting = "tcp-listen:127.0.0.1:" + std::to_string(support::FreeTcpPort());
    std::atomic<bool> waiting = true;
    const pthread_t waiter = pthread_self();
    // Sent again and again, so that one comes while the wait has begun.
    std::thread signaller([&] {
      while (waiting) {
        pthread_kill(waiter, s);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::string error;
    const std::unique_ptr<pc::HostLine> line = pc::OpenHostLine(setting, error);
    waiting = false;
    signaller.join();
    EXPECT_EQ(line, nullptr) << s;
    EXPECT_NE(error.find("stopped while waiting for a caller"), std::string::npos) << error;
    EXPECT_TRUE(pc::StopSignalPending()) << s;
    // The signal still ends the run that follows.
    EXPECT_EQ(vpc.Run([] { EXPECT_FALSE(pc::Delay(60000)); }), 0) << s;
    EXPECT_FALSE(pc::StopSignalPending()) << s;
  }
}

// A crash frees the own record with the prepared write, puts the sysop's terminal back as it
// was found (raw mode off, cursor shown) and ends with exit code 0.
TEST(FatalSignalTest, CrashFreesTheRecordRestoresTheTerminalAndEndsWithZero) {
  struct Case {
    int signal;
    bool armed;  // a record is prepared (between join and leave)
  };
  const std::vector<Case> cases = {{SIGSEGV, true}, {SIGBUS, true},  {SIGFPE, true},
                                   {SIGILL, true},  {SIGABRT, true}, {SIGSEGV, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + (c.armed ? " armed" : " cleared"));
    support::TempDir dir;
    dir.Write("CHAT.DAT", "AAAABBBBCCCC");
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios cooked{};
    ASSERT_EQ(tcgetattr(slave, &cooked), 0);
    ASSERT_NE(cooked.c_lflag & ECHO, 0u);
    support::ChildProcess child([&] {
      support::VirtualPc vpc;
      pc::RecordFile file;
      if (pc::OpenRecordFile(file, (dir.path() / "CHAT.DAT").string(), 4) != pc::kDosOk) return 9;
      static constexpr char kFree[] = "free";
      pc::SetCrashWrite(&file, 2, kFree);
      if (!c.armed) pc::ClearCrashWrite();
      pc::SaveHostTerminalModes(slave, slave);
      termios raw = cooked;
      cfmakeraw(&raw);
      tcsetattr(slave, TCSANOW, &raw);
      pc::InstallSignalHandlers();
      raise(c.signal);
      return 8;
    });
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Finish().exitStatus, 0) << "the crash ends with exit code 0";
    EXPECT_EQ(dir.Read("CHAT.DAT"), c.armed ? "AAAABBBBfree" : "AAAABBBBCCCC");
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u);
    EXPECT_NE(after.c_lflag & ICANON, 0u);
    char shown[64] = {};
    fcntl(master, F_SETFL, O_NONBLOCK);  // what the handler wrote is there already
    const ssize_t n = read(master, shown, sizeof shown - 1);
    EXPECT_NE(std::string(shown, n > 0 ? static_cast<std::size_t>(n) : 0).find("\x1b[?25h"),
              std::string::npos)
        << "the cursor is shown again";
    close(master);
    close(slave);
  }
}

}  // namespace
