/*
 * Exercises the virtual PC from the outside, through the classic calls and port numbers a DOS
 * program would use, and then looks into the machine to see what they did. A support::VirtualPc
 * makes its own machine the current one, which is how free calls such as pc::In8, pc::Delay and
 * pc::SetVector find it without being handed it. In the interrupt tests a byte typed on the memory
 * line passes through COM1's UART and the interrupt controller to a handler, which records it in a
 * global that SetUp resets. The last tests build machines from environment variables instead, so
 * they share the process environment and clear it around themselves.
 */
#include "pc/machine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pc/bios/fossil.h"
#include "pc/bios/fossil_functions.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/classic/ports.h"
#include "pc/classic/system.h"
#include "pc/devices/speaker.h"
#include "pc/dos/program.h"
#include "pc/host/memory_line.h"
#include "pc/registers.h"
#include "support/virtual_pc.h"

namespace {

constexpr std::uint16_t kCom1 = 0x3F8;
// COM1 interrupts on IRQ 4, and the PC's first controller maps IRQ 0 to 7 onto vectors 08h to 0Fh,
// so 8 + 4 gives 0Ch. The same line is bit 4, or 10h, in the controller's mask and in-service
// registers below.
constexpr std::uint8_t kCom1Vector = 0x0C;

TEST(CurrentMachineTest, TheMachineMadeCurrentServesUntilItGoes) {
  // Whatever was current is set aside here and put back by the last line, so the test neither
  // depends on it nor loses it.
  pc::Machine* const before = pc::SetCurrentMachine(nullptr);
  {
    support::VirtualPc vpc;
    EXPECT_EQ(&pc::CurrentMachine(), &vpc.machine);
    {
      support::VirtualPc inner;
      EXPECT_EQ(&pc::CurrentMachine(), &inner.machine);
    }
    EXPECT_EQ(&pc::CurrentMachine(), &vpc.machine) << "the one before is current again";
  }
  // SetCurrentMachine returns the machine it replaces, so a null result shows that the outer
  // VirtualPc left nothing current when it went.
  EXPECT_EQ(pc::SetCurrentMachine(nullptr), nullptr);
  {
    // Made current by hand and destroyed at the end of the block while still current; a pointer
    // left behind would dangle.
    auto machine = std::make_unique<pc::Machine>(/*fakeClock=*/true);
    pc::SetCurrentMachine(machine.get());
  }
  EXPECT_EQ(pc::SetCurrentMachine(before), nullptr) << "a machine that goes away is not current";
}

// Without a machine there is nothing to fall back on: the first call that needs one stops the
// process with a line that names the fault.
TEST(CurrentMachineDeathTest, UsingThePcWithoutAMachineIsAFault) {
  // In this style the child starts the test binary anew instead of going on from a bare fork,
  // which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs inside the death test's child, so clearing the current machine there does not touch the
  // parent's. The calls passed in capture nothing, which lets them convert to a plain function
  // pointer.
  const auto withoutMachine = [](void (*call)()) {
    std::signal(SIGABRT, SIG_DFL);  // a fatal-signal handler of an earlier test would exit 0
    pc::SetCurrentMachine(nullptr);
    call();
  };
  constexpr const char* kFault = "no machine is current";
  EXPECT_DEATH(withoutMachine([] { pc::CurrentMachine(); }), kFault);
  EXPECT_DEATH(withoutMachine([] { pc::GotoXY(1, 1); }), kFault);
  EXPECT_DEATH(withoutMachine([] { pc::ReleaseTimeSlice(); }), kFault);
  EXPECT_DEATH(withoutMachine([] {
                 pc::RecordFile file;
                 pc::OpenRecordFile(file, "CHAT.DAT", 194);
               }),
               kFault);
}

// The first NoSound finds silence and logs nothing. The tones then start at 0 and 100 ms, the
// NoSound at 200 ms logs the one entry of 0 Hz, and the second NoSound and Sound(0) add nothing,
// since the speaker is already off.
TEST(SpeakerTest, TonesAreLoggedWithTheClockAndOffOnlyWhenSounding) {
  support::VirtualPc vpc;
  pc::NoSound();
  pc::Sound(3000);
  pc::Delay(100);
  pc::Sound(1500);
  pc::Delay(100);
  pc::NoSound();
  pc::NoSound();
  pc::Sound(0);
  const std::vector<std::pair<int, int>> expected = {{3000, 0}, {1500, 100}, {0, 200}};
  std::vector<std::pair<int, int>> log;
  for (const pc::Tone& t : vpc.machine.speaker.Log()) {
    log.emplace_back(t.hz, static_cast<int>(t.atMs));
  }
  EXPECT_EQ(log, expected);
  EXPECT_FALSE(vpc.machine.speaker.Sounding());
}

// The letter makes no sound; the bell alone leaves two entries, the tone at the 7 ms the clock was
// moved to and the 0 Hz that ends it.
TEST(SpeakerTest, ConsoleBellIsAShortTone) {
  support::VirtualPc vpc;
  vpc.machine.clock.AdvanceMs(7);
  vpc.machine.console.Write("a\a");
  ASSERT_EQ(vpc.machine.speaker.Log().size(), 2u);
  EXPECT_EQ(vpc.machine.speaker.Log()[0].hz, 800);
  EXPECT_EQ(vpc.machine.speaker.Log()[0].atMs, 7u);
  EXPECT_EQ(vpc.machine.speaker.Log()[1].hz, 0);
}

TEST(PortSpaceTest, UnusedPortsReadAllOnesAndIgnoreWrites) {
  support::VirtualPc vpc;
  for (const std::uint16_t port :
       {std::uint16_t{0x000}, std::uint16_t{0x060}, std::uint16_t{0x2F7}, std::uint16_t{0x300},
        std::uint16_t{0x3F0}, std::uint16_t{0xFFFF}}) {
    pc::Out8(port, 0x12);
    EXPECT_EQ(pc::In8(port), 0xFF) << port;
  }
  pc::Out8(0x21, 0xA5);
  EXPECT_EQ(pc::In8(0x21), 0xA5) << "the controller's mask register";
  pc::Out8(kCom1 + 7, 0x5A);
  EXPECT_EQ(pc::In8(kCom1 + 7), 0x5A) << "COM1's scratch register";
  // Nothing was written to COM4, so reading 5Ah here would mean that two ports share one register.
  EXPECT_NE(pc::In8(0x2E8 + 7), 0x5A) << "COM4 is another UART";
}

// Handlers compare by value and an empty one converts to false, which is how a vector that was not
// set shows itself. The neighbouring vector is read to see that setting one leaves the next alone.
TEST(VectorTest, VectorsAndTheInterruptFlagAreKept) {
  support::VirtualPc vpc;
  const pc::InterruptHandler handler{[](void*) {}};
  EXPECT_FALSE(pc::GetVector(kCom1Vector));
  pc::SetVector(kCom1Vector, handler);
  EXPECT_EQ(pc::GetVector(kCom1Vector), handler);
  EXPECT_FALSE(pc::GetVector(kCom1Vector + 1));
  EXPECT_TRUE(pc::InterruptsEnabled());
  pc::DisableInterrupts();
  EXPECT_FALSE(pc::InterruptsEnabled());
  pc::EnableInterrupts();
  EXPECT_TRUE(pc::InterruptsEnabled());
}

// A receive handler as a driver has it: takes the byte from COM1 and ends the interrupt.
struct Received {
  std::string bytes;
  // Starts true, so the test that expects false also proves that the handler ran.
  bool flagInHandler = true;
  // When false the handler leaves out the end of interrupt, and IRQ 4 stays in service.
  bool endInterrupt = true;
  int entries = 0;
};
// Global because the handler is a plain function and the vector is set without a context for it.
Received received;

void ReceiveHandler(void*) {
  ++received.entries;
  received.flagInHandler = pc::InterruptsEnabled();
  // Reading the data port takes the byte out of the UART, so the loop ends once none is left; one
  // entry may therefore collect several bytes.
  while ((pc::In8(kCom1 + 5) & pc::kLsrDataReady) != 0) {
    received.bytes += static_cast<char>(pc::In8(kCom1));
  }
  // Writing 20h to port 20h is the controller's end of interrupt. It comes last, after the bytes
  // are taken, because it is what lets the next interrupt on this line in.
  if (received.endInterrupt) pc::Out8(0x20, 0x20);
}

class InterruptDeliveryTest : public ::testing::Test {
 protected:
  // The handler is in its vector before the way to it is opened. Three gates must then be open:
  // the UART's enable bit for received data, OUT2 in the modem control register, which on a PC
  // connects the UART to the interrupt line, and bit 4 of the controller's mask, cleared here
  // without changing the other lines.
  void SetUp() override {
    received = {};
    line = &vpc.AttachMemoryLine(1);
    pc::SetVector(kCom1Vector, {ReceiveHandler});
    pc::Out8(kCom1 + 1, pc::kIerReceivedData);
    pc::Out8(kCom1 + 4, pc::kMcrDtr | pc::kMcrRts | pc::kMcrOut2);
    pc::Out8(0x21, pc::In8(0x21) & ~0x10);
  }
  void Wait(int slices) {
    for (int i = 0; i < slices; ++i) pc::ReleaseTimeSlice();
  }
  support::VirtualPc vpc;
  pc::MemoryLine* line = nullptr;
};

TEST_F(InterruptDeliveryTest, ReceivedBytesReachTheHandlerWithInterruptsOff) {
  line->Type("hi");
  Wait(10);
  EXPECT_EQ(received.bytes, "hi");
  EXPECT_FALSE(received.flagInHandler);
  EXPECT_TRUE(pc::InterruptsEnabled()) << "the flag is back after the handler";
  EXPECT_EQ(vpc.machine.pic.InService(), 0);
}

TEST_F(InterruptDeliveryTest, NothingIsDeliveredWhileInterruptsAreOff) {
  pc::DisableInterrupts();
  line->Type("x");
  for (int i = 0; i < 10; ++i) pc::WaitForInterrupt();
  EXPECT_EQ(received.entries, 0);
  pc::EnableInterrupts();
  // No wait stands between the two lines, so the byte must have been delivered within
  // EnableInterrupts itself.
  EXPECT_EQ(received.bytes, "x") << "enabling is an interrupt point";
}

// The byte "a" is read, but without an end of interrupt bit 4 stays set in service (10h), so "b"
// waits and the entry count stays at 1.
TEST_F(InterruptDeliveryTest, InterruptWithoutEndStaysInServiceAndBlocksTheLine) {
  received.endInterrupt = false;
  line->Type("a");
  Wait(10);
  ASSERT_EQ(received.bytes, "a");
  EXPECT_EQ(vpc.machine.pic.InService(), 0x10);
  line->Type("b");
  Wait(10);
  EXPECT_EQ(received.entries, 1) << "no second entry before the end of interrupt";
  // Set before the port write because that write delivers the waiting interrupt at once; the
  // handler's second entry must see the new value to end its own interrupt.
  received.endInterrupt = true;
  pc::Out8(0x20, 0x20);
  EXPECT_EQ(received.bytes, "ab");
}

TEST_F(InterruptDeliveryTest, VectorWithoutHandlerIsAcknowledgedOnly) {
  pc::SetVector(kCom1Vector, {});
  line->Type("z");
  Wait(10);
  EXPECT_EQ(vpc.machine.pic.InService(), 0x10) << "taken, and in service until an EOI";
  // The handler goes in before the end of interrupt, since that write delivers the request still
  // waiting for the unread "z"; in the other order it would meet the empty vector again.
  pc::SetVector(kCom1Vector, {ReceiveHandler});
  pc::Out8(0x20, 0x20);
  EXPECT_EQ(received.bytes, "z");
}

TEST(WaitForHostTest, FakeClockMovesToTheNextHardwareEventOrByTheMaximum) {
  support::VirtualPc vpc;
  vpc.machine.WaitForHost(1000);
  EXPECT_EQ(vpc.machine.clock.NowUs(), 1000u) << "nothing to wait for: the whole wait";

  // A byte written to COM1 at 9600 bit/s reaches the line one character time later.
  pc::MemoryLine& line = vpc.AttachMemoryLine(1);
  // Setting bit 7 of the line control register turns the first two ports into the divisor: 115200
  // / 12 = 9600 bit/s. Writing 03h clears that bit and selects 8 data bits, no parity and one stop
  // bit, so the next write to the first port is a byte to send. With its start and stop bits it
  // takes 10 / 9600 s, about 1042 µs.
  pc::Out8(kCom1 + 3, 0x80);
  pc::Out8(kCom1, 12);
  pc::Out8(kCom1 + 1, 0);
  pc::Out8(kCom1 + 3, 0x03);
  pc::Out8(kCom1, 'A');
  const std::uint64_t start = vpc.machine.clock.NowUs();
  const std::uint64_t next = vpc.machine.Uart(1).NextEventUs();
  // The event must lie strictly between now and the maximum, or the wait below could not show
  // which of the two ended it.
  ASSERT_GT(next, start);
  ASSERT_LT(next, start + 100000);
  vpc.machine.WaitForHost(100000);
  EXPECT_EQ(vpc.machine.clock.NowUs(), next);
  vpc.machine.Service();
  EXPECT_EQ(line.sent, "A");
}

TEST(Int14Test, FossilAnswersOnlyWhenLoaded) {
  support::VirtualPc vpc;
  vpc.AttachMemoryLine(1);
  pc::Registers r;
  r.ax = 0x0400;
  r.dx = 0;
  pc::Int14(r);
  EXPECT_NE(r.ax, 0x1954) << "the BIOS knows no FOSSIL function 04h";
  vpc.machine.fossilLoaded = true;
  // Loaded again because the first call may have changed AX. AH holds function 04h, and port 0 in
  // DX is COM1.
  r.ax = 0x0400;
  pc::Int14(r);
  EXPECT_EQ(r.ax, 0x1954);
}

// While waits are cut short (here: a stop that waits for the interrupts to come back on), every
// wait gives up at once and the call that waited says so; no time passes.
TEST(WaitsCutShortTest, EveryWaitGivesUpAtOnce) {
  support::VirtualPc vpc;
  support::TempDir dir;
  pc::MemoryLine& line = vpc.AttachMemoryLine(1);
  line.stopped = true;
  const std::string stall = (dir.path() / "stall").string();
  // Opening a FIFO for reading blocks until a writer opens it, which stands in for a drive that
  // does not answer.
  ASSERT_EQ(mkfifo(stall.c_str(), 0600), 0);
  // The starting values are not the expected ones: delayRan begins true and elapsedUs at 1, so a
  // program body that stopped early could not pass.
  struct Seen {
    bool delayRan = true;
    std::uint16_t fossilAx = 0;
    std::uint8_t biosAh = 0;
    int fileRc = 0;
    std::uint64_t elapsedUs = 1;
  } seen;
  pc::InstallSignalHandlers();
  const int code = vpc.Run([&] {
    pc::Registers r;
    // The stopped line takes nothing, so exactly as many bytes as the buffer holds fill it, and
    // the "y" sent later finds no room.
    for (std::size_t i = 0; i < pc::FossilDriver::kTransmitBufferSize; ++i) {
      r.ax = pc::Registers::Pair(pc::kFossilTransmit, 'x');
      r.dx = 0;
      vpc.machine.fossil.Int14(r, {&line, nullptr, nullptr, nullptr});
    }
    // Must come before the signal: with interrupts off the stop stays pending, and the waits below
    // run in that state until EnableInterrupts.
    pc::DisableInterrupts();
    raise(SIGTERM);
    const std::uint64_t startUs = vpc.machine.clock.NowUs();
    seen.delayRan = pc::Delay(5000);
    pc::WaitForInterrupt();
    pc::ReleaseTimeSlice();
    r.ax = pc::Registers::Pair(pc::kFossilTransmit, 'y');  // the buffer is full
    vpc.machine.fossil.Int14(r, {&line, nullptr, nullptr, nullptr});
    seen.fossilAx = r.ax;
    r.ax = pc::Registers::Pair(0x02, 0);  // the BIOS's receive, with nothing to receive
    pc::BiosSerialService(vpc.machine, r);
    seen.biosAh = r.ah();
    pc::TextFile stalled;
    seen.fileRc = stalled.Reset(stall);
    seen.elapsedUs = vpc.machine.clock.NowUs() - startUs;
    pc::EnableInterrupts();
    std::string taken;
    EXPECT_TRUE(pc::TakeStopSignal(taken)) << "the stop waits for the program to take it";
  });
  // The handlers installed above belong to the whole process and would outlast this test.
  for (int s :
       {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    std::signal(s, SIG_DFL);
  }
  // A writer lets the worker's open return, unless the worker dropped the call before it began.
  int writer = -1;
  for (int attempt = 0; attempt < 100 && writer < 0; ++attempt) {
    // A non-blocking open for writing fails while no reader has the FIFO open, so it is tried up
    // to 100 times at 10 ms, about a second in all.
    writer = open(stall.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (writer >= 0) close(writer);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(seen.delayRan);
  EXPECT_EQ(seen.fossilAx & pc::kFossilStatusTimedOut, pc::kFossilStatusTimedOut);
  EXPECT_EQ(seen.biosAh & 0x80, 0x80);
  EXPECT_EQ(seen.fileRc, pc::kDriveNotReady);
  EXPECT_EQ(seen.elapsedUs, 0u);
  EXPECT_EQ(line.sent, "") << "the byte that found no room was not taken";
}

// The settings of a test are put back afterwards.
class EnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearAll(); }
  void TearDown() override { ClearAll(); }
  // Unsets the eight names before and after a test, so that neither the environment the tests were
  // started in nor an earlier test shapes a machine.
  static void ClearAll() {
    for (const char* name :
         {"VOSTREL_COM1", "VOSTREL_COM2", "VOSTREL_COM3", "VOSTREL_COM4", "VOSTREL_FOSSIL",
          "VOSTREL_FOSSIL_LOCK", "VOSTREL_CONSOLE", "VOSTREL_SPEAKER"}) {
      unsetenv(name);
    }
  }
};

TEST_F(EnvironmentTest, MalformedSettingGivesNoMachineAndALineNamingIt) {
  struct Case {
    const char* name;
    const char* value;
    const char* errorStart;
  };
  const std::vector<Case> cases = {
      {"VOSTREL_FOSSIL", "yes", "VOSTREL_FOSSIL: "},
      {"VOSTREL_FOSSIL_LOCK", "fast", "VOSTREL_FOSSIL_LOCK: "},
      {"VOSTREL_FOSSIL_LOCK", "38400 ", "VOSTREL_FOSSIL_LOCK: "},
      {"VOSTREL_FOSSIL_LOCK", "0", "VOSTREL_FOSSIL_LOCK: "},
      {"VOSTREL_FOSSIL_LOCK", "230400", "VOSTREL_FOSSIL_LOCK: "},
      {"VOSTREL_FOSSIL_LOCK", "99999999999", "VOSTREL_FOSSIL_LOCK: "},
      {"VOSTREL_SPEAKER", "loud", "VOSTREL_SPEAKER: "},
      {"VOSTREL_CONSOLE", "/nonexistent/tty9", "VOSTREL_CONSOLE: "},
      {"VOSTREL_COM2", "carrier-pigeon", "VOSTREL_COM2: "},
  };
  for (const Case& c : cases) {
    // Without this the previous case's bad setting would still be there and could be the one
    // reported.
    ClearAll();
    setenv("VOSTREL_CONSOLE", "none", 1);
    // Comes after the console setting and overwrites it, so the VOSTREL_CONSOLE case replaces
    // "none" with its own value.
    setenv(c.name, c.value, 1);
    std::string error;
    EXPECT_EQ(pc::BuildMachineFromEnvironment(error), nullptr) << c.name;
    EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_GT(error.size(), std::string(c.errorStart).size()) << "says what is wrong";
  }
}

TEST_F(EnvironmentTest, SettingsShapeTheMachine) {
  struct Case {
    const char* fossil;
    const char* fossilLock;
    const char* speaker;
    bool fossilLoaded;
    std::uint32_t fossilLockBps;
    bool hostBell;
  };
  // A null leaves the setting unset, so the first row holds the defaults: no FOSSIL, no lock and
  // the host's bell on. The third shows that "0" also means no FOSSIL and that the lock speed is
  // kept even then.
  const std::vector<Case> cases = {
      {nullptr, nullptr, nullptr, false, 0, true},
      {"1", "115200", "none", true, 115200, false},
      {"0", "50", "bell", false, 50, true},
  };
  for (const Case& c : cases) {
    ClearAll();
    setenv("VOSTREL_CONSOLE", "none", 1);
    if (c.fossil) setenv("VOSTREL_FOSSIL", c.fossil, 1);
    if (c.fossilLock) setenv("VOSTREL_FOSSIL_LOCK", c.fossilLock, 1);
    if (c.speaker) setenv("VOSTREL_SPEAKER", c.speaker, 1);
    std::string error;
    const auto machine = pc::BuildMachineFromEnvironment(error);
    ASSERT_NE(machine, nullptr) << error;
    EXPECT_EQ(machine->fossilLoaded, c.fossilLoaded);
    EXPECT_EQ(machine->fossilLockBps, c.fossilLockBps);
    EXPECT_EQ(machine->speaker.hostBell, c.hostBell);
    EXPECT_FALSE(machine->clock.IsFake());
    EXPECT_EQ(machine->hostTerminal, nullptr);
    for (int port = 1; port <= 4; ++port) EXPECT_EQ(machine->Line(port), nullptr);
  }
}

// The command line's line is the caller's line: the VOSTREL_COMn settings are not read (were
// they, COM2's would refuse the build), and it stands behind COM1 until the door moves it to
// the port its drop file names.
TEST_F(EnvironmentTest, TheCommandLinesLineTakesThePlaceOfTheSettings) {
  setenv("VOSTREL_CONSOLE", "none", 1);
  setenv("VOSTREL_COM1", "pty", 1);
  setenv("VOSTREL_COM2", "carrier-pigeon", 1);
  std::string error;
  const auto machine = pc::BuildMachineFromEnvironment(error, "pty,utf8");
  ASSERT_NE(machine, nullptr) << error;
  pc::HostLine* const line = machine->Line(1);
  ASSERT_NE(line, nullptr);
  for (int port = 2; port <= 4; ++port) EXPECT_EQ(machine->Line(port), nullptr) << port;
  EXPECT_EQ(machine->PortLineName(1).rfind("pty,utf8 /dev/", 0), 0u) << machine->PortLineName(1);
  EXPECT_NE(machine->console.RowText(1).find("--line: Caller's line on /dev/"), std::string::npos)
      << machine->console.RowText(1);

  // No port, or one the PC has not: it stays.
  for (const int port : {0, 1, 5}) {
    machine->MoveCallerLine(port);
    EXPECT_EQ(machine->Line(1), line) << port;
  }
  // The move has to change the machine's own record, the UART's line and the port's name together,
  // and leave COM1 without any of them.
  machine->MoveCallerLine(3);
  EXPECT_EQ(machine->Line(1), nullptr);
  EXPECT_EQ(machine->Uart(1).Line(), nullptr);
  EXPECT_EQ(machine->Line(3), line);
  EXPECT_EQ(machine->Uart(3).Line(), line);
  EXPECT_EQ(machine->PortLineName(3).rfind("pty,utf8 /dev/", 0), 0u) << machine->PortLineName(3);
  EXPECT_EQ(machine->PortLineName(1), "");

  // Without --line a setting's line stays behind its own port.
  unsetenv("VOSTREL_COM2");
  // COM1 still says "pty", which is now read; COM2's bad value had to go first, as it would refuse
  // this build.
  const auto fromSetting = pc::BuildMachineFromEnvironment(error);
  ASSERT_NE(fromSetting, nullptr) << error;
  pc::HostLine* const settingLine = fromSetting->Line(1);
  fromSetting->MoveCallerLine(2);
  EXPECT_EQ(fromSetting->Line(1), settingLine);
  EXPECT_EQ(fromSetting->Line(2), nullptr);

  std::string refused;
  // The message names --line and not a variable, because the fault lies in the command line's
  // text.
  EXPECT_EQ(pc::BuildMachineFromEnvironment(refused, "tcp-listen:127.0.0.1"), nullptr);
  EXPECT_EQ(refused, "--line: missing port in \"127.0.0.1\" (expected tcp-listen:HOST:PORT)");
}

// Both settings want the process's standard input and output. The build is refused, and the
// message names the console's setting rather than COM1's.
TEST_F(EnvironmentTest, TtyConsoleCannotShareStandardStreamsWithALine) {
  setenv("VOSTREL_COM1", "stdio", 1);
  setenv("VOSTREL_CONSOLE", "tty", 1);
  std::string error;
  EXPECT_EQ(pc::BuildMachineFromEnvironment(error), nullptr);
  EXPECT_EQ(error.rfind("VOSTREL_CONSOLE: ", 0), 0u) << error;
}

}  // namespace
