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
#include "pc/host/descriptor_line.h"
#include "pc/host/host_line.h"
#include "pc/host/host_terminal.h"
#include "pc/host/memory_line.h"
#include "pc/machine.h"
#include "support/tmux_session.h"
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
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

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
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
      signal(s, SIG_DFL);
    }
  }
};

TEST_F(SignalTest, StopSignalsEndTheRunThroughTheChainWithCodeZero) {
  // SIGHUP stops a run without any line: nobody would be left to end it.
  for (int s : {SIGTERM, SIGINT, SIGHUP}) {
    trace = {};
    static int sent;
    sent = s;
    const int code = vpc.Run([] {
      InstallChain();
      raise(sent);
      trace.calls.push_back("flow");  // the signal itself ends nothing
      for (;;) pc::ReleaseTimeSlice();
    });
    EXPECT_EQ(code, 0) << s;
    EXPECT_EQ(trace.calls, (std::vector<std::string>{"flow", "C", "B", "B after halt", "A"})) << s;
    EXPECT_FALSE(pc::StopSignalPending()) << s;
  }
}

TEST_F(SignalTest, StopSignalEndsALongDelay) {
  vpc.OnIdle([] { raise(SIGTERM); });
  const std::uint64_t before = vpc.machine.clock.NowMs();
  EXPECT_EQ(vpc.Run([] { pc::Delay(60000); }), 0);
  EXPECT_LT(vpc.machine.clock.NowMs() - before, 10u);
}

TEST_F(SignalTest, StopSignalEndsALongDelayOnARealClock) {
  pc::Machine real(/*fakeClock=*/false);
  pc::SetCurrentMachine(&real);
  raise(SIGTERM);
  EXPECT_EQ(pc::RunFlow([] { pc::Delay(60000); }), 0);
  pc::SetCurrentMachine(&vpc.machine);
}

// Once the run is on its way out, a stop (socat sends one when the caller hangs up) lets the
// way out run to its end: the leave's pause, the closing lines, the shutdown.
TEST_F(SignalTest, StopOnTheWayOutLetsItRunToItsEnd) {
  struct Case {
    const char* name;
    void (*flow)();
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {"inside the exit chain",
       [] {
         trace.savedA = pc::exitProc;
         pc::exitProc = ExitA;
         trace.savedB = pc::exitProc;
         pc::exitProc = [] {
           pc::exitProc = trace.savedB;
           raise(SIGTERM);
           pc::Delay(2000);
           trace.calls.push_back("leave done");
         };
         pc::Halt(6);
       },
       {"leave done", "A"}},
      {"in the flow after HoldStopSignals",
       [] {
         trace.savedA = pc::exitProc;
         pc::exitProc = ExitA;
         pc::HoldStopSignals();
         raise(SIGTERM);
         pc::Delay(2000);
         trace.calls.push_back("leave done");
         for (int i = 0; i < 100; ++i) pc::ReleaseTimeSlice();
         trace.calls.push_back("closing lines done");
         pc::Halt(6);
       },
       {"leave done", "closing lines done", "A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace = {};
    const std::uint64_t before = vpc.machine.clock.NowMs();
    EXPECT_EQ(vpc.Run(c.flow), 6);
    EXPECT_EQ(trace.calls, c.calls);
    EXPECT_GE(vpc.machine.clock.NowMs() - before, 2000u) << "the pause ran to its end";
    EXPECT_FALSE(pc::StopSignalPending());
  }
  // The next run is stopped again as usual.
  EXPECT_EQ(vpc.Run([] {
    raise(SIGTERM);
    for (;;) pc::ReleaseTimeSlice();
  }),
            0);
}

// A way out that a line holds up for ever (a caller who no longer reads) is given up long
// after the stop: the prepared record is written, the rest of the chain is skipped, code 0.
TEST_F(SignalTest, WayOutStillRunningLongAfterAStopIsGivenUp) {
  struct Case {
    const char* name;
    void (*flow)();
  };
  const std::vector<Case> cases = {
      {"inside the exit chain",
       [] {
         trace.savedA = pc::exitProc;
         pc::exitProc = ExitA;
         trace.savedB = pc::exitProc;
         pc::exitProc = [] {
           pc::exitProc = trace.savedB;
           raise(SIGTERM);
           for (;;) pc::ReleaseTimeSlice();
         };
         pc::Halt(6);
       }},
      {"in the flow after HoldStopSignals",
       [] {
         trace.savedA = pc::exitProc;
         pc::exitProc = ExitA;
         pc::HoldStopSignals();
         raise(SIGTERM);
         for (;;) pc::ReleaseTimeSlice();
       }},
  };
  support::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trace = {};
    dir.Write("CHAT.DAT", "AAAABBBBCCCC");
    static pc::RecordFile file;
    ASSERT_EQ(pc::OpenRecordFile(file, (dir.path() / "CHAT.DAT").string(), 4), pc::kDosOk);
    static constexpr char kFree[] = "free";
    static void (*flow)() = nullptr;
    flow = c.flow;
    const std::uint64_t before = vpc.machine.clock.NowMs();
    const int code = vpc.Run([] {
      pc::SetCrashWrite(&file, 1, kFree);
      flow();
    });
    pc::CloseRecordFile(file);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(trace.calls.empty()) << "the rest of the chain is skipped";
    EXPECT_EQ(dir.Read("CHAT.DAT"), "AAAAfreeCCCC");
    EXPECT_GE(vpc.machine.clock.NowMs() - before, pc::kStopGraceMs);
  }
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
  EXPECT_EQ(code, 0);
  EXPECT_EQ(trace.calls, (std::vector<std::string>{"section done"}));
}

// Lines on sockets, ptys or devices see their own hang-ups; a SIGHUP that is not about them
// leaves their callers on and the run going.
TEST_F(SignalTest, HangUpLeavesLinesOffTheControllingTerminalAlone) {
  pc::MemoryLine& com1 = vpc.AttachMemoryLine(1);
  pc::MemoryLine& com2 = vpc.AttachMemoryLine(2);
  const int code = vpc.Run([] {
    raise(SIGHUP);
    for (int i = 0; i < 10; ++i) pc::ReleaseTimeSlice();
    pc::Halt(3);
  });
  EXPECT_EQ(code, 3);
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
  const pid_t child = fork();
  if (child == 0) {
    int master = -1;
    int slave = -1;
    if (setsid() < 0 || openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 ||
        ioctl(slave, TIOCSCTTY, 0) != 0) {
      _exit(kNoTerminal);
    }
    _exit(body(master, slave));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    const int code = child.Run([] {
      for (int i = 0; i < 10; ++i) pc::ReleaseTimeSlice();
      pc::Halt(3);
    });
    int r = kAsExpected;
    if (code != 3) r |= kRunStopped;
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
    const int code = child.Run([] {
      for (int i = 0; i < 10; ++i) pc::ReleaseTimeSlice();
      pc::Halt(3);
    });
    int r = kAsExpected;
    if (code != 3) r |= kRunStopped;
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
    EXPECT_EQ(vpc.Run([] { pc::Delay(60000); }), 0) << s;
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
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      support::VirtualPc vpc;
      pc::RecordFile file;
      if (pc::OpenRecordFile(file, (dir.path() / "CHAT.DAT").string(), 4) != pc::kDosOk) _exit(9);
      static constexpr char kFree[] = "free";
      pc::SetCrashWrite(&file, 2, kFree);
      if (!c.armed) pc::ClearCrashWrite();
      pc::SaveHostTerminalModes(slave, slave);
      termios raw = cooked;
      cfmakeraw(&raw);
      tcsetattr(slave, TCSANOW, &raw);
      pc::InstallSignalHandlers();
      raise(c.signal);
      _exit(8);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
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
