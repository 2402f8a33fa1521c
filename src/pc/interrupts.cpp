#include "pc/interrupts.h"

#include <algorithm>

#include "pc/bios/fossil.h"
#include "pc/dos/program.h"
#include "pc/machine.h"
#include "pc/registers.h"

namespace pc {

namespace {

constexpr std::uint16_t kPicCommandPort = 0x20;
constexpr std::uint16_t kPicMaskPort = 0x21;
constexpr std::uint16_t kUartPorts = 8;
constexpr std::uint64_t kTimeSliceUs = 1000;

// The UART whose registers hold the port, with the register's offset; null when none does.
Uart8250* UartAt(Machine& machine, std::uint16_t port, UartRegister& reg) {
  for (std::size_t i = 0; i < kComBase.size(); ++i) {
    if (port >= kComBase[i] && port < kComBase[i] + kUartPorts) {
      reg = static_cast<UartRegister>(port - kComBase[i]);
      return machine.uarts[i].get();
    }
  }
  return nullptr;
}

void RunIdleHook(Machine& machine) {
  if (machine.idleHook) machine.idleHook();
}

}  // namespace

std::uint8_t In8(std::uint16_t port) {
  Machine& machine = CurrentMachine();
  std::uint8_t value = 0xFF;  // an empty bus reads all ones
  UartRegister reg{};
  if (port == kPicCommandPort || port == kPicMaskPort) {
    value = machine.pic.Read(port);
  } else if (Uart8250* uart = UartAt(machine, port, reg)) {
    value = uart->Read(reg);
  }
  InterruptPoint();
  return value;
}

void Out8(std::uint16_t port, std::uint8_t value) {
  Machine& machine = CurrentMachine();
  UartRegister reg{};
  if (port == kPicCommandPort || port == kPicMaskPort) {
    machine.pic.Write(port, value);
  } else if (Uart8250* uart = UartAt(machine, port, reg)) {
    uart->Write(reg, value);
  }
  InterruptPoint();
}

void DisableInterrupts() { CurrentMachine().interruptsEnabled = false; }

void EnableInterrupts() {
  CurrentMachine().interruptsEnabled = true;
  InterruptPoint();
}

bool InterruptsEnabled() { return CurrentMachine().interruptsEnabled; }

InterruptHandler GetVector(std::uint8_t number) { return CurrentMachine().vectors[number]; }

void SetVector(std::uint8_t number, InterruptHandler handler) {
  CurrentMachine().vectors[number] = handler;
}

void InterruptPoint() {
  CurrentMachine().ServiceHardware();
  ServiceSignals();
}

void WaitForInterrupt() {
  Machine& machine = CurrentMachine();
  machine.WaitForHost(1000);
  RunIdleHook(machine);
  machine.Service();
  ServiceSignals();
}

void ReleaseTimeSlice() {
  Machine& machine = CurrentMachine();
  machine.PresentConsole();
  // Slices of 1 ms follow each other at a steady pace: a turn that worked for part of its
  // slice waits only for the rest of it, so that n idle turns last n ms and the cadences the
  // door counts in turns keep to their times.
  const std::uint64_t now = machine.clock.NowUs();
  if (machine.timeSliceEndUs <= now || machine.timeSliceEndUs > now + kTimeSliceUs) {
    machine.timeSliceEndUs = now + kTimeSliceUs;
  }
  machine.WaitForHost(machine.timeSliceEndUs - now);
  if (machine.clock.NowUs() >= machine.timeSliceEndUs) machine.timeSliceEndUs += kTimeSliceUs;
  machine.Service();
  RunIdleHook(machine);
  ServiceSignals();
}

std::uint32_t ReleaseTimeSlices(std::uint32_t maxSlices,
                                const std::function<bool()>& workWaiting) {
  Machine& machine = CurrentMachine();
  // The current slice as always.
  const std::uint64_t firstSliceEndUs = [&] {
    const std::uint64_t now = machine.clock.NowUs();
    if (machine.timeSliceEndUs <= now || machine.timeSliceEndUs > now + kTimeSliceUs) {
      return now + kTimeSliceUs;
    }
    return machine.timeSliceEndUs;
  }();
  ReleaseTimeSlice();
  if (maxSlices <= 1 || !machine.longSleeps || (workWaiting && workWaiting())) return 1;

  // Then on until the last slice ends or work comes. The wait watches the host terminal and the
  // lines and ends at the next hardware event, which is served before work is looked for.
  const std::uint64_t lastSliceEndUs = firstSliceEndUs + (maxSlices - 1) * kTimeSliceUs;
  for (;;) {
    const std::uint64_t now = machine.clock.NowUs();
    if (now >= lastSliceEndUs) break;
    // A fake clock moves one slice at a time, so that a test's idle hook sees every slice.
    const std::uint64_t untilUs =
        machine.clock.IsFake()
            ? std::min(
                  lastSliceEndUs,
                  firstSliceEndUs + ((now - firstSliceEndUs) / kTimeSliceUs + 1) * kTimeSliceUs)
            : lastSliceEndUs;
    ServiceSignals();
    machine.WaitForHost(untilUs - now);
    machine.Service();
    if (machine.clock.IsFake() && machine.clock.NowUs() >= untilUs) RunIdleHook(machine);
    ServiceSignals();
    if (workWaiting && workWaiting()) break;
  }
  const std::uint64_t now = machine.clock.NowUs();
  // Whole slices that ended; the slice in progress belongs to the turn that runs now.
  const std::uint64_t slices =
      now <= firstSliceEndUs ? 1 : 1 + (now - firstSliceEndUs) / kTimeSliceUs;
  const auto passed = static_cast<std::uint32_t>(std::min<std::uint64_t>(slices, maxSlices));
  machine.timeSliceEndUs = firstSliceEndUs + passed * kTimeSliceUs;
  machine.PresentConsole();
  return passed;
}

void Int14(Registers& r) {
  Machine& machine = CurrentMachine();
  if (machine.fossilLoaded) {
    std::array<HostLine*, 4> lines{};
    for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = machine.lines[i].get();
    machine.fossil.Int14(r, lines);
  } else {
    BiosSerialService(r);
  }
}

}  // namespace pc
