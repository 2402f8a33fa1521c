#pragma once
// The classic calls on the processor's side of the current machine: the I/O port space, the
// interrupt flag, the vector table, and the interrupt points where pending hardware interrupts
// are delivered.
//
// The model is single-threaded and deterministic: a pending interrupt is delivered only at an
// interrupt point (after every In8/Out8, at EnableInterrupts, in WaitForInterrupt and in
// ReleaseTimeSlice), and only while the interrupt flag is set. A handler runs with the flag
// clear, as the processor enters it, and the flag is set again when it returns. Every wait
// here gives up at once while pc::WaitsCutShort() is true.

#include <cstdint>
#include <functional>

#include "pc/interrupt_handler.h"

namespace pc {

std::uint8_t In8(std::uint16_t port);
void Out8(std::uint16_t port, std::uint8_t value);

void DisableInterrupts();
void EnableInterrupts();
bool InterruptsEnabled();

InterruptHandler GetVector(std::uint8_t number);
void SetVector(std::uint8_t number, InterruptHandler handler);

// Delivers what is pending now (an interrupt point without waiting).
void InterruptPoint();
// For the busy waits of a driver: waits until the hardware next has something to say (a
// character time passes, input arrives) and delivers it. Gives time unless cut short.
void WaitForInterrupt();
// Gives the rest of the time slice back to the host, waiting up to 1 ms for host input
// (keyboard or a line); keeps the host terminal up to date.
void ReleaseTimeSlice();
// Sleeps for up to maxSlices time slices of 1 ms, the current one first, and wakes early as soon
// as workWaiting reports true: it is asked after every host event (input, a line's byte, a
// hardware interrupt served). Returns the slices that passed, the current one included, so a
// loop that counts its cadences in slices keeps them: an idle stretch of n slices counts as n
// turns. On a fake clock the machine sleeps one slice at a time unless its longSleeps is set.
std::uint32_t ReleaseTimeSlices(std::uint32_t maxSlices, const std::function<bool()>& workWaiting);

}  // namespace pc
