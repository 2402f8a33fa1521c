// Throughput of the door's UART driver: characters both ways at once through COM1 of a virtual
// PC at 115200 bit/s, the caller typing while the door sends. The PC's clock is fake, so the
// machine time shows how close the driver keeps the line to its full speed, apart from how
// fast this host is; the host processor time shows what the driver and the model cost.
//
// Usage: bench_uart_throughput [characters]   (default 100000)
// Exit code 1 when a character is lost or changed on either way.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "comm/uart_driver.h"
#include "pc/classic/ports.h"
#include "pc/devices/uart8250.h"
#include "pc/host/memory_line.h"
#include "pc/machine.h"

namespace {

constexpr int kPort = 1;
constexpr std::uint32_t kSpeedBps = 115200;
constexpr double kBitsPerCharacter = 10.0;

std::string Pattern(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  for (auto& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 16);
  }
  return s;
}

std::size_t FirstDifference(const std::string& a, const std::string& b) {
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  if (count == 0) {
    std::fprintf(stderr, "usage: %s [characters]\n", argv[0]);
    return 2;
  }

  pc::Machine machine(/*fakeClock=*/true);
  pc::SetCurrentMachine(&machine);
  auto owned = std::make_unique<pc::MemoryLine>();
  pc::MemoryLine& line = *owned;
  machine.AttachLine(kPort, std::move(owned));

  const std::string outgoing = Pattern(count, 1);
  const std::string incoming = Pattern(count, 2);
  line.Type(incoming);

  comm::UartDriver driver;
  if (!driver.Open(kPort, 2048, 256)) {
    std::fprintf(stderr, "COM%d did not open\n", kPort);
    return 1;
  }
  driver.SetLine(kPort, kSpeedBps, 8, 'N', 1);

  const double lineSeconds = static_cast<double>(count) * kBitsPerCharacter / kSpeedBps;
  // A transfer that stalls (a lost character never arrives) gives up after this much time.
  const auto giveUpUs = static_cast<std::uint64_t>(lineSeconds * 4e6) + 1000000;
  const std::uint64_t startUs = machine.clock.NowUs();
  const std::clock_t startCpu = std::clock();

  std::string received;
  received.reserve(count);
  std::size_t written = 0;
  bool stalled = false;
  while (written < count || received.size() < count) {
    if (machine.clock.NowUs() - startUs > giveUpUs) {
      stalled = true;
      break;
    }
    if (written < count) {
      driver.Write(kPort, outgoing[written++]);
    } else if (!driver.CharWaiting(kPort)) {
      pc::WaitForInterrupt();
    }
    while (driver.CharWaiting(kPort)) received += driver.Read(kPort);
  }
  driver.Drain(kPort);
  const auto lsr = static_cast<std::uint16_t>(pc::kComBase[kPort - 1] +
                                              static_cast<int>(pc::UartRegister::LineStatus));
  while (!(pc::In8(lsr) & pc::kLsrTransmitterEmpty)) pc::WaitForInterrupt();

  const double machineSeconds = static_cast<double>(machine.clock.NowUs() - startUs) / 1e6;
  const double cpuSeconds = static_cast<double>(std::clock() - startCpu) / CLOCKS_PER_SEC;
  driver.CloseAll();

  const bool sentOk = line.sent == outgoing;
  const bool receivedOk = received == incoming;
  std::printf("UART driver, COM%d at %u bit/s, %zu characters each way\n", kPort, kSpeedBps, count);
  std::printf("  sent      %zu of %zu%s\n", line.sent.size(), count,
              sentOk ? ", all in order" : ", LOST OR CHANGED");
  std::printf("  received  %zu of %zu%s\n", received.size(), count,
              receivedOk ? ", all in order" : ", LOST OR CHANGED");
  if (!sentOk) {
    std::printf("  first difference sent at %zu\n", FirstDifference(line.sent, outgoing));
  }
  if (!receivedOk) {
    std::printf("  first difference received at %zu\n", FirstDifference(received, incoming));
  }
  if (stalled) std::printf("  the transfer stalled and was given up\n");
  std::printf("  machine time  %.3f s\n", machineSeconds);
  std::printf("  line time     %.3f s (%zu x 10 bits / %u bit/s)\n", lineSeconds, count, kSpeedBps);
  // A line kept busy all the time shows 100 %: the model counts character times in nanoseconds.
  std::printf("  line use      %.1f %%\n", 100.0 * lineSeconds / machineSeconds);
  std::printf("  host CPU      %.3f s (%.2f us per character each way)\n", cpuSeconds,
              1e6 * cpuSeconds / static_cast<double>(count));
  return sentOk && receivedOk && !stalled ? 0 : 1;
}
