/*
 * Drives an interrupt controller model through ports 20h and 21h and its request lines, then
 * checks which vector it offers. A raised line becomes a pending vector only if it is unmasked and
 * no line of equal or higher priority is in service. Acknowledge moves a line into service, and an
 * end-of-interrupt command on port 20h releases it. The table tests share MakePic to reach a given
 * mask, request and in-service state.
 */
#include "pc/devices/pic8259.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct PendingCase {
  const char* name;
  std::uint8_t mask;
  std::uint8_t requests;
  std::uint8_t inService;
  int expectedVector;
};

// Builds the controller's state through its ports and the request lines.
pc::Pic8259 MakePic(const PendingCase& c) {
  pc::Pic8259 pic;
  pic.Write(0x21, c.mask);
  // Each line is raised, acknowledged and dropped again, so it stays in service without leaving a
  // request behind. Vector 8 + irq relies on the start-up base of 8, as no initialisation words
  // are sent here. Acknowledge must accept masked and lower-priority lines, or states such as 0x18
  // could not be built.
  for (int irq = 0; irq < 8; ++irq) {
    if (c.inService & (1u << irq)) {
      pic.SetRequest(irq, true);
      pic.Acknowledge(8 + irq);
      pic.SetRequest(irq, false);
    }
  }
  for (int irq = 0; irq < 8; ++irq) pic.SetRequest(irq, (c.requests & (1u << irq)) != 0);
  return pic;
}

TEST(Pic8259, PendingVectorFollowsMaskAndPriority) {
  // A set mask bit closes its line: 0xE7 leaves only IRQ 3 and 4 open, so request 0x10 (IRQ 4)
  // gives vector 8 + 4 = 0x0C. An expected -1 means that nothing can be delivered.
  const std::vector<PendingCase> cases = {
      {"nothing requested", 0x00, 0x00, 0x00, -1},
      {"COM1 line open", 0xE7, 0x10, 0x00, 0x0C},
      {"COM2 line open", 0xE7, 0x08, 0x00, 0x0B},
      {"COM1 masked", 0xFF, 0x10, 0x00, -1},
      {"lower number first", 0x00, 0x18, 0x00, 0x0B},
      {"masked higher priority does not block", 0x08, 0x18, 0x00, 0x0C},
      {"in service blocks itself", 0x00, 0x10, 0x10, -1},
      {"in service blocks lower priority", 0x00, 0x20, 0x10, -1},
      {"higher priority gets through", 0x00, 0x08, 0x10, 0x0B},
      {"in service blocks even when masked", 0x10, 0x20, 0x10, -1},
      {"BIOS mask leaves COM lines closed", 0xB8, 0x18, 0x00, -1},
  };
  for (const PendingCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MakePic(c).PendingVector(), c.expectedVector);
  }
}

TEST(Pic8259, MaskRegisterReadsBack) {
  pc::Pic8259 pic;
  // A new controller starts with this mask, which closes IRQ 3, 4, 5 and 7; 0xA8 below differs
  // only in opening IRQ 4.
  EXPECT_EQ(pic.Read(0x21), 0xB8);
  pic.Write(0x21, 0xA8);
  EXPECT_EQ(pic.Read(0x21), 0xA8);
  EXPECT_EQ(pic.Mask(), 0xA8);
}

TEST(Pic8259, RequestIsLevelTriggered) {
  pc::Pic8259 pic;
  pic.Write(0x21, 0x00);
  pic.SetRequest(4, true);
  EXPECT_EQ(pic.Read(0x20), 0x10);
  EXPECT_EQ(pic.PendingVector(), 0x0C);
  // The UART's condition was cleared before the interrupt was taken: no interrupt any more.
  pic.SetRequest(4, false);
  EXPECT_EQ(pic.PendingVector(), -1);
  EXPECT_EQ(pic.Read(0x20), 0x00);
}

TEST(Pic8259, InterruptInServiceWaitsForEndOfInterrupt) {
  pc::Pic8259 pic;
  pic.Write(0x21, 0x00);
  pic.SetRequest(4, true);
  pic.Acknowledge(pic.PendingVector());
  EXPECT_EQ(pic.InService(), 0x10);
  // The request line is still up, yet IRQ 4 is not delivered again before its EOI.
  EXPECT_EQ(pic.PendingVector(), -1);
  pic.SetRequest(5, true);
  EXPECT_EQ(pic.PendingVector(), -1);
  // The non-specific command frees IRQ 4. Both lines are still up, so the lower number wins and
  // 0x0C comes again before IRQ 5's 0x0D.
  pic.Write(0x20, 0x20);
  EXPECT_EQ(pic.InService(), 0x00);
  EXPECT_EQ(pic.PendingVector(), 0x0C);
}

struct EoiCase {
  const char* name;
  std::uint8_t inService;
  std::uint8_t command;
  std::uint8_t expectedInService;
};

TEST(Pic8259, EndOfInterruptCommands) {
  // A specific command is 0x60 plus the line number, so 0x64 clears bit 4 and turns 0x18 into
  // 0x08. The non-specific 0x20 clears the lowest set bit, leaving 0x10.
  const std::vector<EoiCase> cases = {
      {"non-specific ends the highest priority", 0x18, 0x20, 0x10},
      {"non-specific with one in service", 0x10, 0x20, 0x00},
      {"non-specific with none in service", 0x00, 0x20, 0x00},
      {"specific EOI for IRQ 4", 0x18, 0x64, 0x08},
      {"specific EOI for IRQ 3", 0x18, 0x63, 0x10},
      {"specific EOI for a line not in service", 0x10, 0x63, 0x10},
      {"read-register command is no EOI", 0x10, 0x0A, 0x10},
  };
  for (const EoiCase& c : cases) {
    SCOPED_TRACE(c.name);
    pc::Pic8259 pic = MakePic({c.name, 0x00, 0x00, c.inService, -1});
    // Confirms that the starting state was really built, since a wrong one could make the
    // command's result meaningless.
    ASSERT_EQ(pic.InService(), c.inService);
    pic.Write(0x20, c.command);
    EXPECT_EQ(pic.InService(), c.expectedInService);
  }
}

TEST(Pic8259, ReadRegisterCommandSelectsIrrOrIsr) {
  pc::Pic8259 pic;
  pic.SetRequest(3, true);
  pic.SetRequest(4, true);
  pic.Acknowledge(0x0C);
  // Both requests show although the start-up mask closes them, and IRQ 4 stays visible after its
  // acknowledgement because its line is still up.
  EXPECT_EQ(pic.Read(0x20), 0x18) << "IRR is read by default";
  pic.Write(0x20, 0x0B);
  EXPECT_EQ(pic.Read(0x20), 0x10);
  pic.Write(0x20, 0x0A);
  EXPECT_EQ(pic.Read(0x20), 0x18);
}

struct InitCase {
  const char* name;
  std::vector<std::uint8_t> initWords;  // ICW2 onwards, written to port 21h
  std::uint8_t icw1;
  int expectedVectorOfIrq4;
};

TEST(Pic8259, InitialisationWordsAreNotTakenForTheMask) {
  // In the first command word, bit 0 announces an ICW4 and bit 1 means single, so no ICW3 follows;
  // 0x11 therefore takes three more words and 0x12 just one. The vector is the base with its low
  // three bits cleared plus the line: 0x2F becomes 0x28, and IRQ 4 gives 0x2C.
  const std::vector<InitCase> cases = {
      {"PC BIOS set-up: single, with ICW4", {0x08, 0x01}, 0x13, 0x0C},
      {"cascaded, with ICW4", {0x50, 0x04, 0x01}, 0x11, 0x54},
      {"single, without ICW4", {0x60}, 0x12, 0x64},
      {"vector base keeps its low bits clear", {0x2F, 0x01}, 0x13, 0x2C},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    pc::Pic8259 pic;
    // Puts IRQ 3 in service so that the first command word has something to clear; left there, it
    // would also block IRQ 4 at the end.
    pic.SetRequest(3, true);
    pic.Acknowledge(0x0B);
    pic.Write(0x20, c.icw1);
    EXPECT_EQ(pic.InService(), 0x00);
    for (std::uint8_t word : c.initWords) pic.Write(0x21, word);
    EXPECT_EQ(pic.Mask(), 0x00) << "initialisation opens every line";
    // If the controller still expected an initialisation word, it would swallow this value and the
    // mask would stay 0x00.
    pic.Write(0x21, 0xF7);
    EXPECT_EQ(pic.Mask(), 0xF7) << "port 21h is the mask register again";
    pic.Write(0x21, 0xEF);
    pic.SetRequest(3, false);
    pic.SetRequest(4, true);
    EXPECT_EQ(pic.PendingVector(), c.expectedVectorOfIrq4);
    pic.Acknowledge(c.expectedVectorOfIrq4);
    EXPECT_EQ(pic.InService(), 0x10);
  }
}

TEST(Pic8259, AcknowledgeIgnoresVectorsOfOtherControllers) {
  pc::Pic8259 pic;
  // With the base at 8, the valid vectors are 0x08 to 0x0F, so 0x07 tests the value just below the
  // range.
  pic.Acknowledge(0x70);
  pic.Acknowledge(0x07);
  EXPECT_EQ(pic.InService(), 0x00);
  // Line numbers outside 0 to 7 must leave the request register untouched.
  pic.SetRequest(8, true);
  pic.SetRequest(-1, true);
  EXPECT_EQ(pic.Read(0x20), 0x00);
}

}  // namespace
