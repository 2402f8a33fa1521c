#include "pc/dos/program.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "pc/host/memory_line.h"
#include "pc/interrupts.h"
#include "pc/machine.h"
#include "support/virtual_pc.h"

namespace {

// What the exit procedures of a test did, in order.
struct ChainTrace {
  std::vector<std::string> calls;
  std::vector<int> codesSeen;
  pc::ExitProcedure savedA = nullptr;
  pc::ExitProcedure savedB = nullptr;
  pc::ExitProcedure savedC = nullptr;
  int haltInB = -1;  // B halts with this code when not -1
  bool bThrows = false;
};
ChainTrace trace;

void ExitA() {
  trace.calls.push_back("A");
  trace.codesSeen.push_back(pc::exitCode);
  pc::exitProc = trace.savedA;
}

void ExitB() {
  trace.calls.push_back("B");
  trace.codesSeen.push_back(pc::exitCode);
  pc::exitProc = trace.savedB;
  if (trace.bThrows) throw std::bad_alloc();
  if (trace.haltInB >= 0) pc::Halt(trace.haltInB);
  trace.calls.push_back("B after halt");
}

void ExitC() {
  trace.calls.push_back("C");
  trace.codesSeen.push_back(pc::exitCode);
  pc::exitProc = trace.savedC;
}

// Installs A, then B, then C, each saving the head it found, as the program's units do.
void InstallChain() {
  trace.savedA = pc::exitProc;
  pc::exitProc = ExitA;
  trace.savedB = pc::exitProc;
  pc::exitProc = ExitB;
  trace.savedC = pc::exitProc;
  pc::exitProc = ExitC;
}

bool ScreenContains(const pc::Console& console, const std::string& text) {
  for (int row = 1; row <= pc::kScreenRows; ++row) {
    if (console.RowText(row).find(text) != std::string::npos) return true;
  }
  return false;
}

class ExitChainTest : public ::testing::Test {
 protected:
  void SetUp() override { trace = {}; }
  support::VirtualPc vpc;
};

TEST_F(ExitChainTest, RunsProceduresLastInstalledFirstAndEndsWithTheHaltCode) {
  const int code = vpc.Run([] {
    InstallChain();
    pc::Halt(3);
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"C", "B", "B after halt", "A"}));
  EXPECT_EQ(trace.codesSeen, (std::vector<int>{3, 3, 3}));
  EXPECT_EQ(pc::exitProc, nullptr);
}

TEST_F(ExitChainTest, FlowThatReturnsRunsTheChainWithCodeZero) {
  const int code = vpc.Run([] { InstallChain(); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"C", "B", "B after halt", "A"}));
}

TEST_F(ExitChainTest, HaltInsideAProcedureSetsTheCodeAndGoesOnWithTheChain) {
  trace.haltInB = 9;
  const int code = vpc.Run([] {
    InstallChain();
    pc::Halt(2);
  });
  EXPECT_EQ(code, 9);
  // B's own code after Halt does not run; A still does and sees the new code.
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_EQ(trace.codesSeen, (std::vector<int>{2, 2, 9}));
}

TEST_F(ExitChainTest, ProcedureThatDoesNotReinstallThePreviousEndsTheChain) {
  const int code = vpc.Run([] {
    InstallChain();
    trace.savedC = nullptr;  // C forgets what it found
    pc::Halt(1);
  });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"C"}));
}

TEST_F(ExitChainTest, ProcedureThatReinstallsItselfRunsOnlyOnce) {
  // Each procedure is taken off before it runs: putting itself back as "the previous" would
  // loop for ever if the chain did not take it off first. Here C saves itself as previous.
  const int code = vpc.Run([] {
    InstallChain();
    trace.savedC = ExitA;  // C hands on to A directly, skipping B
    pc::Halt(4);
  });
  EXPECT_EQ(code, 4);
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"C", "A"}));
}

struct EscapingException {
  const char* name;
  void (*flow)();
  int errorNumber;
};

class RunTimeErrorTest : public ::testing::TestWithParam<EscapingException> {
 protected:
  void SetUp() override { trace = {}; }
  support::VirtualPc vpc;
};

TEST_P(RunTimeErrorTest, EscapingExceptionBecomesItsErrorNumberAndIsReported) {
  const EscapingException& c = GetParam();
  static void (*flow)() = nullptr;
  flow = c.flow;
  const int code = vpc.Run([] {
    InstallChain();
    flow();
  });
  EXPECT_EQ(code, c.errorNumber);
  // The chain ran with the error number already in exitCode.
  EXPECT_EQ(trace.codesSeen, (std::vector<int>{c.errorNumber, c.errorNumber, c.errorNumber}));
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
                      EscapingException{"NotAStdException", [] { throw 42; }, 204},
                      EscapingException{"RunErrorCalled", [] { pc::RunError(215); }, 215}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExitChainTest, RunTimeErrorAnsweredByHaltInAProcedureIsNotReported) {
  trace.haltInB = 0;
  const int code = vpc.Run([] {
    InstallChain();
    throw std::runtime_error("boom");
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(trace.codesSeen, (std::vector<int>{204, 204, 0}));
  EXPECT_FALSE(ScreenContains(vpc.machine.console, "Runtime error"));
}

TEST_F(ExitChainTest, HaltWithoutErrorIsNotReported) {
  EXPECT_EQ(vpc.Run([] { pc::Halt(7); }), 7);
  EXPECT_FALSE(ScreenContains(vpc.machine.console, "Runtime error"));
}

TEST_F(ExitChainTest, ExceptionInsideAProcedureIsARunTimeErrorAndTheChainGoesOn) {
  trace.bThrows = true;
  const int code = vpc.Run([] {
    InstallChain();
    pc::Halt(0);
  });
  EXPECT_EQ(code, 203);
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"C", "B", "A"}));
  EXPECT_TRUE(ScreenContains(vpc.machine.console, "Runtime error 203"));
}

TEST_F(ExitChainTest, ChainRunsWithInterruptsOnAfterAnErrorInACriticalSection) {
  static bool enabledInChain;
  enabledInChain = false;
  const int code = vpc.Run([] {
    pc::exitProc = [] { enabledInChain = pc::InterruptsEnabled(); };
    pc::DisableInterrupts();
    throw std::bad_alloc();
  });
  EXPECT_EQ(code, 203);
  EXPECT_TRUE(enabledInChain) << "a port shutdown in the chain needs its interrupts";
}

TEST_F(ExitChainTest, EachRunStartsWithCodeZeroAndNoPendingError) {
  EXPECT_EQ(vpc.Run([] { throw std::runtime_error("first"); }), 204);
  vpc.machine.console.ClrScr();
  EXPECT_EQ(vpc.Run([] { pc::exitProc = nullptr; }), 0);
  EXPECT_FALSE(ScreenContains(vpc.machine.console, "Runtime error"));
}

TEST(CommandLineTest, ParamStrGivesArgumentsAndEmptyBeyondTheCount) {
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
class SignalTest : public ExitChainTest {
 protected:
  void SetUp() override {
    ExitChainTest::SetUp();
    pc::InstallSignalHandlers();
  }
  void TearDown() override {
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
      signal(s, SIG_DFL);
    }
  }
};

TEST_F(SignalTest, StopSignalsEndTheRunAtTheNextTimeSliceLikeCtrlBreak) {
  for (int s : {SIGTERM, SIGINT}) {
    trace = {};
    static int sent;
    sent = s;
    const int code = vpc.Run([] {
      InstallChain();
      raise(sent);
      trace.calls.push_back("flow");  // the signal itself ends nothing
      for (;;) pc::ReleaseTimeSlice();
    });
    EXPECT_EQ(code, 255) << s;
    EXPECT_EQ(trace.calls, (std::vector<std::string>{"flow", "C", "B", "B after halt", "A"}));
  }
}

TEST_F(SignalTest, StopSignalEndsALongDelay) {
  vpc.OnIdle([] { raise(SIGTERM); });
  const std::uint64_t before = vpc.machine.clock.NowMs();
  EXPECT_EQ(vpc.Run([] { pc::Delay(60000); }), 255);
  EXPECT_LT(vpc.machine.clock.NowMs() - before, 10u);
}

TEST_F(SignalTest, StopSignalEndsALongDelayOnARealClock) {
  pc::Machine real(/*fakeClock=*/false);
  pc::SetCurrentMachine(&real);
  raise(SIGTERM);
  EXPECT_EQ(pc::RunFlow([] { pc::Delay(60000); }), 255);
  pc::SetCurrentMachine(&vpc.machine);
}

TEST_F(SignalTest, SecondStopDuringTheChainCutsTheRunningProcedureShort) {
  trace.haltInB = -1;
  const int code = vpc.Run([] {
    trace.savedA = pc::exitProc;
    pc::exitProc = ExitA;
    trace.savedB = pc::exitProc;
    pc::exitProc = [] {
      pc::exitProc = trace.savedB;
      raise(SIGTERM);
      for (;;) pc::ReleaseTimeSlice();  // an exit procedure that would wait for ever
    };
    pc::Halt(0);
  });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"A"}));
}

TEST_F(SignalTest, StopWaitsUntilInterruptsAreOnAgain) {
  const int code = vpc.Run([] {
    pc::DisableInterrupts();
    raise(SIGTERM);
    pc::In8(0x3FD);  // interrupt points inside the critical section
    pc::WaitForInterrupt();
    pc::ReleaseTimeSlice();
    trace.calls.push_back("section done");
    pc::EnableInterrupts();
    trace.calls.push_back("after enable");
  });
  EXPECT_EQ(code, 255);
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"section done"}));
}

TEST_F(SignalTest, HangUpDropsTheCarrierOfEveryLine) {
  pc::MemoryLine& com1 = vpc.AttachMemoryLine(1);
  pc::MemoryLine& com2 = vpc.AttachMemoryLine(2);
  raise(SIGHUP);
  EXPECT_TRUE(com1.Carrier());
  const int code = vpc.Run([] { pc::ReleaseTimeSlice(); });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(com1.Carrier());
  EXPECT_FALSE(com2.Carrier());
}

// A local run has no line: a hang-up means the sysop's terminal went away, and the run must
// not go on for ever without anyone to end it.
TEST_F(SignalTest, HangUpWithoutAnyLineStopsTheRun) {
  const int code = vpc.Run([] {
    raise(SIGHUP);
    for (;;) pc::ReleaseTimeSlice();
  });
  EXPECT_EQ(code, 255);
}

// A crash must not leave the sysop's terminal in raw mode: the modes saved before the host
// terminal took it are put back by the fatal-signal handler.
TEST(FatalSignalTest, CrashPutsTheTerminalModesBack) {
  for (int fatal : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE}) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios cooked{};
    ASSERT_EQ(tcgetattr(slave, &cooked), 0);
    ASSERT_NE(cooked.c_lflag & ECHO, 0u);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      pc::SaveHostTerminalModes(slave, slave);
      termios raw = cooked;
      cfmakeraw(&raw);
      tcsetattr(slave, TCSANOW, &raw);
      pc::InstallSignalHandlers();
      raise(fatal);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == fatal) << "dies of " << fatal;
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_NE(after.c_lflag & ECHO, 0u) << fatal;
    EXPECT_NE(after.c_lflag & ICANON, 0u) << fatal;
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
