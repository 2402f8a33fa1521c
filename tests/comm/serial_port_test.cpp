#include "comm/serial_port.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "comm/fossil_port.h"
#include "comm/uart_driver.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/classic/ports.h"
#include "pc/classic/system.h"
#include "pc/host/descriptor_line.h"
#include "pc/host/memory_line.h"
#include "pc/machine.h"
#include "pc/registers.h"
#include "support/virtual_pc.h"

namespace comm {
// The driver of a parameterised case, by its name.
inline void PrintTo(PortDriver driver, std::ostream* os) {
  *os << (driver == PortDriver::Uart ? "Uart" : "Fossil");
}
}  // namespace comm

namespace {

void StandIn(void*) {}

const char* Name(comm::PortDriver d) {
  return d == comm::PortDriver::Uart ? "internal UART driver" : "FOSSIL";
}

bool ServedBy(pc::InterruptHandler handler, const comm::UartDriver& driver) {
  return handler.entry == &comm::UartDriver::Entry && handler.context == &driver;
}

class SerialPortTest : public ::testing::Test {
 protected:
  SerialPortTest() {
    for (const std::uint8_t vector : {std::uint8_t{0x0B}, std::uint8_t{0x0C}}) {
      pc::SetVector(vector, {StandIn});
    }
  }

  void Run(const std::function<void()>& steps) { ASSERT_EQ(vm.Run(steps), 0); }

  support::VirtualPc vm;
  std::vector<pc::MemoryLine*> lines = {&vm.AttachMemoryLine(1), &vm.AttachMemoryLine(2),
                                        &vm.AttachMemoryLine(3)};
};

TEST_F(SerialPortTest, OpenSerialPortPutsTheChosenDriverBehindThePort) {
  vm.machine.fossilLoaded = true;
  comm::OpenedPort uart = comm::OpenSerialPort(comm::PortDriver::Uart, 2);
  EXPECT_TRUE(uart.initialized);
  const auto* uartPort = dynamic_cast<const comm::UartPort*>(uart.port.get());
  ASSERT_NE(uartPort, nullptr);
  EXPECT_EQ(uartPort->Number(), 2);
  EXPECT_TRUE(uartPort->Driver().PortState(2).isOpen);
  EXPECT_FALSE(vm.machine.fossil.PortActive(1));
  uart.port->Close();

  comm::OpenedPort fossil = comm::OpenSerialPort(comm::PortDriver::Fossil, 2);
  EXPECT_TRUE(fossil.initialized);
  const auto* fossilPort = dynamic_cast<const comm::FossilPort*>(fossil.port.get());
  ASSERT_NE(fossilPort, nullptr);
  EXPECT_EQ(fossilPort->FossilPortNumber(), 1);
  EXPECT_TRUE(vm.machine.fossil.PortActive(1));
  EXPECT_EQ(pc::GetVector(0x0B), pc::InterruptHandler{StandIn});
  fossil.port->Close();
}

TEST_F(SerialPortTest, UartOpenOpensTheNamedComPort) {
  comm::UartPort port;
  const comm::UartDriver& driver = port.Driver();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(port.Open(2));
    EXPECT_EQ(port.Number(), 2);
    EXPECT_TRUE(driver.PortState(2).isOpen);
    EXPECT_TRUE(ServedBy(pc::GetVector(0x0B), driver));
    EXPECT_EQ(pc::In8(0x21) & 0x08, 0);
    EXPECT_EQ(vm.machine.Uart(2).InterruptEnable(), 0x0D);
  }
  // Opening another port closes the one held before.
  EXPECT_TRUE(port.Open(1));
  EXPECT_FALSE(driver.PortState(2).isOpen);
  EXPECT_EQ(pc::GetVector(0x0B), pc::InterruptHandler{StandIn});
  EXPECT_EQ(driver.PortState(1).rxSize, comm::UartPort::kReceiveRingSize);
  EXPECT_EQ(driver.PortState(1).txSize, comm::UartPort::kTransmitRingSize);

  port.Close();
  EXPECT_FALSE(driver.PortState(1).isOpen);
  EXPECT_EQ(pc::GetVector(0x0C), pc::InterruptHandler{StandIn});
}

TEST_F(SerialPortTest, FossilOpenGivesUpThePreviousPort) {
  vm.machine.fossilLoaded = true;
  comm::FossilPort port;
  EXPECT_TRUE(port.Open(1));
  EXPECT_EQ(port.FossilPortNumber(), 0);
  EXPECT_TRUE(vm.machine.fossil.PortActive(0));

  EXPECT_TRUE(port.Open(3));
  EXPECT_EQ(port.FossilPortNumber(), 2);
  EXPECT_FALSE(vm.machine.fossil.PortActive(0));
  EXPECT_TRUE(vm.machine.fossil.PortActive(2));

  port.Close();
  EXPECT_FALSE(vm.machine.fossil.PortActive(2));
}

TEST_F(SerialPortTest, FirstFossilOpenDeinitialisesNoOtherPort) {
  // A port the BBS's FOSSIL already serves stays served when the door opens another one.
  vm.machine.fossilLoaded = true;
  pc::Registers r;
  r.ax = 0x0400;
  r.dx = 0;
  pc::Int14(r);
  ASSERT_TRUE(vm.machine.fossil.PortActive(0));

  comm::FossilPort port;
  EXPECT_TRUE(port.Open(2));
  EXPECT_TRUE(vm.machine.fossil.PortActive(0));
  EXPECT_TRUE(vm.machine.fossil.PortActive(1));
}

TEST_F(SerialPortTest, FossilOpenFailsWithoutAFossilLoaded) {
  vm.machine.fossilLoaded = false;
  comm::OpenedPort opened = comm::OpenSerialPort(comm::PortDriver::Fossil, 1);
  EXPECT_FALSE(opened.initialized);
  const auto* port = dynamic_cast<const comm::FossilPort*>(opened.port.get());
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->FossilPortNumber(), 0);
}

TEST_F(SerialPortTest, FossilSpeedCodes) {
  struct Case {
    std::uint16_t speedBps;
    std::uint8_t code;
  };
  const std::vector<Case> cases = {
      {300, 0x43},   {1200, 0x83},  {2400, 0xA3}, {4800, 0xC3}, {9600, 0xE3},
      {19200, 0x03}, {38400, 0x03}, {600, 0x03},  {0, 0x03},    {57600, 0x03},
  };
  vm.machine.fossilLoaded = true;
  comm::FossilPort port;
  port.Open(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.speedBps);
    EXPECT_EQ(comm::FossilSpeedCode(c.speedBps), c.code);
    port.SetSpeed(c.speedBps);
    EXPECT_EQ(vm.machine.fossil.LastSpeedCode(0), c.code);
  }
}

TEST_F(SerialPortTest, UartSetSpeedSetsTheLine) {
  struct Case {
    std::uint16_t speedBps;
    std::uint16_t divisor;
  };
  comm::UartPort port;
  port.Open(1);
  for (const Case& c : std::vector<Case>{{38400, 3}, {2400, 48}, {57600, 2}}) {
    SCOPED_TRACE(c.speedBps);
    port.SetSpeed(c.speedBps);
    EXPECT_EQ(vm.machine.Uart(1).Divisor(), c.divisor);
    EXPECT_EQ(vm.machine.Uart(1).LineControl(), 0x03);
    EXPECT_TRUE(lines[0]->dtr);
    EXPECT_TRUE(lines[0]->rts);
  }
  port.Close();
}

// What both drivers do alike behind the one interface.
class BothDriversTest : public SerialPortTest,
                        public ::testing::WithParamInterface<comm::PortDriver> {
 protected:
  // Opens the port through the driver of the case (with a FOSSIL loaded) at 19200.
  std::unique_ptr<comm::SerialPort> Start(std::int16_t port) {
    vm.machine.fossilLoaded = true;
    comm::OpenedPort opened = comm::OpenSerialPort(GetParam(), port);
    EXPECT_TRUE(opened.initialized);
    opened.port->SetSpeed(19200);
    return std::move(opened.port);
  }
};

INSTANTIATE_TEST_SUITE_P(Drivers, BothDriversTest,
                         ::testing::Values(comm::PortDriver::Uart, comm::PortDriver::Fossil),
                         [](const auto& test) {
                           return test.param == comm::PortDriver::Uart ? "Uart" : "Fossil";
                         });

TEST_P(BothDriversTest, APortOutsideTheRangeOpensNothingAndTakesCalls) {
  for (const int number : {0, -1, -2, 5, 9}) {
    SCOPED_TRACE(testing::Message() << Name(GetParam()) << " port " << number);
    vm.machine.fossilLoaded = true;
    for (pc::MemoryLine* line : lines) line->Type("k");
    Run([&] {
      comm::OpenedPort opened = comm::OpenSerialPort(GetParam(), static_cast<std::int16_t>(number));
      EXPECT_FALSE(opened.initialized);
      ASSERT_NE(opened.port, nullptr);
      comm::SerialPort& port = *opened.port;
      port.SetSpeed(2400);
      EXPECT_TRUE(port.HasRoom());
      EXPECT_TRUE(port.Send('x'));
      port.Drain();
      EXPECT_FALSE(port.CharWaiting());
      EXPECT_EQ(port.Receive(), 0);
      EXPECT_FALSE(port.Carrier());
      port.Close();
    });
    for (int fossilPort = 0; fossilPort < 4; ++fossilPort) {
      EXPECT_FALSE(vm.machine.fossil.PortActive(fossilPort));
    }
    for (pc::MemoryLine* line : lines) {
      EXPECT_EQ(line->sent, "");
      EXPECT_EQ(line->speedBps, 0u);
      line->input.clear();
    }
  }
}

// How much output waits: what the door holds back by while the line is behind. The UART
// driver counts its ring; the FOSSIL only tells an empty buffer from one that is not.
TEST_P(BothDriversTest, OutputQueuedCountsWhatWaitsUntilItIsSent) {
  Run([&] {
    const std::unique_ptr<comm::SerialPort> port = Start(1);
    port->SetSpeed(2400);
    EXPECT_EQ(port->OutputQueued(), 0u);
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(port->Send('a'));
    const std::size_t queued = port->OutputQueued();
    if (GetParam() == comm::PortDriver::Uart) {
      EXPECT_GE(queued, 38u);
      EXPECT_LE(queued, 40u);
    } else {
      EXPECT_EQ(queued, comm::SerialPort::kOutputFull);
    }
    pc::Delay(100);  // about 24 characters at 2400 bit/s
    if (GetParam() == comm::PortDriver::Uart) {
      EXPECT_LT(port->OutputQueued(), queued);
      EXPECT_GT(port->OutputQueued(), 0u);
    }
    port->Drain();
    pc::Delay(10);
    EXPECT_EQ(port->OutputQueued(), 0u);
    port->Close();
  });
}

TEST_P(BothDriversTest, ReceiveWithNothingWaitingReturnsZero) {
  // FOSSIL function 02h waits for a character; issued here it would never return, and the
  // idle limit would end the run with 254.
  vm.SetIdleLimit(200);
  Run([&] {
    const std::unique_ptr<comm::SerialPort> port = Start(1);
    EXPECT_FALSE(port->CharWaiting());
    EXPECT_EQ(port->Receive(), 0);
    for (int i = 0; i < 5; ++i) pc::WaitForInterrupt();
    EXPECT_EQ(port->Receive(), 0);
    port->Close();
  });
}

TEST_P(BothDriversTest, CharactersRoundTripInOrder) {
  const std::string typed("hello\x00\xff\r\n\x1b[A", 11);
  const std::string reply("w\x00rld\xfe\x1b[0m", 10);
  pc::MemoryLine& line = *lines[1];
  line.Type(typed);
  std::string got;
  Run([&] {
    const std::unique_ptr<comm::SerialPort> port = Start(2);
    while (got.size() < typed.size()) {
      if (port->CharWaiting()) {
        got += port->Receive();
      } else {
        pc::WaitForInterrupt();
      }
    }
    for (char c : reply) EXPECT_TRUE(port->Send(c));
    port->Drain();
    while (line.sent.size() < reply.size()) pc::WaitForInterrupt();
    port->Close();
  });
  EXPECT_EQ(got, typed);
  EXPECT_EQ(line.sent, reply);
  EXPECT_EQ(line.speedBps, 19200u);
  // Closed without dropping the caller.
  EXPECT_TRUE(line.dtr);
  EXPECT_TRUE(line.rts);
}

// A caller who takes nothing more: once a stop has come, the wait for room in the driver gives
// up and Send says so at once, and the drain gives up too.
TEST_P(BothDriversTest, SendAndDrainGiveUpWhenAStopHasCome) {
  pc::MemoryLine& line = *lines[0];
  line.stopped = true;
  bool refused = false;
  std::uint64_t cutAtUs = 0;
  std::uint64_t endUs = 0;
  Run([&] {
    const std::unique_ptr<comm::SerialPort> port = Start(1);
    // Fill the driver's buffer and the UART; a stop comes while the next send waits for room.
    vm.OnIdle([&] {
      if (cutAtUs == 0) {
        cutAtUs = vm.machine.clock.NowUs();
        pc::CutWaitsShort();
      }
    });
    for (int i = 0; i < 2000 && !refused; ++i) refused = !port->Send('x');
    port->Drain();
    endUs = vm.machine.clock.NowUs();
    vm.OnIdle({});
  });
  EXPECT_TRUE(refused) << "a send gave up";
  EXPECT_NE(cutAtUs, 0u);
  EXPECT_LE(endUs - cutAtUs, 2000u) << "nothing waited after the stop";
}

// A caller who takes nothing: the driver's buffer fills, and says so before a send would wait;
// the drain waits no longer than its bound. Once the line moves again, everything taken
// arrives, in order.
TEST_P(BothDriversTest, ALineThatStandsStillIsDrainedForTheBoundOnly) {
  pc::MemoryLine& line = *lines[0];
  line.stopped = true;
  std::string taken;
  Run([&] {
    const std::unique_ptr<comm::SerialPort> port = Start(1);
    while (port->HasRoom() && taken.size() < 10000) {
      const char c = static_cast<char>('a' + taken.size() % 26);
      const std::uint64_t beforeMs = pc::ClockMs();
      ASSERT_TRUE(port->Send(c));
      EXPECT_LE(pc::ClockMs() - beforeMs, 1u) << "a send with room waited";
      taken += c;
    }
    EXPECT_LT(taken.size(), 10000u) << "the buffer never filled";
    const std::uint64_t startMs = pc::ClockMs();
    port->Drain(500);
    EXPECT_GE(pc::ClockMs() - startMs, 500u);
    EXPECT_LE(pc::ClockMs() - startMs, 502u);
    line.stopped = false;
    port->Drain(5000);
    while (line.sent.size() < taken.size() && pc::Delay(1)) {
    }
    EXPECT_TRUE(port->HasRoom());
    port->Close();
  });
  EXPECT_EQ(line.sent, taken);
}

TEST_P(BothDriversTest, CarrierFollowsTheLine) {
  Run([&] {
    const std::unique_ptr<comm::SerialPort> port = Start(3);
    for (bool carrier : {true, false, true}) {
      lines[2]->carrier = carrier;
      EXPECT_EQ(port->Carrier(), carrier);
    }
    port->Close();
  });
}

// The port hands its line the bytes one by one at the line's speed; a line on a socket gathers
// them and writes a burst (a key's echo) with one write once the port has sent its last byte,
// and a stream every few milliseconds. A packet socket keeps each write apart, so the caller's
// end counts the writes. Everything arrives whole and in order.
TEST_P(BothDriversTest, SocketLineWritesWhatThePortSentInFewWrites) {
  struct Case {
    const char* name;
    std::size_t bytes;
    std::size_t mostWrites;
  };
  const std::vector<Case> cases = {
      {"a key's echo", 6, 1},
      {"a screenful", 3000, 3000 / 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << Name(GetParam()) << ", " << c.name);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, ends), 0);
    vm.machine.AttachLine(4, std::make_unique<pc::DescriptorLine>(ends[0], ends[0], true));
    std::string text(c.bytes, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 % 251);
    std::string got;
    std::size_t writes = 0;
    vm.OnIdle([&] {
      char message[65536];
      for (ssize_t n; (n = recv(ends[1], message, sizeof message, MSG_DONTWAIT)) > 0; ++writes) {
        got.append(message, static_cast<std::size_t>(n));
      }
    });
    Run([&] {
      vm.machine.fossilLoaded = true;
      pc::LockPortSpeed(4, 38400);  // for the FOSSIL, whose speed codes stop at 19200
      comm::OpenedPort opened = comm::OpenSerialPort(GetParam(), 4);
      ASSERT_TRUE(opened.initialized);
      opened.port->SetSpeed(38400);
      for (const char ch : text) ASSERT_TRUE(opened.port->Send(ch));
      opened.port->Drain();
      while (got.size() < text.size() && pc::Delay(1)) {
      }
      EXPECT_EQ(pc::PortSpeedBps(4), 38400u);
      opened.port->Close();
    });
    vm.OnIdle(nullptr);
    EXPECT_TRUE(got == text) << got.size() << " of " << text.size() << " bytes";
    EXPECT_LE(writes, c.mostWrites);
    vm.machine.AttachLine(4, nullptr);
    close(ends[1]);
  }
}

}  // namespace
