/*
 * Drives the interrupt-driven UART driver against a simulated PC and checks it from both ends:
 * through the I/O ports, interrupt vectors and driver state on one side, and through the bytes,
 * speed and modem signals seen by a memory line on the other. Received characters go from the line
 * into the UART, are moved by the handler into the driver's ring and are then read by the test;
 * sent characters take the opposite path. Steps that wait for interrupts go inside Run, and a port
 * must be opened before the driver moves data for it.
 */
#include "comm/uart_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pc/classic/crt.h"
#include "pc/classic/ports.h"
#include "pc/devices/uart8250.h"
#include "pc/host/memory_line.h"
#include "pc/machine.h"
#include "support/virtual_pc.h"

namespace {

using pc::UartRegister;

constexpr std::uint16_t kRxSize = 2048;
constexpr std::uint16_t kTxSize = 256;
// Mask register of the first interrupt controller: a set bit blocks that IRQ line, so an open port
// needs its bit clear.
constexpr std::uint16_t kPicMask = 0x21;

void StandIn(void*) {}  // the vector found before the driver installs its handler

// Ports count from 1 but the base table from 0, so pass only 1 to 4; port 0 would index before the
// table.
std::uint16_t Reg(int port, UartRegister reg) {
  return static_cast<std::uint16_t>(pc::kComBase[port - 1] + static_cast<int>(reg));
}

// Since 7 and 256 share no factor, the values repeat only after 256 bytes, so a lost or swapped
// character shows up in a comparison. With offset 5 the text starts 5, 12, 19. Long texts also
// contain 0x00 and 0xFF, so compare whole strings and never treat a zero as the end.
std::string Bytes(std::size_t n, int offset = 0) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + offset) & 0xFF);
  return s;
}

class UartDriverTest : public ::testing::Test {
 protected:
  // IRQ 3 and 4 arrive on vectors 0x0B and 0x0C. A recognisable handler there lets the tests tell
  // a restored vector from an untouched or overwritten one.
  UartDriverTest() {
    for (int irq : {3, 4}) pc::SetVector(static_cast<std::uint8_t>(irq + 8), {StandIn});
  }

  // Runs the steps as a program run; a wait that never ends is stopped by the idle limit.
  void Run(const std::function<void()>& steps) { ASSERT_EQ(vm.Run(steps), 0); }

  // A failed assertion here leaves only this helper; the calling test carries on.
  void Open(int port, std::uint32_t speedBps = 115200) {
    ASSERT_TRUE(driver.Open(port, kRxSize, kTxSize));
    driver.SetLine(port, speedBps, 8, 'N', 1);
  }

  // Lets the UART take everything typed on the line and the handler move it into the ring.
  void Deliver(int port, pc::MemoryLine& line) {
    // Both places must be empty: the line, and the receive register, whose data-ready flag is bit
    // 0 of the line status. Nothing here reads the ring, so it must have room for what is still to
    // come, or the wait lasts until the idle limit.
    while (!line.input.empty() || (pc::In8(Reg(port, UartRegister::LineStatus)) & 0x01)) {
      pc::WaitForInterrupt();
    }
  }

  // Waits until everything queued has left the UART for the line.
  void Flush(int port) {
    // Drain ends once the ring is empty, when the holding and shift registers may still hold a
    // byte each; the status bit polled next covers those two.
    driver.Drain(port);
    while (!(pc::In8(Reg(port, UartRegister::LineStatus)) & pc::kLsrTransmitterEmpty)) {
      pc::WaitForInterrupt();
    }
  }

  // Read answers 0 for an empty ring, but 0 is also a valid character, so CharWaiting has to end
  // the loop.
  std::string ReadAll(int port) {
    std::string s;
    while (driver.CharWaiting(port)) s += driver.Read(port);
    return s;
  }

  // The driver's handler as installed on an IRQ line's vector.
  pc::InterruptHandler Handler() { return pc::InterruptHandler{&comm::UartDriver::Entry, &driver}; }

  // Members are built in this order and destroyed in reverse: the machine must exist before lines
  // are attached to it, and it outlives the driver.
  support::VirtualPc vm;
  // Ports 1 and 3 share IRQ 4, which the tests of shared vectors and of closing one port beside
  // another rely on.
  pc::MemoryLine& line1 = vm.AttachMemoryLine(1);
  pc::MemoryLine& line3 = vm.AttachMemoryLine(3);
  comm::UartDriver driver;
};

TEST_F(UartDriverTest, SetLineProgramsDivisorAndLineControl) {
  struct Case {
    std::uint32_t speedBps;
    int dataBits;
    char parity;
    int stopBits;
    std::uint16_t divisor;
    std::uint8_t lcr;
  };
  // The divisor is 115200 / speed rounded down: 110 gives 1047. Speed 0 yields 2304 (50 bit/s),
  // and speeds above 115200 stay at 1. Line control adds up data bits, stop bit and parity: 7, E,
  // 2 is 0x02 + 0x04 + 0x18 = 0x1E. Unsupported values fall back to 8 data bits, no parity and one
  // stop bit, and parity letters work in either case.
  const std::vector<Case> cases = {
      {2400, 8, 'N', 1, 48, 0x03},  {0, 8, 'N', 1, 2304, 0x03},   {9600, 8, 'N', 1, 12, 0x03},
      {19200, 8, 'N', 1, 6, 0x03},  {38400, 8, 'N', 1, 3, 0x03},  {115200, 8, 'N', 1, 1, 0x03},
      {400000, 8, 'N', 1, 1, 0x03}, {110, 8, 'N', 1, 1047, 0x03}, {300, 7, 'E', 2, 384, 0x1E},
      {1200, 8, 'o', 1, 96, 0x0B},  {1200, 8, 'M', 1, 96, 0x2B},  {1200, 8, 's', 1, 96, 0x3B},
      {1200, 5, 'Q', 3, 96, 0x00},  {1200, 9, 'N', 1, 96, 0x03},  {1200, 4, 'N', 2, 96, 0x07},
  };
  Open(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.speedBps << " " << c.dataBits << c.parity << c.stopBits);
    driver.SetLine(1, c.speedBps, c.dataBits, c.parity, c.stopBits);
    EXPECT_EQ(vm.machine.Uart(1).Divisor(), c.divisor);
    EXPECT_EQ(pc::In8(Reg(1, UartRegister::LineControl)), c.lcr);  // DLAB closed again
    // OUT2 belongs in the set because on a PC it gates the UART's interrupt line.
    EXPECT_EQ(vm.machine.Uart(1).ModemControl(), pc::kMcrDtr | pc::kMcrRts | pc::kMcrOut2);
  }
}

TEST_F(UartDriverTest, DivisorLatchReadsBackThroughThePorts) {
  Open(1, 2400);
  // 0x83 is 8N1 with the divisor latch opened, so the next two reads return the low and high bytes
  // of 48 (0x30, 0x00) instead of data and interrupt enable.
  pc::Out8(Reg(1, UartRegister::LineControl), 0x83);
  EXPECT_EQ(pc::In8(Reg(1, UartRegister::Data)), 0x30);
  EXPECT_EQ(pc::In8(Reg(1, UartRegister::InterruptEnable)), 0x00);
  pc::Out8(Reg(1, UartRegister::LineControl), 0x03);
  EXPECT_EQ(line1.speedBps, 2400u);
}

TEST_F(UartDriverTest, OpenInstallsHandlerOnThePortsIrqLine) {
  struct Case {
    int port;
    int irq;
  };
  for (const Case& c : std::vector<Case>{{1, 4}, {2, 3}, {3, 4}, {4, 3}}) {
    SCOPED_TRACE(c.port);
    const auto vector = static_cast<std::uint8_t>(c.irq + 8);
    pc::SetVector(vector, {StandIn});
    // With every line masked beforehand, the one bit Open clears stands out: 0xEF for IRQ 4, 0xF7
    // for IRQ 3.
    pc::Out8(kPicMask, 0xFF);

    ASSERT_TRUE(driver.Open(c.port, kRxSize, kTxSize));
    EXPECT_EQ(pc::GetVector(vector), Handler());
    EXPECT_EQ(pc::In8(kPicMask), static_cast<std::uint8_t>(0xFF & ~(1u << c.irq)));
    // 0x0D enables the receive, line status and modem status interrupts; the transmitter interrupt
    // (0x02) stays off while nothing is queued.
    EXPECT_EQ(vm.machine.Uart(c.port).InterruptEnable(), 0x0D);

    driver.Close(c.port);
    EXPECT_EQ(pc::GetVector(vector), pc::InterruptHandler{StandIn});
    EXPECT_EQ(pc::In8(kPicMask), 0xFF);
  }
}

TEST_F(UartDriverTest, OpenRefusesBadPortsAndSecondOpen) {
  for (int port : {0, -1, 5, 100}) EXPECT_FALSE(driver.Open(port, kRxSize, kTxSize)) << port;
  EXPECT_FALSE(driver.Open(1, 0, kTxSize));
  EXPECT_FALSE(driver.Open(1, kRxSize, 0));
  // A refused open must not have touched the vector, even when the port number was valid and only
  // a ring size was zero.
  EXPECT_EQ(pc::GetVector(0x0C), pc::InterruptHandler{StandIn});

  ASSERT_TRUE(driver.Open(1, kRxSize, kTxSize));
  EXPECT_FALSE(driver.Open(1, kRxSize, kTxSize));
  EXPECT_TRUE(driver.PortState(1).isOpen);
  driver.CloseAll();
}

TEST_F(UartDriverTest, ClosedPortIsLeftAlone) {
  // Nothing opened: every operation but the carrier check does nothing and answers 0 or false.
  pc::Out8(Reg(1, UartRegister::ModemControl), 0x00);
  line1.Type("x");
  Run([&] {
    driver.SetLine(1, 2400, 8, 'N', 1);
    driver.Write(1, 'a');
    driver.Drain(1);
    for (int i = 0; i < 10; ++i) pc::WaitForInterrupt();
    EXPECT_FALSE(driver.CharWaiting(1));
    EXPECT_EQ(driver.Read(1), 0);
    driver.Close(1);
    for (int port : {0, 5}) {
      driver.Write(port, 'a');
      EXPECT_EQ(driver.Read(port), 0);
      EXPECT_FALSE(driver.CharWaiting(port));
      EXPECT_FALSE(driver.Carrier(port));
    }
  });
  // SetLine at 2400 would have left 48 here; 12 shows the closed port's divisor was not written.
  EXPECT_EQ(vm.machine.Uart(1).Divisor(), 12);
  EXPECT_EQ(vm.machine.Uart(1).ModemControl(), 0x00);
  EXPECT_EQ(line1.sent, "");
  EXPECT_EQ(pc::GetVector(0x0C), pc::InterruptHandler{StandIn});
}

// A paste far larger than the ring, read one character every 5 ms: RTS goes down at three
// quarters and up again below one quarter, and every character arrives, in order.
TEST_F(UartDriverTest, APasteLargerThanTheRingArrivesWholeThroughFlowControl) {
  const std::string typed = Bytes(10 * 1024, 5);
  line1.Type(typed);
  // Reading 10240 characters at 5 ms each takes over 51 simulated seconds, so the idle limit is
  // lifted and stepsLeft bounds the loop instead.
  vm.SetIdleLimit(UINT64_MAX);
  std::string got;
  std::uint16_t most = 0;
  bool sawRtsLow = false;
  Run([&] {
    Open(1, 38400);
    std::uint64_t stepsLeft = 1000000;
    while (got.size() < typed.size() && --stepsLeft > 0) {
      pc::Delay(5);
      const comm::UartDriver::Port& p = driver.PortState(1);
      // Equal indices mean either empty or full, so the flag decides first. Otherwise the distance
      // wraps: head 10 and tail 2040 give (10 + 2048 - 2040) % 2048 = 18.
      const std::uint16_t count =
          (p.portStatus & comm::kRxFull)
              ? kRxSize
              : static_cast<std::uint16_t>((p.rxHead + kRxSize - p.rxTail) % kRxSize);
      most = std::max(most, count);
      if (!line1.rts) {
        sawRtsLow = true;
        EXPECT_GE(count, kRxSize / 4) << "RTS is low only until the ring is below a quarter";
      }
      if (driver.CharWaiting(1)) got += driver.Read(1);
    }
  });
  EXPECT_EQ(got.size(), typed.size());
  EXPECT_TRUE(got == typed) << "lost or out of order";
  EXPECT_TRUE(sawRtsLow);
  EXPECT_LT(most, kRxSize) << "the ring never filled";
  EXPECT_TRUE(line1.rts);
}

// A caller's modem that ignores RTS fills the ring anyway: the next character waits in the
// UART, and the line behind it, instead of being dropped.
TEST_F(UartDriverTest, AFullRingLeavesTheNextCharacterWaitingInTheUart) {
  const std::string typed = Bytes(40, 9);
  line1.Type(typed);
  // The 0x0B written here raises DTR, RTS and OUT2 together; leaving out OUT2 would cut off the
  // interrupts the test depends on.
  const auto mcr = Reg(1, UartRegister::ModemControl);
  std::string got;
  Run([&] {
    ASSERT_TRUE(driver.Open(1, 16, kTxSize));
    driver.SetLine(1, 115200, 8, 'N', 1);
    // RTS pushed up behind the driver's back after each step: the sender never waits.
    for (int i = 0; i < 200; ++i) pc::Out8(mcr, 0x0B), pc::WaitForInterrupt();
    EXPECT_EQ(driver.PortState(1).portStatus & comm::kRxFull, comm::kRxFull);
    // The ring holds 16 of the 40 characters. Reading must set the held reception going again, or
    // the rest would never arrive.
    EXPECT_TRUE(driver.PortState(1).receiveHeld);
    for (int i = 0; i < 2000 && got.size() < typed.size(); ++i) {
      if (driver.CharWaiting(1)) got += driver.Read(1);
      pc::Out8(mcr, 0x0B);
      pc::WaitForInterrupt();
    }
  });
  EXPECT_TRUE(got == typed) << "got " << got.size() << " of " << typed.size();
}

TEST_F(UartDriverTest, WriteWaitsForRoomWhileTheLineIsStopped) {
  line1.stopped = true;
  const std::string text = Bytes(600, 3);
  std::size_t queued = 0;
  std::uint64_t idleCalls = 0;
  std::size_t sentAtUnstop = 0;
  Run([&] {
    Open(1);
    // Fill the ring: the UART itself holds the first bytes in its shift register and THR.
    while (!(driver.PortState(1).portStatus & comm::kTxFull)) {
      driver.Write(1, text[queued++]);
    }
    EXPECT_GE(queued, kTxSize);
    // 256 in the ring plus one each in the holding and shift registers makes 258 at most.
    EXPECT_LE(queued, kTxSize + 2u);
    // A full ring has the same indices as an empty one; only the status flag tells them apart.
    EXPECT_EQ(driver.PortState(1).txHead, driver.PortState(1).txTail);

    // The hook runs while the machine idles, so the line is released only if the next Write really
    // waits; a Write that returned early would leave idleCalls below 100.
    vm.OnIdle([&] {
      if (++idleCalls == 100) {
        sentAtUnstop = line1.sent.size();
        line1.stopped = false;
      }
    });
    driver.Write(1, text[queued++]);
    EXPECT_GE(idleCalls, 100u);
    EXPECT_GE(line1.sent.size(), 1u);
    vm.OnIdle({});

    while (queued < text.size()) driver.Write(1, text[queued++]);
    Flush(1);
  });
  EXPECT_EQ(sentAtUnstop, 0u);
  EXPECT_EQ(line1.sent, text);
}

TEST_F(UartDriverTest, BothDirectionsAtOnceLoseNothing) {
  // Receiving while sending: the handler must keep the transmitter going behind each receive.
  struct Case {
    std::uint32_t speedBps;
    std::size_t count;
  };
  for (const Case& c : std::vector<Case>{{115200, 3000}, {2400, 300}}) {
    SCOPED_TRACE(c.speedBps);
    const std::string in = Bytes(c.count, 1);
    const std::string out = Bytes(c.count, 2);
    // Both rounds use the same line, so leftovers from the first would spoil the comparison.
    line1.input.clear();
    line1.sent.clear();
    line1.Type(in);
    std::string got;
    Run([&] {
      Open(1, c.speedBps);
      for (char ch : out) {
        driver.Write(1, ch);
        // Reading after each write keeps the ring from filling: the 3000 incoming characters are
        // more than its 2048 places.
        got += ReadAll(1);
      }
      Flush(1);
      Deliver(1, line1);
      got += ReadAll(1);
      // The port must be closed before the next round, because opening an open port is refused.
      driver.CloseAll();
    });
    EXPECT_EQ(got, in);
    EXPECT_EQ(line1.sent, out);
  }
}

TEST_F(UartDriverTest, DrainReturnsWithTheLastByteHandedToTheUart) {
  Run([&] {
    Open(1, 9600);
    for (char ch : std::string("drain me")) driver.Write(1, ch);
    driver.Drain(1);
    EXPECT_TRUE(driver.PortState(1).portStatus & comm::kTxEmpty);
    EXPECT_EQ(vm.machine.Uart(1).InterruptEnable() & pc::kIerTransmitterEmpty, 0);
    EXPECT_GE(line1.sent.size(), 6u);  // at most THR and the shift register still hold bytes
    Flush(1);
    EXPECT_EQ(line1.sent, "drain me");
  });
}

TEST_F(UartDriverTest, CarrierFollowsTheLineWithoutAnOpenPort) {
  for (bool carrier : {true, false, true}) {
    line3.carrier = carrier;
    EXPECT_EQ(driver.Carrier(3), carrier);
  }
  // A port with no line behind it has no carrier.
  EXPECT_FALSE(driver.Carrier(2));
}

TEST_F(UartDriverTest, FifosLeftOnByAnEarlierProgram) {
  // Writing to the interrupt identification address reaches the FIFO control register; 0xC7
  // enables and clears both FIFOs with a receive trigger level of 14 bytes.
  pc::Out8(Reg(1, UartRegister::InterruptId), 0xC7);
  ASSERT_TRUE(vm.machine.Uart(1).FifosEnabled());
  const std::string in = Bytes(100, 5);
  const std::string out = Bytes(100, 6);
  line1.Type(in);
  std::string got;
  Run([&] {
    Open(1);
    for (char ch : out) driver.Write(1, ch);
    Flush(1);
    Deliver(1, line1);
    got = ReadAll(1);
    EXPECT_TRUE(vm.machine.Uart(1).FifosEnabled());
  });
  EXPECT_EQ(got, in);
  EXPECT_EQ(line1.sent, out);
}

TEST_F(UartDriverTest, ReopenInstallsAgainAndRestoresTheFirstVector) {
  Run([&] {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      Open(1);
      EXPECT_EQ(pc::GetVector(0x0C), Handler());
      line1.Type("r");
      Deliver(1, line1);
      EXPECT_EQ(driver.Read(1), 'r');
      driver.CloseAll();
      EXPECT_EQ(pc::GetVector(0x0C), pc::InterruptHandler{StandIn});
      EXPECT_TRUE(pc::In8(kPicMask) & 0x10);
      EXPECT_FALSE(driver.IrqState(4).handlerInstalled);
    }
  });
}

TEST_F(UartDriverTest, SharedIrqLineStaysServedForTheOtherPort) {
  Run([&] {
    Open(3);
    Open(1);
    EXPECT_EQ(driver.IrqState(4).savedVector,
              pc::InterruptHandler{StandIn});  // not installed twice

    driver.Close(1);
    // Port 3 still needs IRQ 4, so closing port 1 may neither mask the line nor restore the
    // vector.
    EXPECT_EQ(pc::In8(kPicMask) & 0x10, 0);
    EXPECT_EQ(pc::GetVector(0x0C), Handler());
    line3.Type("still here");
    Deliver(3, line3);
    EXPECT_EQ(ReadAll(3), "still here");

    driver.Close(3);
    EXPECT_EQ(pc::GetVector(0x0C), pc::InterruptHandler{StandIn});
    EXPECT_TRUE(pc::In8(kPicMask) & 0x10);
  });
}

TEST_F(UartDriverTest, CloseRestoresEachPortsOwnIer) {
  // The two ports start with different values, so restoring one port's setting to the other would
  // be noticed.
  pc::Out8(Reg(1, UartRegister::InterruptEnable), 0x01);
  pc::Out8(Reg(3, UartRegister::InterruptEnable), 0x00);
  Run([&] {
    Open(1);
    Open(3);
    driver.Close(1);
    EXPECT_EQ(vm.machine.Uart(1).InterruptEnable(), 0x01);
    driver.Close(3);
    EXPECT_EQ(vm.machine.Uart(3).InterruptEnable(), 0x00);
  });
}

TEST_F(UartDriverTest, CloseKeepsTheCallerConnected) {
  Run([&] {
    Open(1);
    Open(3);
    driver.Write(1, 'x');
    Flush(1);
    driver.CloseAll();
  });
  for (int port : {1, 3}) {
    SCOPED_TRACE(port);
    // DTR and RTS stay up after closing, since a modem commonly hangs up when DTR drops.
    EXPECT_EQ(vm.machine.Uart(port).ModemControl() & (pc::kMcrDtr | pc::kMcrRts), 0x03);
    EXPECT_FALSE(driver.PortState(port).isOpen);
    EXPECT_TRUE(driver.PortState(port).rxBuffer == nullptr);
  }
  for (pc::MemoryLine* line : {&line1, &line3}) {
    EXPECT_TRUE(line->dtr);
    EXPECT_TRUE(line->rts);
  }
}

TEST_F(UartDriverTest, ReopenStartsWithEmptyRings) {
  // A port closed with characters unread and its indices far into a large ring, opened again
  // with small rings: a character arriving before UartSetLine lands in the new, empty ring.
  const std::string typed = Bytes(300, 9);
  line1.Type(typed);
  Run([&] {
    Open(1);
    Deliver(1, line1);
    // This leaves 200 characters unread and both indices beyond 16, so an index carried over would
    // point outside the small ring opened next.
    for (int i = 0; i < 100; ++i) driver.Read(1);
    driver.CloseAll();

    // The driver is opened directly because the fixture's Open would also call SetLine, and the
    // test wants reception to work before that.
    ASSERT_TRUE(driver.Open(1, 16, 16));
    EXPECT_FALSE(driver.CharWaiting(1));
    line1.Type("after");
    Deliver(1, line1);
    EXPECT_EQ(ReadAll(1), "after");
  });
}

}  // namespace
