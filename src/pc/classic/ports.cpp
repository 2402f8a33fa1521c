/*
 * Forwards port access, the interrupt flag, the vectors and the waits to the current machine,
 * which holds all their state.
 */
#include "pc/classic/ports.h"

#include "pc/machine.h"

namespace pc {

std::uint8_t In8(std::uint16_t port) { return CurrentMachine().In8(port); }
void Out8(std::uint16_t port, std::uint8_t value) { CurrentMachine().Out8(port, value); }

// Clearing the flag is a plain store, but setting it goes through the machine, because interrupts
// held back meanwhile may be due for delivery then.
void DisableInterrupts() { CurrentMachine().interruptsEnabled = false; }
void EnableInterrupts() { CurrentMachine().EnableInterrupts(); }
bool InterruptsEnabled() { return CurrentMachine().interruptsEnabled; }

InterruptHandler GetVector(std::uint8_t number) { return CurrentMachine().vectors[number]; }
// Overwrites the entry without returning the old handler; a caller that means to restore it must
// take it with GetVector first.
void SetVector(std::uint8_t number, InterruptHandler handler) {
  CurrentMachine().vectors[number] = handler;
}

void InterruptPoint() { CurrentMachine().InterruptPoint(); }
void WaitForInterrupt() { CurrentMachine().WaitForInterrupt(); }
void ReleaseTimeSlice() { CurrentMachine().ReleaseTimeSlice(); }
std::uint32_t ReleaseTimeSlices(std::uint32_t maxSlices,
                                const std::function<bool()>& workWaiting) {
  return CurrentMachine().ReleaseTimeSlices(maxSlices, workWaiting);
}

}  // namespace pc
