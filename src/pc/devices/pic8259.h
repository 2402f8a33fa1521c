#pragma once

#include <cstdint>

#include "pc/port_map.h"

namespace pc {

// The 8259 interrupt controller: mask register at 21h, commands (end of interrupt) at 20h
// (pc/port_map.h).
class Pic8259 {
 public:
  std::uint8_t Read(std::uint16_t port);
  void Write(std::uint16_t port, std::uint8_t value);
  void SetRequest(int irq, bool level);
  // The vector of the interrupt to deliver now, or -1; Acknowledge marks it in service.
  int PendingVector() const;
  void Acknowledge(int vector);
  std::uint8_t Mask() const { return imr_; }
  std::uint8_t InService() const { return isr_; }

 private:
  // As a PC BIOS leaves it: timer, keyboard, cascade and floppy open, the COM lines masked
  // until a driver opens them.
  std::uint8_t imr_ = 0xB8;
  std::uint8_t irr_ = 0, isr_ = 0;
  std::uint8_t vectorBase_ = kIrqVectorBase;
  bool readInService_ = false;  // OCW3 chose ISR for reads of port 20h
  // Initialisation: after ICW1 at 20h, port 21h takes ICW2 (vector base), then ICW3 and ICW4
  // when ICW1 asked for them, before it is the mask register again.
  enum class InitWord : std::uint8_t { kNone, kIcw2, kIcw3, kIcw4 };
  InitWord nextInitWord_ = InitWord::kNone;
  bool needIcw3_ = false, needIcw4_ = false;
};

}  // namespace pc
