#include "pc/devices/uart8250.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pc/devices/clock.h"
#include "pc/host/memory_line.h"

namespace {

using pc::UartRegister;

// One character time at 2400 bit/s (divisor 48): ten bits of 416.67 µs, 4166.67 µs, which the
// clock's microseconds reach at 4167.
constexpr std::uint64_t kChar2400Us = 4167;

// Microseconds for n character times at the default 9600 bit/s (1041666 ns each), rounded up.
constexpr std::uint64_t Chars9600Us(std::uint64_t n) { return (n * 1041666 + 999) / 1000; }

// A UART on a memory line, driven through its registers under a fake clock.
class UartTest : public ::testing::Test {
 protected:
  void SetUp() override { uart.Attach(&line); }

  std::uint8_t In(UartRegister reg) { return uart.Read(reg); }
  void Out(UartRegister reg, std::uint8_t value) { uart.Write(reg, value); }
  void Advance(std::uint64_t us) {
    clock.AdvanceUs(us);
    uart.Service();
  }
  void SetDivisor(std::uint16_t divisor) {
    Out(UartRegister::LineControl, 0x83);
    Out(UartRegister::Data, static_cast<std::uint8_t>(divisor & 0xFF));
    Out(UartRegister::InterruptEnable, static_cast<std::uint8_t>(divisor >> 8));
    Out(UartRegister::LineControl, 0x03);
  }
  bool DataReady() { return (In(UartRegister::LineStatus) & pc::kLsrDataReady) != 0; }

  pc::Clock clock{true};
  pc::MemoryLine line;
  pc::Uart8250 uart{clock};
};

TEST_F(UartTest, DivisorLatchIsReachedOnlyWithDlab) {
  Out(UartRegister::LineControl, 0x83);
  Out(UartRegister::Data, 0x30);
  Out(UartRegister::InterruptEnable, 0x00);
  EXPECT_EQ(In(UartRegister::Data), 0x30);
  EXPECT_EQ(In(UartRegister::InterruptEnable), 0x00);
  EXPECT_EQ(line.speedBps, 0u) << "the line hears the speed only when the latch closes";
  Out(UartRegister::LineControl, 0x03);
  EXPECT_EQ(uart.Divisor(), 48);
  EXPECT_EQ(uart.SpeedBps(), 2400u);
  EXPECT_EQ(line.speedBps, 2400u);
  EXPECT_EQ(In(UartRegister::LineControl), 0x03);

  // With DLAB clear the same offsets are THR and IER; the divisor stays.
  Out(UartRegister::InterruptEnable, 0x0F);
  Out(UartRegister::Data, 'x');
  EXPECT_EQ(uart.Divisor(), 48);
  EXPECT_EQ(In(UartRegister::InterruptEnable), 0x0F);
  Out(UartRegister::InterruptEnable, 0xFF);
  EXPECT_EQ(In(UartRegister::InterruptEnable), 0x0F) << "IER has four bits";
}

TEST_F(UartTest, ScratchAndModemControlReadBack) {
  Out(UartRegister::Scratch, 0xA5);
  EXPECT_EQ(In(UartRegister::Scratch), 0xA5);
  Out(UartRegister::ModemControl, 0xEB);
  EXPECT_EQ(In(UartRegister::ModemControl), 0x0B) << "MCR has five bits";
}

// Sets up the conditions named by the case through the registers, then reads IIR.
struct PriorityCase {
  const char* name;
  std::uint8_t ier;
  bool overrun, received, thrEmpty, modemDelta;
  std::uint8_t expectedIir;
};

TEST_F(UartTest, InterruptIdentificationFollowsPriorities) {
  const std::vector<PriorityCase> cases = {
      {"all enabled, all present", 0x0F, true, true, true, true, 0x06},
      {"all enabled, no overrun", 0x0F, false, true, true, true, 0x04},
      {"all enabled, transmitter and modem", 0x0F, false, false, true, true, 0x02},
      {"all enabled, modem only", 0x0F, false, false, false, true, 0x00},
      {"all enabled, nothing present", 0x0F, false, false, false, false, 0x01},
      {"nothing enabled, all present", 0x00, true, true, true, true, 0x01},
      {"line status not enabled", 0x0B, true, true, false, false, 0x04},
      {"received data not enabled", 0x0A, false, true, true, false, 0x02},
      {"only modem enabled", 0x08, false, false, true, true, 0x00},
      {"only line status enabled", 0x04, true, false, false, false, 0x06},
      {"received data over modem", 0x09, false, true, false, true, 0x04},
  };
  for (const PriorityCase& c : cases) {
    SCOPED_TRACE(c.name);
    pc::MemoryLine caseLine;
    pc::Uart8250 u(clock);
    u.Attach(&caseLine);
    u.Write(UartRegister::InterruptEnable, 0);
    auto advanceChar = [&] {
      clock.AdvanceUs(1042);  // one character time at the default 9600 bit/s
      u.Service();
    };
    if (c.overrun) {
      // In loopback two bytes sent without reading overrun the receiver.
      u.Write(UartRegister::ModemControl, pc::kMcrLoopback);
      u.Write(UartRegister::Data, '1');
      advanceChar();
      u.Write(UartRegister::Data, '2');
      advanceChar();
      u.Write(UartRegister::ModemControl, 0);
      if (!c.received) u.Read(UartRegister::Data);
    } else if (c.received) {
      u.Write(UartRegister::ModemControl, pc::kMcrRts);
      caseLine.Type("r");
      u.Service();
      advanceChar();
    }
    u.Read(UartRegister::ModemStatus);  // leaving loopback changed the modem inputs
    if (c.modemDelta) {
      caseLine.carrier = false;
      u.Service();
    }
    // Acknowledge the THRE interrupt the transmissions left, then raise it again if wanted.
    u.Write(UartRegister::InterruptEnable, pc::kIerTransmitterEmpty);
    u.Read(UartRegister::InterruptId);
    if (c.thrEmpty) u.Write(UartRegister::InterruptEnable, 0);
    u.Write(UartRegister::InterruptEnable, c.ier);
    EXPECT_EQ(u.Read(UartRegister::InterruptId), c.expectedIir);
    // Reading IIR acknowledges only a THRE interrupt; the others stay until their cause goes.
    if (c.expectedIir != pc::kIirTransmitterEmpty) {
      EXPECT_EQ(u.Read(UartRegister::InterruptId), c.expectedIir);
    }
  }
}

TEST_F(UartTest, LineStatusInterruptEndsWhenLsrIsRead) {
  Out(UartRegister::ModemControl, pc::kMcrLoopback);
  Out(UartRegister::InterruptEnable, pc::kIerLineStatus);
  Out(UartRegister::Data, 'a');
  Advance(1042);
  Out(UartRegister::Data, 'b');
  Advance(1042);
  EXPECT_EQ(In(UartRegister::InterruptId), pc::kIirLineStatus);
  EXPECT_EQ(In(UartRegister::LineStatus) & pc::kLsrOverrun, pc::kLsrOverrun);
  EXPECT_EQ(In(UartRegister::LineStatus) & pc::kLsrOverrun, 0);
  EXPECT_EQ(In(UartRegister::InterruptId), pc::kIirNoInterrupt);
  EXPECT_EQ(In(UartRegister::Data), 'b') << "without FIFOs the newer byte overwrites RBR";
}

TEST_F(UartTest, EnablingThreInterruptOnIdleUartRaisesItAndIirReadClearsIt) {
  EXPECT_EQ(In(UartRegister::InterruptId), pc::kIirNoInterrupt);
  Out(UartRegister::InterruptEnable, pc::kIerTransmitterEmpty);
  EXPECT_EQ(In(UartRegister::InterruptId), pc::kIirTransmitterEmpty);
  EXPECT_EQ(In(UartRegister::InterruptId), pc::kIirNoInterrupt);
  // Writing the bit again while it is set raises nothing.
  Out(UartRegister::InterruptEnable, pc::kIerTransmitterEmpty);
  EXPECT_EQ(In(UartRegister::InterruptId), pc::kIirNoInterrupt);
}

TEST_F(UartTest, DoubleIerWriteRaisesThreAgain) {
  const std::uint8_t ier = pc::kIerReceivedData | pc::kIerTransmitterEmpty | pc::kIerModemStatus;
  Out(UartRegister::InterruptEnable, ier);
  EXPECT_EQ(In(UartRegister::InterruptId), pc::kIirTransmitterEmpty);
  EXPECT_EQ(In(UartRegister::InterruptId), pc::kIirNoInterrupt);
  Out(UartRegister::InterruptEnable, ier & ~pc::kIerTransmitterEmpty);
  Out(UartRegister::InterruptEnable, ier);
  EXPECT_EQ(In(UartRegister::InterruptId), pc::kIirTransmitterEmpty);
}

TEST_F(UartTest, DoubleIerWriteRaisesNothingWhileThrIsFull) {
  Out(UartRegister::Data, '1');  // into the shift register
  Out(UartRegister::Data, '2');  // waits in THR
  Out(UartRegister::InterruptEnable, 0);
  Out(UartRegister::InterruptEnable, pc::kIerTransmitterEmpty);
  EXPECT_EQ(In(UartRegister::InterruptId), pc::kIirNoInterrupt);
}

TEST_F(UartTest, TransmitterMovesThroughThrAndShiftRegister) {
  SetDivisor(48);
  Out(UartRegister::InterruptEnable, pc::kIerTransmitterEmpty);
  In(UartRegister::InterruptId);

  // The first byte goes to the shift register at once: THR is empty again and says so.
  Out(UartRegister::Data, 'A');
  EXPECT_EQ(In(UartRegister::LineStatus) & 0x60, pc::kLsrTransmitterHoldingEmpty);
  EXPECT_EQ(In(UartRegister::InterruptId), pc::kIirTransmitterEmpty);
  // The second waits in THR; writing it took the THRE interrupt back.
  Out(UartRegister::InterruptEnable, 0);
  Out(UartRegister::InterruptEnable, pc::kIerTransmitterEmpty);
  Out(UartRegister::Data, 'B');
  EXPECT_EQ(In(UartRegister::LineStatus) & 0x60, 0);
  EXPECT_EQ(In(UartRegister::InterruptId), pc::kIirNoInterrupt);

  Advance(kChar2400Us - 1);
  EXPECT_EQ(line.sent, "");
  Advance(1);
  EXPECT_EQ(line.sent, "A");
  EXPECT_EQ(In(UartRegister::LineStatus) & 0x60, pc::kLsrTransmitterHoldingEmpty);
  EXPECT_EQ(In(UartRegister::InterruptId), pc::kIirTransmitterEmpty);
  Advance(kChar2400Us);
  EXPECT_EQ(line.sent, "AB");
  EXPECT_EQ(In(UartRegister::LineStatus) & 0x60, 0x60);
  EXPECT_EQ(uart.NextEventUs(), UINT64_MAX);
}

TEST_F(UartTest, OneLateServiceCatchesUpWithoutInventingBytes) {
  Out(UartRegister::ModemControl, pc::kMcrRts);  // the caller may send
  SetDivisor(48);
  Out(UartRegister::Data, '1');
  Out(UartRegister::Data, '2');
  Out(UartRegister::Data, '3');  // replaces '2' in THR, as a careless program finds out
  line.Type("xyz");
  uart.Service();
  Advance(20 * kChar2400Us);
  EXPECT_EQ(line.sent, "13");
  EXPECT_EQ(In(UartRegister::LineStatus),
            pc::kLsrDataReady | pc::kLsrTransmitterHoldingEmpty | pc::kLsrTransmitterEmpty);
  EXPECT_EQ(In(UartRegister::Data), 'x');
  EXPECT_EQ(std::string(line.input.begin(), line.input.end()), "yz")
      << "what RBR had no room for stays on the host side";
}

TEST_F(UartTest, ReceivedByteTakesOneCharacterTime) {
  Out(UartRegister::ModemControl, pc::kMcrRts);  // the caller may send
  SetDivisor(48);
  line.Type("AB");
  uart.Service();
  EXPECT_EQ(uart.NextEventUs(), clock.NowUs() + kChar2400Us);
  Advance(kChar2400Us - 1);
  EXPECT_FALSE(DataReady());
  Advance(1);
  EXPECT_TRUE(DataReady());
  EXPECT_EQ(line.input.size(), 1u);

  // RBR is full: the next byte waits on the host side, however long the program takes.
  EXPECT_EQ(uart.NextEventUs(), UINT64_MAX);
  Advance(100 * kChar2400Us);
  EXPECT_EQ(In(UartRegister::LineStatus) & pc::kLsrOverrun, 0);
  EXPECT_EQ(In(UartRegister::Data), 'A');
  EXPECT_FALSE(DataReady());

  // Room again: the next byte needs its own character time from now.
  Advance(kChar2400Us - 1);
  EXPECT_FALSE(DataReady());
  Advance(1);
  EXPECT_EQ(In(UartRegister::Data), 'B');
  EXPECT_FALSE(DataReady());
  EXPECT_EQ(In(UartRegister::Data), 'B') << "RBR keeps the last byte";
}

TEST_F(UartTest, InputStaysOnTheLineUntilAProgramUsesTheUart) {
  line.Type("q");
  Advance(100 * kChar2400Us);
  EXPECT_EQ(uart.NextEventUs(), UINT64_MAX);
  EXPECT_EQ(line.input.size(), 1u);
  // The first register access puts the port in use, and the byte starts coming in once RTS
  // lets the caller send.
  In(UartRegister::Scratch);
  EXPECT_EQ(uart.NextEventUs(), UINT64_MAX);
  Out(UartRegister::ModemControl, pc::kMcrRts);
  EXPECT_EQ(uart.NextEventUs(), clock.NowUs() + 1042);
  Advance(1042);
  EXPECT_EQ(In(UartRegister::Data), 'q');
  // Input that arrives while there is room asks for service at once.
  line.Type("r");
  EXPECT_EQ(uart.NextEventUs(), clock.NowUs());
}

TEST_F(UartTest, StoppedLineHoldsTheShiftRegister) {
  SetDivisor(48);
  line.stopped = true;
  Out(UartRegister::Data, 'A');
  Advance(kChar2400Us);
  EXPECT_EQ(line.sent, "");
  EXPECT_EQ(In(UartRegister::LineStatus) & 0x60, pc::kLsrTransmitterHoldingEmpty);
  Out(UartRegister::Data, 'B');
  Advance(50 * kChar2400Us);
  EXPECT_EQ(In(UartRegister::LineStatus) & 0x60, 0) << "THR stays full behind the stuck byte";
  EXPECT_NE(uart.NextEventUs(), UINT64_MAX) << "the stuck byte is tried again later";

  // The stuck byte is offered again a character time after the last refusal.
  line.stopped = false;
  Advance(kChar2400Us);
  EXPECT_EQ(line.sent, "A");
  EXPECT_EQ(In(UartRegister::LineStatus) & 0x60, pc::kLsrTransmitterHoldingEmpty);
  Advance(kChar2400Us);
  EXPECT_EQ(line.sent, "AB");
}

TEST_F(UartTest, ModemStatusReportsCarrierChanges) {
  EXPECT_EQ(In(UartRegister::ModemStatus), pc::kMsrCts | pc::kMsrDsr | pc::kMsrCarrier)
      << "a line attached at start-up shows its signals without deltas";
  Out(UartRegister::InterruptEnable, pc::kIerModemStatus);
  Out(UartRegister::ModemControl, pc::kMcrOut2);
  EXPECT_FALSE(uart.InterruptRequest());

  line.carrier = false;
  uart.Service();
  EXPECT_TRUE(uart.InterruptRequest());
  EXPECT_EQ(In(UartRegister::InterruptId), pc::kIirModemStatus);
  EXPECT_EQ(In(UartRegister::ModemStatus), pc::kMsrCts | pc::kMsrDsr | pc::kMsrDeltaCarrier);
  EXPECT_EQ(In(UartRegister::ModemStatus), pc::kMsrCts | pc::kMsrDsr);
  EXPECT_EQ(In(UartRegister::InterruptId), pc::kIirNoInterrupt);
  EXPECT_FALSE(uart.InterruptRequest());

  // A change and its change back before anyone looks still leave the delta.
  line.carrier = true;
  uart.Service();
  line.carrier = false;
  uart.Service();
  EXPECT_EQ(In(UartRegister::ModemStatus), pc::kMsrCts | pc::kMsrDsr | pc::kMsrDeltaCarrier);
}

TEST(UartWithoutLine, SendsIntoNothingAndHearsNothing) {
  pc::Clock clock(true);
  pc::Uart8250 uart(clock);
  EXPECT_EQ(uart.Read(UartRegister::ModemStatus), 0);
  uart.Write(UartRegister::Data, 'z');
  EXPECT_EQ(uart.Read(UartRegister::LineStatus), pc::kLsrTransmitterHoldingEmpty);
  clock.AdvanceUs(1042);
  EXPECT_EQ(uart.Read(UartRegister::LineStatus),
            pc::kLsrTransmitterHoldingEmpty | pc::kLsrTransmitterEmpty);
  EXPECT_EQ(uart.NextEventUs(), UINT64_MAX);
}

TEST_F(UartTest, InterruptRequestFollowsOut2) {
  Out(UartRegister::InterruptEnable, pc::kIerTransmitterEmpty);  // THRE pending from now on
  struct Case {
    std::uint8_t mcr;
    bool request;
  };
  const std::vector<Case> cases = {
      {0x00, false},         {pc::kMcrDtr | pc::kMcrRts, false},
      {pc::kMcrOut2, true},  {0x0B, true},
      {pc::kMcrOut1, false}, {pc::kMcrOut2 | pc::kMcrLoopback, false},
  };
  for (const Case& c : cases) {
    Out(UartRegister::ModemControl, c.mcr);
    EXPECT_EQ(uart.InterruptRequest(), c.request) << "MCR " << int(c.mcr);
  }
  Out(UartRegister::ModemControl, pc::kMcrOut2);
  In(UartRegister::InterruptId);  // acknowledges THRE
  EXPECT_FALSE(uart.InterruptRequest());
}

TEST_F(UartTest, ModemControlDrivesTheLineAndStaysAsWritten) {
  Out(UartRegister::ModemControl, pc::kMcrDtr | pc::kMcrRts | pc::kMcrOut2);
  EXPECT_TRUE(line.dtr);
  EXPECT_TRUE(line.rts);
  // Nothing but an MCR write moves the modem lines: the rest of a driver's set-up leaves them.
  SetDivisor(12);
  Out(UartRegister::InterruptEnable, 0);
  In(UartRegister::ModemStatus);
  In(UartRegister::InterruptId);
  EXPECT_EQ(uart.ModemControl(), 0x0B);
  EXPECT_TRUE(line.dtr);
  EXPECT_TRUE(line.rts);
  Out(UartRegister::ModemControl, pc::kMcrRts);
  EXPECT_FALSE(line.dtr);
  EXPECT_TRUE(line.rts);
}

TEST_F(UartTest, LoopbackTurnsTransmitterIntoReceiver) {
  Out(UartRegister::ModemControl, pc::kMcrDtr | pc::kMcrRts | pc::kMcrOut2);
  ASSERT_TRUE(line.dtr);
  Out(UartRegister::ModemControl, pc::kMcrLoopback | 0x0F);
  EXPECT_EQ(In(UartRegister::ModemStatus) & 0xF0, 0xF0) << "MSR follows MCR";
  EXPECT_FALSE(line.dtr) << "the chip holds its outputs inactive in loopback";
  line.Type("L");
  Out(UartRegister::Data, 'k');
  Advance(1042);
  EXPECT_EQ(line.sent, "");
  EXPECT_EQ(In(UartRegister::Data), 'k');
  EXPECT_EQ(line.input.size(), 1u) << "the line is cut off from the receiver";
  Out(UartRegister::ModemControl, pc::kMcrLoopback | pc::kMcrDtr);
  EXPECT_EQ(In(UartRegister::ModemStatus),
            pc::kMsrDsr | pc::kMsrDeltaCts | pc::kMsrTrailingRing | pc::kMsrDeltaCarrier);
}

TEST_F(UartTest, FifoControlEnablesAndClearsFifos) {
  Out(UartRegister::ModemControl, pc::kMcrRts);  // the caller may send
  Out(UartRegister::InterruptId, 0x07);
  EXPECT_TRUE(uart.FifosEnabled());
  EXPECT_EQ(In(UartRegister::InterruptId), pc::kIirFifosEnabled | pc::kIirNoInterrupt);

  // Sixteen bytes fit; the rest stays on the host side, without overrun.
  line.Type("0123456789abcdefXYZ");
  uart.Service();
  Advance(1042 * 40);
  EXPECT_EQ(line.input.size(), 3u);
  EXPECT_EQ(In(UartRegister::LineStatus) & pc::kLsrOverrun, 0);
  std::string got;
  for (int i = 0; i < 4; ++i) got += static_cast<char>(In(UartRegister::Data));
  EXPECT_EQ(got, "0123");

  // Clearing the receive FIFO drops what it holds.
  Out(UartRegister::InterruptId, pc::kFcrEnable | pc::kFcrClearReceive);
  EXPECT_FALSE(DataReady());

  // FCR bits other than the enable are taken only together with it.
  Out(UartRegister::InterruptId, 0x00);
  EXPECT_FALSE(uart.FifosEnabled());
  EXPECT_EQ(In(UartRegister::InterruptId), pc::kIirNoInterrupt);
}

TEST_F(UartTest, TransmitFifoHoldsSixteenBytesBehindTheShiftRegister) {
  Out(UartRegister::InterruptId, 0x07);
  Out(UartRegister::InterruptEnable, pc::kIerTransmitterEmpty);
  In(UartRegister::InterruptId);
  const std::string bytes = "ABCDEFGHIJKLMNOPQ";  // one for the shift register, sixteen queued
  for (char c : bytes) Out(UartRegister::Data, static_cast<std::uint8_t>(c));
  Out(UartRegister::Data, '!');  // the FIFO is full: lost
  EXPECT_EQ(In(UartRegister::LineStatus) & 0x60, 0);
  Advance(Chars9600Us(16));
  EXPECT_EQ(line.sent, bytes.substr(0, 16));
  EXPECT_EQ(In(UartRegister::InterruptId), 0xC2) << "raised when the FIFO ran empty";
  Advance(1042);
  EXPECT_EQ(line.sent, bytes);
  EXPECT_EQ(In(UartRegister::LineStatus) & 0x60, 0x60);

  // Clearing the transmit FIFO drops what waits; the byte being shifted still goes.
  line.TakeSent();
  Out(UartRegister::Data, '1');
  Out(UartRegister::Data, '2');
  Out(UartRegister::Data, '3');
  Out(UartRegister::InterruptId, pc::kFcrEnable | pc::kFcrClearTransmit);
  EXPECT_EQ(In(UartRegister::LineStatus) & 0x60, pc::kLsrTransmitterHoldingEmpty);
  Advance(10 * 1041);
  EXPECT_EQ(line.sent, "1");
}

TEST_F(UartTest, FifoCharacterTimeoutAfterFourCharacterTimes) {
  Out(UartRegister::ModemControl, pc::kMcrRts);  // the caller may send
  Out(UartRegister::InterruptId, 0x07);
  Out(UartRegister::InterruptEnable, pc::kIerReceivedData);
  line.Type("t");
  uart.Service();
  Advance(1042);
  EXPECT_EQ(In(UartRegister::InterruptId), 0xC4) << "trigger level 1 is reached";
  Advance(Chars9600Us(5) - 1042 - 1);
  EXPECT_EQ(In(UartRegister::InterruptId), 0xC4);
  EXPECT_EQ(uart.NextEventUs(), clock.NowUs() + 1);
  Advance(1);
  EXPECT_EQ(In(UartRegister::InterruptId), 0xCC);
  EXPECT_EQ(In(UartRegister::Data), 't');
  EXPECT_EQ(In(UartRegister::InterruptId), 0xC1);
}

struct TriggerCase {
  std::uint8_t fcr;
  int bytes;
  std::uint8_t iirAfterBytes;
};

TEST_F(UartTest, FifoTriggerLevelDecidesReceivedDataInterrupt) {
  Out(UartRegister::ModemControl, pc::kMcrRts);  // the caller may send
  const std::vector<TriggerCase> cases = {
      {0x41, 3, 0xC1}, {0x41, 4, 0xC4},  {0x81, 7, 0xC1},
      {0x81, 8, 0xC4}, {0xC1, 13, 0xC1}, {0xC1, 14, 0xC4},
  };
  Out(UartRegister::InterruptEnable, pc::kIerReceivedData);
  for (const TriggerCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "FCR " << int(c.fcr) << ", " << c.bytes << " bytes");
    Out(UartRegister::InterruptId, c.fcr | pc::kFcrClearReceive);
    line.Type(std::string(static_cast<std::size_t>(c.bytes), 'b'));
    uart.Service();
    Advance(Chars9600Us(static_cast<std::uint64_t>(c.bytes)));
    EXPECT_EQ(In(UartRegister::InterruptId), c.iirAfterBytes);
    // Below the trigger level the time-out still reports the bytes.
    Advance(Chars9600Us(4));
    EXPECT_EQ(In(UartRegister::InterruptId), 0xCC);
  }
}

}  // namespace
