#include "pc/devices/pic8259.h"

#include "pc/port_map.h"

namespace pc {

namespace {

enum PicCommand : std::uint8_t {
  kSpecificEoi = 0x60,  // plus the IRQ number in bits 0-2
  kOcw3 = 0x08,         // bit 3 set, bit 4 clear: operation control word 3
  kOcw3ReadRegister = 0x02,
  kOcw3ReadInService = 0x01,
  kIcw1 = 0x10,
  kIcw1NeedIcw4 = 0x01,
  kIcw1Single = 0x02,
};

}  // namespace

std::uint8_t Pic8259::Read(std::uint16_t port) {
  if (port == kPicMaskPort) return imr_;
  return readInService_ ? isr_ : irr_;
}

void Pic8259::Write(std::uint16_t port, std::uint8_t value) {
  if (port == kPicMaskPort) {
    switch (nextInitWord_) {
      case InitWord::kNone:
        imr_ = value;
        return;
      case InitWord::kIcw2:
        vectorBase_ = value & 0xF8;
        nextInitWord_ = needIcw3_ ? InitWord::kIcw3 : needIcw4_ ? InitWord::kIcw4 : InitWord::kNone;
        return;
      case InitWord::kIcw3:
        // The cascade wiring: there is only the one controller to serve.
        nextInitWord_ = needIcw4_ ? InitWord::kIcw4 : InitWord::kNone;
        return;
      case InitWord::kIcw4:
        // 8086 mode with normal end of interrupt, the only mode modelled.
        nextInitWord_ = InitWord::kNone;
        return;
    }
    return;
  }
  if (value & kIcw1) {
    // Initialisation starts afresh: nothing masked, nothing in service, IRR to be read.
    imr_ = 0;
    isr_ = 0;
    readInService_ = false;
    needIcw3_ = (value & kIcw1Single) == 0;
    needIcw4_ = (value & kIcw1NeedIcw4) != 0;
    nextInitWord_ = InitWord::kIcw2;
    return;
  }
  if ((value & 0x18) == kOcw3) {
    if (value & kOcw3ReadRegister) readInService_ = (value & kOcw3ReadInService) != 0;
    return;
  }
  if (value == kPicEndOfInterrupt) {
    // Ends the interrupt of highest priority in service.
    for (int irq = 0; irq < 8; ++irq) {
      if (isr_ & (1u << irq)) {
        isr_ = static_cast<std::uint8_t>(isr_ & ~(1u << irq));
        return;
      }
    }
    return;
  }
  if ((value & 0xF8) == kSpecificEoi) {
    isr_ = static_cast<std::uint8_t>(isr_ & ~(1u << (value & 7)));
  }
}

void Pic8259::SetRequest(int irq, bool level) {
  if (irq < 0 || irq > 7) return;
  // Level-triggered: the request follows the line, so a device whose condition was cleared
  // takes its request back.
  if (level) {
    irr_ = static_cast<std::uint8_t>(irr_ | (1u << irq));
  } else {
    irr_ = static_cast<std::uint8_t>(irr_ & ~(1u << irq));
  }
}

int Pic8259::PendingVector() const {
  for (int irq = 0; irq < 8; ++irq) {
    // An interrupt in service holds back itself and everything of lower priority.
    if (isr_ & (1u << irq)) return -1;
    if ((irr_ & ~imr_) & (1u << irq)) return vectorBase_ + irq;
  }
  return -1;
}

void Pic8259::Acknowledge(int vector) {
  const int irq = vector - vectorBase_;
  if (irq < 0 || irq > 7) return;
  isr_ = static_cast<std::uint8_t>(isr_ | (1u << irq));
}

}  // namespace pc
