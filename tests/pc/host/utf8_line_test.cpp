// The utf8 filter over a memory line: code page 437 out as UTF-8, UTF-8 in as code page 437.

#include "pc/host/utf8_line.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pc/cp437.h"
#include "pc/host/memory_line.h"
#include "support/line_io.h"

namespace {

using support::ReceiveAll;
using support::SendText;

class Utf8LineTest : public ::testing::Test {
 protected:
  Utf8LineTest() {
    auto memory = std::make_unique<pc::MemoryLine>();
    inner = memory.get();
    line = pc::MakeUtf8Line(std::move(memory));
  }
  std::size_t Send(std::string_view cp437) {
    return line->Send(reinterpret_cast<const std::uint8_t*>(cp437.data()), cp437.size());
  }
  pc::MemoryLine* inner;
  std::unique_ptr<pc::HostLine> line;
};

struct OutputCase {
  std::string cp437;
  std::string utf8;
};

TEST_F(Utf8LineTest, SendsCodePage437AsUtf8) {
  const OutputCase cases[] = {
      {"plain text", "plain text"},
      {pc::Cp437("für Chat").str(), "für Chat"},
      {pc::Cp437("╔══╗░▒▓█").str(), "╔══╗░▒▓█"},
      {pc::Cp437("ßαπ±√²").str(), "ßαπ±√²"},
      {"\xFF", "\u00A0"},
      // Terminal controls stay controls, not their screen glyphs; the form feed becomes the
      // ANSI clear screen and home, which such terminals understand.
      {"\x1B[1;33m\r\n\b\a\x7F", "\x1B[1;33m\r\n\b\a\x7F"},
      {"\f", "\x1B[2J\x1B[H"},
      {"ab\fcd", "ab\x1B[2J\x1B[Hcd"},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Send(c.cp437), c.cp437.size());
    EXPECT_EQ(inner->TakeSent(), c.utf8);
  }
}

struct InputCase {
  std::string utf8;
  std::string cp437;
};

TEST_F(Utf8LineTest, ReceivesUtf8AsCodePage437) {
  const InputCase cases[] = {
      {"abc\r", "abc\r"},
      {"äöü ÄÖÜ", pc::Cp437("äöü ÄÖÜ").str()},
      {"═║", pc::Cp437("═║").str()},
      {"\x1B[A", "\x1B[A"},
      {"€", "?"},            // no code page 437 form
      {"ab\x7F", "ab\x7F"},  // DEL as it came: the key input takes it for Backspace
      {"\b", "\b"},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.utf8);
    inner->Type(c.utf8);
    EXPECT_EQ(ReceiveAll(*line), c.cp437);
  }
}

TEST_F(Utf8LineTest, PartOfACharacterIsNoInputYet) {
  const std::string box = "╬";  // three bytes
  inner->Type(box.substr(0, 1));
  EXPECT_FALSE(line->HasInput());
  inner->Type(box.substr(1, 1));
  EXPECT_FALSE(line->HasInput());
  inner->Type(box.substr(2));
  EXPECT_EQ(ReceiveAll(*line), pc::Cp437("╬").str());
}

TEST_F(Utf8LineTest, StoppedLineHoldsTheEncodedCharacter) {
  inner->stopped = true;
  EXPECT_EQ(Send(pc::Cp437("é")), 1u);
  EXPECT_EQ(Send("x"), 0u);
  inner->stopped = false;
  line->Service();
  EXPECT_EQ(Send("x"), 1u);
  EXPECT_EQ(inner->TakeSent(), "éx");
}

}  // namespace
