// The host terminal's key decoder: the sysop's terminal sends bytes in pieces, some of them
// apart in time. Each piece is a control byte (its low four bits the piece's length, its high
// four bits the milliseconds since the last piece, in steps of 5) and the piece's bytes.
// Whatever came, once the escape delay has passed after the last byte nothing may stay
// pending: a key cut short must still come out.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_pc.h"
#include "pc/host/host_terminal.h"

namespace {

class CountingSink : public pc::KeySink {
 public:
  using KeySink::PushKey;
  void PushKey(char, std::uint8_t) override { ++keys; }
  std::size_t keys = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input input(data, size);
  pc::KeyDecoder decoder;
  CountingSink sink;
  std::uint64_t nowMs = 1000;
  while (!input.Empty()) {
    const std::uint8_t control = input.Byte();
    nowMs += (control >> 4) * 5u;
    decoder.Flush(nowMs, sink);
    const std::string piece = input.Take(control & 0x0F);
    decoder.Feed(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(), nowMs, sink);
  }
  decoder.Flush(nowMs + pc::KeyDecoder::escapeDelayMs + 1, sink);
  if (decoder.Pending()) {
    std::fprintf(stderr, "bytes still pending after the escape delay\n");
    std::abort();
  }
  return 0;
}
