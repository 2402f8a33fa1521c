/*
 * Checks two ways of answering the PC's serial interrupt 14h: a resident driver with its own
 * transmit buffer, and the plain BIOS service that works the UARTs. The tests load a register set,
 * make a call and compare the returned registers with the state of a line held in memory. Time
 * comes from a virtual PC's clock, and calls that may have to wait run inside vpc.Run, whose
 * result must be 0. A sent byte shows on the line once its time has come and the driver or the
 * machine has been serviced.
 */
#include "pc/bios/fossil.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/classic/dos.h"
#include "pc/classic/ports.h"
#include "pc/host/memory_line.h"
#include "pc/registers.h"
#include "support/virtual_pc.h"

namespace {

// AH picks the function and AL carries its argument. DX is the port counted from 0, so leaving it
// out addresses COM1.
pc::Registers Regs(std::uint8_t ah, std::uint8_t al, std::uint16_t dx = 0, std::uint16_t bx = 0) {
  pc::Registers r;
  r.ax = pc::Registers::Pair(ah, al);
  r.dx = dx;
  r.bx = bx;
  return r;
}

// The resident driver on COM1's memory line; COM2 to COM4 have no line. It runs on a virtual
// PC's clock and waits through its machine.
class FossilTest : public ::testing::Test {
 protected:
  // The registers come by value, so the caller's set stays as it was and the answer is the
  // returned copy. The four pointers stand for DX 0 to 3; a null one is a port with no line behind
  // it.
  pc::Registers Call(pc::Registers r) {
    fossil.Int14(r, {&line, nullptr, nullptr, nullptr});
    return r;
  }
  pc::Registers Call(std::uint8_t ah, std::uint8_t al = 0, std::uint16_t dx = 0) {
    return Call(Regs(ah, al, dx));
  }

  // Must stay declared before the driver, which is constructed from this machine's clock; members
  // are built in the order they stand here.
  support::VirtualPc vpc;
  pc::MemoryLine line;
  pc::FossilDriver fossil{vpc.machine.clock, [this] { return vpc.machine.WaitForInterrupt(); }};
};

// 0x1954 in AX is the signature by which a program recognises a FOSSIL driver. Function 05h takes
// the active mark away again, but not DTR.
TEST_F(FossilTest, InitialiseAnswersWithSignatureAndRaisesDtr) {
  const pc::Registers r = Call(Regs(0x04, 0, 0, /*bx=*/0));
  EXPECT_EQ(r.ax, 0x1954);
  EXPECT_EQ(r.bh(), 5) << "revision";
  EXPECT_EQ(r.bl(), 0x0A) << "highest function";
  EXPECT_TRUE(fossil.PortActive(0));
  EXPECT_TRUE(line.dtr);
  EXPECT_TRUE(line.rts);

  // Deinitialising leaves DTR up: the caller stays connected after the door.
  Call(0x05);
  EXPECT_FALSE(fossil.PortActive(0));
  EXPECT_TRUE(line.dtr);

  // A port without a line answers too; the driver serves every port.
  EXPECT_EQ(Call(Regs(0x04, 0, 2)).ax, 0x1954);
  EXPECT_TRUE(fossil.PortActive(2));
}

// AH of the expected value is the line status, AL the modem status. An idle port gives 0x6008,
// where 0x60 means an empty transmitter. Waiting input adds 0x0100 and a carrier adds 0x0080, so
// both together give 0x6188.
struct StatusCase {
  const char* name;
  bool input;
  bool carrier;
  std::uint16_t expectedAx;
};

TEST_F(FossilTest, StatusReportsDataReadyCarrierAndEmptyTransmitter) {
  const std::vector<StatusCase> cases = {
      {"idle, no carrier", false, false, 0x6008},
      {"data waiting", true, false, 0x6108},
      {"carrier", false, true, 0x6088},
      {"data and carrier", true, true, 0x6188},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one line, so a byte left by the case before would keep the data ready bit
    // set.
    line.input.clear();
    if (c.input) line.Type("x");
    line.carrier = c.carrier;
    // The port was never initialised: status acts regardless.
    EXPECT_EQ(Call(0x03).ax, c.expectedAx);
    EXPECT_EQ(Call(0x00, 0xE3).ax, c.expectedAx) << "setting the speed returns the status too";
  }
  EXPECT_EQ(Call(0x03, 0, 1).ax, 0x6008) << "a port without a line";
}

// The top three bits of AL choose the speed: 0xA3 is 101 00011, code 5, which is 2400. Codes 0 and
// 1 mean 19200 and 38400 here, while the BIOS service further down gives about 110 and 150 for
// them.
TEST_F(FossilTest, SpeedCodeSetsTheLineSpeed) {
  const std::vector<std::pair<std::uint8_t, std::uint32_t>> cases = {
      {0x43, 300},  {0x63, 600},  {0x83, 1200},  {0xA3, 2400},
      {0xC3, 4800}, {0xE3, 9600}, {0x03, 19200}, {0x23, 38400},
  };
  for (const auto& [code, speedBps] : cases) {
    SCOPED_TRACE(testing::Message() << "AL " << int(code));
    Call(0x00, code);
    EXPECT_EQ(line.speedBps, speedBps);
    EXPECT_EQ(fossil.LastSpeedCode(0), code);
  }
}

// DX 4 is the first number past the four ports. Each function tried there answers 0 in AX, even
// 04h, so no signature is seen. COM1's line must stay as it was: two typed bytes unread, no speed
// set, DTR down.
TEST_F(FossilTest, PortOutsideTheDriverDoesNothing) {
  line.Type("in");
  const std::vector<std::uint8_t> functions = {0x00, 0x01, 0x02, 0x03, 0x04, 0x06, 0x0A};
  for (std::uint16_t dx : {std::uint16_t{4}, std::uint16_t{0x00FF}, std::uint16_t{0xFFFF}}) {
    for (std::uint8_t ah : functions) {
      SCOPED_TRACE(testing::Message() << "DX " << dx << " AH " << int(ah));
      const pc::Registers r = Call(Regs(ah, 'o', dx, 0x1234));
      EXPECT_EQ(r.ax, 0);
      EXPECT_EQ(r.bx, 0x1234);
    }
  }
  EXPECT_EQ(line.sent, "");
  EXPECT_EQ(line.input.size(), 2u);
  EXPECT_EQ(line.speedBps, 0u);
  EXPECT_FALSE(line.dtr);
}

// On a valid port an unknown function hands AX back whole, with the function number still in AH. A
// port out of range is answered with 0 instead.
TEST_F(FossilTest, FunctionsNotImplementedLeaveRegistersAlone) {
  for (const std::uint8_t ah : {std::uint8_t{0x0B}, std::uint8_t{0x0C}, std::uint8_t{0x1B},
                                std::uint8_t{0x7E}, std::uint8_t{0xFF}}) {
    SCOPED_TRACE(testing::Message() << "AH " << int(ah));
    const pc::Registers r = Call(Regs(ah, 0x55, 0, 0x1234));
    EXPECT_EQ(r.ax, pc::Registers::Pair(ah, 0x55));
    EXPECT_EQ(r.bx, 0x1234);
  }
}

TEST_F(FossilTest, DtrFollowsFunction06) {
  Call(0x06, 1);
  EXPECT_TRUE(line.dtr);
  Call(0x06, 0);
  EXPECT_FALSE(line.dtr);
  EXPECT_TRUE(line.rts);
}

// A transmitted byte waits in the driver's buffer until its time has come; purging the output
// drops what waits, and a port without a line sends into nothing.
TEST_F(FossilTest, TransmitGoesIntoTheBufferAndPurgeDropsIt) {
  // Far beyond the time a buffered byte is due, yet only half the range, so a time span added to
  // it still fits in 64 bits.
  constexpr std::uint64_t kLater = UINT64_MAX / 2;
  pc::Registers r = Call(0x01, 'Q');
  EXPECT_EQ(line.sent, "");
  EXPECT_EQ(r.ah() & 0x60, 0x20) << "room in the buffer, not yet empty";
  Call(0x09);
  // In AH, 0x20 means room in the buffer and 0x40 an empty transmitter. The purge brings both
  // back, and servicing far in the future then sends nothing.
  EXPECT_EQ(Call(0x03).ah() & 0x60, 0x60);
  fossil.Service(kLater, {&line, nullptr, nullptr, nullptr});
  EXPECT_EQ(line.sent, "");

  Call(0x01, 'R');
  Call(0x01, 'n', 1);  // no line behind port 1
  // Waiting output gives the driver a next event; UINT64_MAX means that nothing is due. One
  // service call brings it back to that, so the byte for the port without a line does not stay
  // behind.
  EXPECT_NE(fossil.NextEventNs(), UINT64_MAX);
  fossil.Service(kLater, {&line, nullptr, nullptr, nullptr});
  EXPECT_EQ(line.sent, "R");
  EXPECT_EQ(fossil.NextEventNs(), UINT64_MAX);
}

// One call drops all 1000 bytes from the line itself, and the data ready bit goes with them.
TEST_F(FossilTest, PurgeInputDropsWhatTheLineHolds) {
  line.Type(std::string(1000, 'p'));
  Call(0x0A);
  EXPECT_TRUE(line.input.empty());
  EXPECT_EQ(Call(0x03).ah() & 0x01, 0);
}

TEST_F(FossilTest, ReceiveWithDataReadyReturnsAtOnce) {
  line.Type("hi");
  pc::Registers r;
  EXPECT_EQ(vpc.Run([&] { r = Call(0x02); }), 0);
  // The whole of AX is compared, so AH must be 0 as well.
  EXPECT_EQ(r.ax, 'h');
  EXPECT_EQ(vpc.IdleCalls(), 0u) << "no wait when a byte is there";
  EXPECT_EQ(line.input.size(), 1u);
}

TEST_F(FossilTest, ReceiveWaitsUntilAByteArrives) {
  // The byte is typed on the third idle call, so the receive has to go on waiting while there is
  // no input. 0xE1 lies above 127: the answer 0x00E1 shows that it is not sign-extended into AH
  // and that the 0x77 passed in AL is replaced.
  vpc.OnIdle([&] {
    if (vpc.IdleCalls() == 3) line.Type("\xE1");
  });
  pc::Registers r = Regs(0x02, 0x77);
  EXPECT_EQ(vpc.Run([&] { r = Call(r); }), 0);
  EXPECT_EQ(r.ax, 0x00E1);
  EXPECT_GE(vpc.IdleCalls(), 3u);
}

// The resident driver sends at its port's speed: bytes wait in its buffer and reach the line
// ten bits apart; a locked port keeps its rate whatever function 00h asks.
TEST(ResidentFossil, SendsAtThePortsSpeed) {
  struct Case {
    const char* name;
    std::uint8_t speedCode;
    std::uint32_t lockedBps;
    std::uint32_t expectedBps;
  };
  const std::vector<Case> cases = {
      {"2400", 0xA3, 0, 2400},
      {"9600", 0xE3, 0, 9600},
      {"38400 asked, 19200 given", 0x03, 0, 19200},
      {"locked at 57600", 0xA3, 57600, 57600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::VirtualPc vpc;
    pc::MemoryLine& line = vpc.AttachMemoryLine(1);
    vpc.machine.fossilLoaded = true;
    // A locked speed of 0 means no lock: those cases run at the speed that function 00h chose.
    vpc.machine.fossil.LockSpeed(0, c.lockedBps);
    // More than the 256 bytes the buffer holds, so the later transmit calls have to wait for room.
    const std::string text(600, 'k');
    std::uint64_t startUs = 0;
    std::uint64_t lastCallUs = 0;
    EXPECT_EQ(vpc.Run([&] {
      pc::Registers r = Regs(0x00, c.speedCode);
      pc::Int14(r);
      startUs = vpc.machine.clock.NowUs();
      for (const char ch : text) {
        r = Regs(0x01, static_cast<std::uint8_t>(ch));
        pc::Int14(r);
      }
      lastCallUs = vpc.machine.clock.NowUs();
      // Function 08h returns once the buffer has drained. Without it the run would end with the
      // last bytes unsent.
      r = Regs(0x08, 0);
      pc::Int14(r);
    }),
              0);
    EXPECT_EQ(vpc.machine.fossil.SpeedBps(0), c.expectedBps);
    EXPECT_EQ(line.sent, text);
    // At ten bits a byte, 600 bytes are 6000 bits, which take 2500000 µs at 2400 bps. The run may
    // not be shorter than this and at most 1000 µs longer.
    const double lineUs = 600.0 * 10 * 1e6 / c.expectedBps;
    const auto tookUs = static_cast<double>(vpc.machine.clock.NowUs() - startUs);
    EXPECT_GE(tookUs, lineUs);
    EXPECT_LE(tookUs, lineUs + 1000);
    // The transmit call waited only for room: the last 256 bytes were still in the buffer.
    EXPECT_LE(static_cast<double>(lastCallUs - startUs), lineUs * (600 - 255) / 600 + 1000);
  }
}

TEST(ResidentFossil, FlushWaitsForAStoppedLine) {
  support::VirtualPc vpc;
  pc::MemoryLine& line = vpc.AttachMemoryLine(1);
  vpc.machine.fossilLoaded = true;
  line.stopped = true;
  bool flushing = false;
  // The line starts again after the flush has begun and more than 20 idle calls have passed, so
  // function 08h has to wait for it. The flag keeps the transmit call before it from being helped
  // in the same way.
  vpc.OnIdle([&] {
    if (flushing && vpc.IdleCalls() > 20) line.stopped = false;
  });
  std::uint16_t statusAfterTransmit = 0;
  EXPECT_EQ(vpc.Run([&] {
    pc::Registers r = Regs(0x01, 'W');
    pc::Int14(r);  // taken into the buffer at once
    statusAfterTransmit = r.ax;
    EXPECT_EQ(line.sent, "");
    flushing = true;
    r = Regs(0x08, 0);
    pc::Int14(r);
  }),
            0);
  EXPECT_EQ(statusAfterTransmit & 0x6000, 0x2000) << "room in the buffer, not yet empty";
  EXPECT_EQ(line.sent, "W");
}

TEST(ResidentFossil, GetsEveryByteOfItsLine) {
  // The UART behind the port sees the same line; nobody drives it, so it must take nothing.
  support::VirtualPc vpc;
  pc::MemoryLine& line = vpc.AttachMemoryLine(1);
  vpc.machine.fossilLoaded = true;
  line.Type("xy");
  std::string got;
  EXPECT_EQ(vpc.Run([&] {
    // These waits give the machine's devices every chance to take input before the driver asks for
    // it. A byte lost to the UART would be missing from the two receives.
    for (int i = 0; i < 50; ++i) pc::WaitForInterrupt();
    for (int i = 0; i < 2; ++i) {
      pc::Registers r = Regs(0x02, 0);
      pc::Int14(r);
      got += static_cast<char>(r.al());
    }
  }),
            0);
  EXPECT_EQ(got, "xy");
}

// The BIOS serial service, answering through the UARTs of a virtual PC.
class BiosSerialTest : public ::testing::Test {
 protected:
  // The service gets the whole machine and finds the UART through DX. DX counts from 0 and Uart()
  // from 1, so port 0 is Uart(1).
  pc::Registers Call(pc::Registers r) {
    pc::BiosSerialService(vpc.machine, r);
    return r;
  }

  support::VirtualPc vpc;
  pc::MemoryLine& line = vpc.AttachMemoryLine(1);
};

TEST_F(BiosSerialTest, FunctionsBeyondTheBiosComeBackUnchanged) {
  for (const std::uint8_t ah : {std::uint8_t{0x04}, std::uint8_t{0x05}, std::uint8_t{0x08},
                                std::uint8_t{0x0A}, std::uint8_t{0x1B}, std::uint8_t{0xFF}}) {
    SCOPED_TRACE(testing::Message() << "AH " << int(ah));
    const pc::Registers r = Call(Regs(ah, 0x00, 0, 0x0000));
    EXPECT_EQ(r.ax, pc::Registers::Pair(ah, 0x00)) << "so no FOSSIL signature is seen";
    EXPECT_EQ(r.bx, 0x0000);
  }
  // AX comes back unchanged for a port out of range too, where the resident driver answers 0.
  EXPECT_EQ(Call(Regs(0x03, 0x11, 4)).ax, 0x0311) << "no such port";
}

// The divisor is 115200 divided by the speed: 96 gives 1200 bps, 1047 about 110. AL splits in two:
// 0xFA is 111 11010, where code 7 gives divisor 12 and the low five bits, 0x1A, go to the line
// control register.
struct InitCase {
  std::uint8_t al;
  std::uint16_t divisor;
  std::uint8_t lcr;
};

TEST_F(BiosSerialTest, InitialiseProgramsDivisorAndLineControl) {
  const std::vector<InitCase> cases = {
      {0x03, 1047, 0x03}, {0x23, 768, 0x03}, {0x43, 384, 0x03}, {0x63, 192, 0x03}, {0x83, 96, 0x03},
      {0xA3, 48, 0x03},   {0xC3, 24, 0x03},  {0xE3, 12, 0x03},  {0xFA, 12, 0x1A},  {0xA4, 48, 0x04},
  };
  for (const InitCase& c : cases) {
    // DX 0 has the line attached and DX 2 has none. Both UARTs are programmed alike, but without a
    // line the upper modem status bits read 0.
    for (std::uint16_t dx : {std::uint16_t{0}, std::uint16_t{2}}) {
      SCOPED_TRACE(testing::Message() << "AL " << int(c.al) << " DX " << dx);
      const pc::Registers r = Call(Regs(0x00, c.al, dx));
      pc::Uart8250& uart = vpc.machine.Uart(dx + 1);
      EXPECT_EQ(uart.Divisor(), c.divisor);
      EXPECT_EQ(uart.LineControl(), c.lcr) << "DLAB closed again";
      EXPECT_EQ(r.ah() & 0x60, 0x60) << "AH is LSR";
      EXPECT_EQ(r.al() & 0xF0, dx == 0 ? 0xB0 : 0x00) << "AL is MSR";
    }
  }
  // The last case, 0xA4, leaves divisor 48, and 115200 / 48 is 2400.
  EXPECT_EQ(line.speedBps, 2400u) << "the line follows the divisor";
}

TEST_F(BiosSerialTest, StatusIsLineAndModemStatus) {
  line.carrier = false;
  const pc::Registers r = Call(Regs(0x03, 0, 0));
  EXPECT_EQ(r.ah(), 0x60);
  EXPECT_EQ(r.al(), 0x38) << "CTS, DSR and the carrier's delta";
  // Reading the modem status clears its delta bits, so the second call shows the same levels
  // without 0x08.
  EXPECT_EQ(Call(Regs(0x03, 0, 0)).al(), 0x30);
}

TEST_F(BiosSerialTest, SendAndReceiveThroughTheUart) {
  pc::Registers sent = Regs(0x01, 'S');
  pc::Registers received = Regs(0x02, 0);
  line.Type("R");
  EXPECT_EQ(vpc.Run([&] {
    sent = Call(sent);
    received = Call(received);
  }),
            0);
  EXPECT_EQ(sent.ah() & 0x80, 0);
  EXPECT_EQ(sent.al(), 'S');
  EXPECT_EQ(received.ax, pc::Registers::Pair(0x00, 'R'));
  // The send call returns when the UART has taken the byte. The clock must move on and the machine
  // be serviced before the byte is looked for on the line.
  vpc.machine.clock.AdvanceMs(5);
  vpc.machine.Service();
  EXPECT_EQ(line.sent, "S");
}

TEST_F(BiosSerialTest, WaitsEndWithTimeOut) {
  line.stopped = true;
  pc::Registers third = Regs(0x01, '3');
  pc::Registers receive = Regs(0x02, 0x44);
  EXPECT_EQ(vpc.Run([&] {
    // The first byte sticks in the shift register, the second in THR; the third finds
    // no room.
    Call(Regs(0x01, '1'));
    Call(Regs(0x01, '2'));
    third = Call(third);
    receive = Call(receive);
  }),
            0);
  // 0x80 marks the time-out, and 0x20 stays clear because THR is still full. A receive that times
  // out leaves AL as it was, here 0x44.
  EXPECT_EQ(third.ah() & 0x80, 0x80);
  EXPECT_EQ(third.ah() & 0x20, 0x00);
  EXPECT_EQ(receive.ah() & 0x80, 0x80);
  EXPECT_EQ(receive.al(), 0x44);
  EXPECT_GE(vpc.machine.clock.NowUs(), 2000000u) << "each wait lasted its second";
  // Once the line takes bytes again the stuck one goes at its next offer and the next follows.
  line.stopped = false;
  vpc.machine.clock.AdvanceMs(5);
  vpc.machine.Service();
  EXPECT_EQ(line.sent, "1");
  vpc.machine.clock.AdvanceMs(10);
  vpc.machine.Service();
  EXPECT_EQ(line.sent, "12");
}

}  // namespace
