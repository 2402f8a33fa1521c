// The utf8 option: the caller's terminal speaks UTF-8 (xterm, a Linux console). The program's
// code page 437 goes out as UTF-8 and what the caller types comes back as code page 437.
// Control characters (below 20h) stay as they are: on the line they are terminal controls, not
// glyphs; only the form feed goes out as the ANSI clear screen. DEL comes in as it is: the key
// input takes it for Backspace on every line.

#include "pc/host/utf8_line.h"

#include <string>

#include "pc/cp437.h"
#include "pc/host/filter_line.h"

namespace pc {

namespace {

constexpr std::uint8_t kFormFeed = 12;

class Utf8Line : public FilterLine {
 public:
  explicit Utf8Line(std::unique_ptr<HostLine> inner) : FilterLine(std::move(inner)) {}

 protected:
  void Decode(std::uint8_t byte) override {
    const int c = decoder_.Feed(byte);
    if (c >= 0) Deliver(static_cast<std::uint8_t>(c));
  }

  void Encode(const std::uint8_t* data, std::size_t n, std::string& out) override {
    for (std::size_t i = 0; i < n; ++i) {
      if (data[i] == kFormFeed) {
        // Such terminals take a form feed for a line feed: the clear screen goes out as the
        // ANSI clear and home, so that what follows lands in place.
        out += "\x1b[2J\x1b[H";
      } else if (data[i] < 0x80) {
        out.push_back(static_cast<char>(data[i]));
      } else {
        AppendUtf8(out, Cp437Glyph(data[i]));
      }
    }
  }

 private:
  Utf8ToCp437Decoder decoder_;
};

}  // namespace

std::unique_ptr<HostLine> MakeUtf8Line(std::unique_ptr<HostLine> inner) {
  return std::make_unique<Utf8Line>(std::move(inner));
}

}  // namespace pc
