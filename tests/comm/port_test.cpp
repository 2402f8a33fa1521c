/*
 * Exercises the free functions of the port layer on a virtual PC, over the internal UART driver
 * and over a FOSSIL, and checks what they leave in the emulated chips, the interrupt vectors and
 * the memory-backed lines. The layer keeps its state in the globals comm::portState and
 * comm::uartDriver, so the fixture resets both before a test. The calls have an order: choose a
 * driver, open a port, set the speed, transfer, close. Steps that may wait for the line go through
 * Run, which turns a non-zero exit of the virtual program into a test failure.
 */
#include "comm/port.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "comm/fossil_interface.h"
#include "comm/uart_driver.h"
#include "pc/classic/dos.h"
#include "pc/classic/ports.h"
#include "pc/host/memory_line.h"
#include "pc/machine.h"
#include "pc/registers.h"
#include "support/virtual_pc.h"

namespace {

// Does nothing; it marks the vectors before a driver opens, so a test can tell that closing put
// the earlier handler back.
void StandIn(void*) {}

enum class Driver { kUart, kFossil };

const char* Name(Driver d) { return d == Driver::kUart ? "internal UART driver" : "FOSSIL"; }

class PortLayerTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so the vectors are set with the virtual PC
  // already in place. 0x0B and 0x0C belong to IRQ 3 (COM2) and IRQ 4 (COM1).
  PortLayerTest() {
    comm::portState = {};
    comm::uartDriver = {};
    for (const std::uint8_t vector : {std::uint8_t{0x0B}, std::uint8_t{0x0C}}) pc::SetVector(vector, {StandIn});
  }
  // Runs before the members are destroyed, so the global driver state is reset while the virtual
  // PC still exists.
  ~PortLayerTest() override { comm::uartDriver = {}; }

  void Run(const std::function<void()>& steps) { ASSERT_EQ(vm.Run(steps), 0); }

  // Selects the driver (with a FOSSIL loaded for the FOSSIL one) and opens the port at 19200.
  void Start(Driver driver, std::int16_t port) {
    if (driver == Driver::kFossil) {
      vm.machine.fossilLoaded = true;
      comm::UseFossil();
    } else {
      comm::UseUartDriver();
    }
    comm::OpenPort(port);
    // A failed assertion leaves Start alone; the calling test carries on with a port that is not
    // open.
    ASSERT_TRUE(comm::portState.portOpenResult);
    comm::SetPortSpeed(19200);
  }

  support::VirtualPc vm;
  // Indexed by COM number minus one. It has to stay below vm, because its initialiser calls vm and
  // members are built in order of declaration.
  std::vector<pc::MemoryLine*> lines = {&vm.AttachMemoryLine(1), &vm.AttachMemoryLine(2),
                                        &vm.AttachMemoryLine(3)};
};

TEST_F(PortLayerTest, UartOpenPortOpensTheNamedComPort) {
  comm::UseUartDriver();
  // The second round opens a port that is already open, which must succeed and give the same
  // state.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    comm::OpenPort(2);
    EXPECT_TRUE(comm::portState.portOpenResult);
    EXPECT_EQ(comm::portState.portNumber, 2);
    EXPECT_TRUE(comm::uartDriver.ports[2].isOpen);
    EXPECT_EQ(pc::GetVector(0x0B), pc::InterruptHandler{comm::UartInterrupt});
    // Bit 3 of the interrupt controller's mask stands for IRQ 3; a clear bit lets the interrupt
    // through.
    EXPECT_EQ(pc::In8(0x21) & 0x08, 0);
    // 0x0D enables received data (0x01), line status (0x04) and modem status (0x08). The
    // transmitter interrupt (0x02) is off, as nothing is queued.
    EXPECT_EQ(vm.machine.Uart(2).InterruptEnable(), 0x0D);
  }
  // Opening another port closes the one held before.
  comm::OpenPort(1);
  EXPECT_TRUE(comm::portState.portOpenResult);
  EXPECT_FALSE(comm::uartDriver.ports[2].isOpen);
  // Also shows that the repeated open did not save the driver's own handler as the one to restore.
  EXPECT_EQ(pc::GetVector(0x0B), pc::InterruptHandler{StandIn});

  comm::ClosePort();
  EXPECT_FALSE(comm::uartDriver.ports[1].isOpen);
  EXPECT_EQ(pc::GetVector(0x0C), pc::InterruptHandler{StandIn});
}

TEST_F(PortLayerTest, OpenPortOutsideTheRangeFails) {
  struct Case {
    Driver driver;
    std::int16_t port;
  };
  const std::vector<Case> cases = {
      {Driver::kUart, 0},   {Driver::kUart, 5},    {Driver::kUart, -2},
      {Driver::kFossil, 0}, {Driver::kFossil, -1}, {Driver::kFossil, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << Name(c.driver) << " port " << c.port);
    comm::portState = {};
    comm::uartDriver = {};
    // Loaded for the UART cases too, so a FOSSIL case fails because of its port number and the
    // check below can catch a port activated by mistake.
    vm.machine.fossilLoaded = true;
    // With a character waiting on each line, a false CharWaiting shows that no other port is read
    // in place of the refused one.
    for (pc::MemoryLine* line : lines) line->Type("k");
    c.driver == Driver::kFossil ? comm::UseFossil() : comm::UseUartDriver();
    Run([&] {
      comm::OpenPort(c.port);
      EXPECT_FALSE(comm::portState.portOpenResult);
      // After a failed open the remaining calls must return at once and touch no line.
      comm::SetPortSpeed(2400);
      comm::SendChar('x');
      comm::DrainOutput();
      EXPECT_FALSE(comm::CharWaiting());
      EXPECT_EQ(comm::ReceiveChar(), 0);
      comm::ClosePort();
    });
    for (int fossilPort = 0; fossilPort < 4; ++fossilPort) {
      EXPECT_FALSE(vm.machine.fossil.PortActive(fossilPort));
    }
    for (pc::MemoryLine* line : lines) {
      EXPECT_EQ(line->sent, "");
      line->input.clear();
    }
  }
}

TEST_F(PortLayerTest, FossilOpenPortGivesUpThePreviousPort) {
  vm.machine.fossilLoaded = true;
  comm::UseFossil();
  comm::OpenPort(1);
  EXPECT_TRUE(comm::portState.portOpenResult);
  // FOSSIL ports count from zero: COM1 is 0 and COM3, opened below, is 2.
  EXPECT_EQ(comm::portState.fossilPort, 0);
  EXPECT_TRUE(vm.machine.fossil.PortActive(0));

  comm::OpenPort(3);
  EXPECT_TRUE(comm::portState.portOpenResult);
  EXPECT_EQ(comm::portState.portNumber, 3);
  EXPECT_EQ(comm::portState.fossilPort, 2);
  EXPECT_FALSE(vm.machine.fossil.PortActive(0));
  EXPECT_TRUE(vm.machine.fossil.PortActive(2));

  comm::ClosePort();
  EXPECT_FALSE(vm.machine.fossil.PortActive(2));
}

TEST_F(PortLayerTest, FirstFossilOpenDeinitialisesNoOtherPort) {
  // A port the BBS's FOSSIL already serves stays served when the door opens another one.
  vm.machine.fossilLoaded = true;
  // Interrupt 14h function 04h initialises the FOSSIL port given in DX, here COM1, without the
  // port layer knowing.
  pc::Registers r;
  r.ax = 0x0400;
  r.dx = 0;
  pc::Int14(r);
  ASSERT_TRUE(vm.machine.fossil.PortActive(0));

  comm::UseFossil();
  comm::OpenPort(2);
  EXPECT_TRUE(comm::portState.portOpenResult);
  // fossilPort reads 0 for COM1 and also after a failed open, so that number alone does not prove
  // the layer holds a port to give up.
  EXPECT_TRUE(vm.machine.fossil.PortActive(0));
  EXPECT_TRUE(vm.machine.fossil.PortActive(1));
}

TEST_F(PortLayerTest, FossilOpenFailsWithoutAFossilLoaded) {
  vm.machine.fossilLoaded = false;
  comm::UseFossil();
  comm::OpenPort(1);
  EXPECT_FALSE(comm::portState.portOpenResult);
  EXPECT_EQ(comm::portState.fossilPort, 0);
}

TEST_F(PortLayerTest, FossilSpeedCodes) {
  struct Case {
    std::uint16_t speedBps;
    std::uint8_t code;
  };
  // The top three bits carry the speed and the low 0x03 means 8N1: 2400 is 101 in binary, giving
  // 0xA3. Speeds without an entry of their own, 600 and 0 among them, get the code for 19200.
  const std::vector<Case> cases = {
      {300, 0x43},   {1200, 0x83},  {2400, 0xA3}, {4800, 0xC3}, {9600, 0xE3},
      {19200, 0x03}, {38400, 0x03}, {600, 0x03},  {0, 0x03},    {57600, 0x03},
  };
  vm.machine.fossilLoaded = true;
  comm::UseFossil();
  comm::OpenPort(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speedBps);
    EXPECT_EQ(comm::FossilSpeedCode(c.speedBps), c.code);
    comm::SetPortSpeed(c.speedBps);
    EXPECT_EQ(vm.machine.fossil.LastSpeedCode(0), c.code);
  }
}

TEST_F(PortLayerTest, UartSetPortSpeedSetsTheLine) {
  struct Case {
    std::uint16_t speedBps;
    std::uint16_t divisor;
  };
  comm::UseUartDriver();
  comm::OpenPort(1);
  // The divisor is 115200 / speed, so 2400 gives 48. Line control 0x03 is 8N1 with the divisor
  // latch closed.
  for (const Case& c : std::vector<Case>{{38400, 3}, {2400, 48}, {57600, 2}}) {
    SCOPED_TRACE(c.speedBps);
    comm::SetPortSpeed(c.speedBps);
    EXPECT_EQ(vm.machine.Uart(1).Divisor(), c.divisor);
    EXPECT_EQ(vm.machine.Uart(1).LineControl(), 0x03);
    EXPECT_TRUE(lines[0]->dtr);
    EXPECT_TRUE(lines[0]->rts);
  }
  comm::ClosePort();
}

TEST_F(PortLayerTest, ReceiveCharWithNothingWaitingReturnsZero) {
  // FOSSIL function 02h waits for a character; issued here it would never return, and the
  // idle limit would end the run with 254.
  vm.SetIdleLimit(200);
  for (Driver driver : {Driver::kUart, Driver::kFossil}) {
    SCOPED_TRACE(Name(driver));
    Run([&] {
      Start(driver, 1);
      EXPECT_FALSE(comm::CharWaiting());
      EXPECT_EQ(comm::ReceiveChar(), 0);
      for (int i = 0; i < 5; ++i) pc::WaitForInterrupt();
      EXPECT_EQ(comm::ReceiveChar(), 0);
      comm::ClosePort();
    });
  }
}

TEST_F(PortLayerTest, CharactersRoundTripInOrder) {
  const std::string typed("hello\x00\xff\r\n\x1b[A", 11);
  // The explicit length keeps the zero byte and what follows it; built from the bare literal, the
  // string would end after the w.
  const std::string reply("w\x00rld\xfe\x1b[0m", 10);
  for (Driver driver : {Driver::kUart, Driver::kFossil}) {
    SCOPED_TRACE(Name(driver));
    pc::MemoryLine& line = *lines[1];
    // Both drivers use the same line, so the first round's output must go before the second is
    // compared.
    line.sent.clear();
    line.Type(typed);
    std::string got;
    Run([&] {
      Start(driver, 2);
      while (got.size() < typed.size()) {
        if (comm::CharWaiting()) {
          got += comm::ReceiveChar();
        } else {
          pc::WaitForInterrupt();
        }
      }
      for (char c : reply) comm::SendChar(c);
      // Draining may return with the last bytes still inside the UART, so the loop below waits
      // until the line has them.
      comm::DrainOutput();
      while (line.sent.size() < reply.size()) pc::WaitForInterrupt();
      comm::ClosePort();
    });
    EXPECT_EQ(got, typed);
    EXPECT_EQ(line.sent, reply);
    // DTR and RTS stay up after the close, so the caller is not dropped.
    EXPECT_TRUE(line.dtr);
    EXPECT_TRUE(line.rts);
  }
}

TEST_F(PortLayerTest, CarrierPresentFollowsTheLine) {
  for (Driver driver : {Driver::kUart, Driver::kFossil}) {
    SCOPED_TRACE(Name(driver));
    Run([&] {
      Start(driver, 3);
      // Takes the carrier through both changes, so a value remembered from the open would show.
      for (bool carrier : {true, false, true}) {
        lines[2]->carrier = carrier;
        EXPECT_EQ(comm::CarrierPresent(), carrier);
      }
      comm::ClosePort();
    });
  }
}

}  // namespace
