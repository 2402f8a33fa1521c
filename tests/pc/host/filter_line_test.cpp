// The base of the line options over a memory line, with a filter that answers every byte it
// decodes with a run of that byte: answers of any length reach the caller whole and in order,
// and while what waits for the caller fills its bound, the caller's bytes are not decoded.

#include "pc/host/filter_line.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pc/host/memory_line.h"
#include "support/line_io.h"

namespace {

using support::ReceiveAll;

class AnsweringLine : public pc::FilterLine {
 public:
  AnsweringLine(std::unique_ptr<pc::HostLine> inner, std::size_t answerLength)
      : FilterLine(std::move(inner)), answerLength_(answerLength) {}

 protected:
  void Decode(std::uint8_t byte) override {
    Reply(std::string(answerLength_, static_cast<char>(byte)));
    Deliver(byte);
  }
  void Encode(const std::uint8_t* data, std::size_t n, std::string& out) override {
    out.append(reinterpret_cast<const char*>(data), n);
  }

 private:
  std::size_t answerLength_;
};

std::string Answers(const std::string& typed, std::size_t length) {
  std::string answers;
  for (const char c : typed) answers += std::string(length, c);
  return answers;
}

class FilterLineTest : public ::testing::Test {
 protected:
  void Make(std::size_t answerLength) {
    auto memory = std::make_unique<pc::MemoryLine>();
    inner = memory.get();
    filter = std::make_unique<AnsweringLine>(std::move(memory), answerLength);
  }
  pc::MemoryLine* inner = nullptr;
  std::unique_ptr<AnsweringLine> filter;
};

// A line that takes at once gets every answer whole; a stopped one holds the bytes read until
// the answers fill the bound, and gives the rest once it takes again, in order.
TEST_F(FilterLineTest, LongAnswersArriveWholeAndInOrder) {
  struct Case {
    const char* name;
    bool stopped;
    std::string whileStopped;  // what the program gets before the line takes again
  };
  const std::string typed = "abcdefghij";
  for (const Case& c : {Case{"line takes", false, typed},
                        // 200 bytes a byte: the sixth answer fills the 1 KiB.
                        Case{"line stopped", true, "abcdef"}}) {
    SCOPED_TRACE(c.name);
    Make(200);
    inner->stopped = c.stopped;
    inner->Type(typed);
    std::string delivered;
    for (int i = 0; i < 5; ++i) {
      filter->Service();
      delivered += ReceiveAll(*filter);
    }
    EXPECT_EQ(delivered, c.whileStopped);
    inner->stopped = false;
    for (int i = 0; i < 5; ++i) {
      filter->Service();
      delivered += ReceiveAll(*filter);
    }
    EXPECT_EQ(delivered, typed);
    EXPECT_EQ(inner->TakeSent(), Answers(typed, 200));
    EXPECT_EQ(filter->PendingForCaller(), 0u);
  }
}

// An answer longer than the bound is kept whole; until the line took it the filter reads
// nothing more of the caller's.
TEST_F(FilterLineTest, AnAnswerBeyondTheBoundWaitsAndTheCallersBytesWaitBehindIt) {
  const std::size_t length = 3 * pc::FilterLine::kPendingLimit;
  Make(length);
  inner->stopped = true;
  inner->Type("x");
  EXPECT_EQ(ReceiveAll(*filter), "x");
  EXPECT_EQ(filter->PendingForCaller(), length);
  inner->Type("yz");
  for (int i = 0; i < 5; ++i) {
    filter->Service();
    EXPECT_EQ(ReceiveAll(*filter), "");
  }
  EXPECT_EQ(inner->input.size(), 2u) << "the caller's bytes are not read";
  EXPECT_EQ(support::SendText(*filter, "program"), 0u) << "the program's send waits too";

  inner->stopped = false;
  std::string delivered;
  for (int i = 0; i < 5; ++i) {
    filter->Service();
    delivered += ReceiveAll(*filter);
  }
  EXPECT_EQ(delivered, "yz");
  EXPECT_EQ(inner->TakeSent(), Answers("xyz", length));
}

}  // namespace
