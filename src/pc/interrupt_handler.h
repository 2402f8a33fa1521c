#pragma once
// An interrupt service routine as the vector table holds it.

namespace pc {

// Its entry point and the data it works on (a driver's state), so that a driver needs no state
// of static storage to serve its interrupt.
struct InterruptHandler {
  void (*entry)(void* context) = nullptr;
  void* context = nullptr;
  explicit operator bool() const { return entry != nullptr; }
  void operator()() const { entry(context); }
  friend bool operator==(const InterruptHandler&, const InterruptHandler&) = default;
};

}  // namespace pc
