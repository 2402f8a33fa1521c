// The line options telnet and utf8 (the first byte chooses telnet, utf8 or both, stacked as a
// setting stacks them) around a memory line. The rest is a script of steps: the caller sends
// bytes, the program reads, the program sends, the line stops or goes on taking. Whatever the
// caller sent, the bytes the program's sends were taken for reach the caller whole and in order
// once the line takes again: read back through telnet (doubled IAC, commands left out) and
// UTF-8, they are the program's bytes (on a UTF-8 line a form feed goes out as the ANSI clear
// and home). After every step, the bytes each option holds for the caller stay under the
// bound at which it stops decoding the caller's bytes, but for the rest of the one answer that
// reached it, whatever the caller sends.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_pc.h"
#include "pc/cp437.h"
#include "pc/host/filter_line.h"
#include "pc/host/memory_line.h"
#include "pc/host/telnet_line.h"
#include "pc/host/utf8_line.h"
#include "support/telnet_data.h"

namespace {

std::string Utf8ToCp437(const std::string& bytes) {
  pc::Utf8ToCp437Decoder decoder;
  std::string out;
  for (const char c : bytes) {
    const int ch = decoder.Feed(static_cast<std::uint8_t>(c));
    if (ch >= 0) out.push_back(static_cast<char>(ch));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  const std::uint8_t which = input.Byte() % 3;
  const bool telnet = which != 1;
  const bool utf8 = which != 0;

  auto memory = std::make_unique<pc::MemoryLine>();
  pc::MemoryLine& inner = *memory;
  std::unique_ptr<pc::HostLine> line = std::move(memory);
  std::vector<const pc::FilterLine*> options;
  if (telnet) {
    line = pc::MakeTelnetLine(std::move(line));
    options.push_back(&dynamic_cast<const pc::FilterLine&>(*line));
  }
  if (utf8) {
    line = pc::MakeUtf8Line(std::move(line));
    options.push_back(&dynamic_cast<const pc::FilterLine&>(*line));
  }

  std::string programSent;  // the bytes the line took from the program
  std::uint8_t buffer[64];
  // A send of the program is taken only while nothing waits: at most 63 bytes, each at most
  // seven on a UTF-8 line (a form feed) and doubled by telnet, it stays under the bound too.
  static_assert(63 * 7 * 2 <= pc::FilterLine::kPendingLimit);
  // The longest answer to one byte: telnet answers a request with one command.
  constexpr std::size_t kLongestAnswer = 3;
  while (!input.Empty()) {
    const std::uint8_t step = input.Byte();
    const std::size_t n = step >> 2;
    switch (step & 3) {
      case 0:
        inner.Type(input.Take(n));
        break;
      case 1:
        line->HasInput();
        line->Receive(buffer, n);
        break;
      case 2: {
        const std::string bytes = input.Take(n);
        const std::size_t taken =
            line->Send(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        if (taken != 0 && taken != bytes.size()) {
          std::fprintf(stderr, "a send was taken in part\n");
          std::abort();
        }
        programSent += bytes.substr(0, taken);
        break;
      }
      default:
        inner.stopped = !inner.stopped;
        line->Service();
        break;
    }
    for (const pc::FilterLine* option : options) {
      if (option->PendingForCaller() >= pc::FilterLine::kPendingLimit + kLongestAnswer) {
        std::fprintf(stderr, "%zu bytes wait for the caller\n", option->PendingForCaller());
        std::abort();
      }
    }
  }
  inner.stopped = false;
  line->Service();

  std::string received = inner.sent;
  if (telnet) {
    std::string telnetData;
    support::TelnetData().Take(received, telnetData);
    received.swap(telnetData);
  }
  std::string expected = programSent;
  if (utf8) {
    received = Utf8ToCp437(received);
    for (std::size_t at = expected.find('\f'); at != std::string::npos;
         at = expected.find('\f', at)) {
      constexpr std::string_view kClearAndHome = "\x1b[2J\x1b[H";
      expected.replace(at, 1, kClearAndHome);
      at += kClearAndHome.size();
    }
  }
  if (received != expected) {
    std::fprintf(stderr, "the caller got %zu bytes, %zu were due\n", received.size(),
                 expected.size());
    std::abort();
  }
  return 0;
}
