// The telnet filter over a memory line: what the client's bytes give the program, what the
// line answers, and how the program's bytes go out.

#include "pc/host/telnet_line.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "pc/host/filter_line.h"
#include "pc/host/memory_line.h"
#include "support/line_io.h"

namespace {

using support::ReceiveAll;
using support::SendText;

using namespace std::string_literals;

constexpr int kSe = 240, kNop = 241, kAyt = 246, kGa = 249, kSb = 250, kWill = 251, kWont = 252,
              kDo = 253, kDont = 254, kIac = 255;
constexpr int kEcho = 1, kSga = 3, kTimingMark = 6, kTerminalType = 24, kWindowSize = 31,
              kNewEnviron = 39;

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (const int v : values) s.push_back(static_cast<char>(v));
  return s;
}

class TelnetLineTest : public ::testing::Test {
 protected:
  TelnetLineTest() {
    auto memory = std::make_unique<pc::MemoryLine>();
    inner = memory.get();
    line = pc::MakeTelnetLine(std::move(memory));
  }
  pc::MemoryLine* inner;
  std::unique_ptr<pc::HostLine> line;
};

TEST_F(TelnetLineTest, OffersEchoAndSuppressGoAheadAtTheStart) {
  EXPECT_EQ(inner->TakeSent(), Bytes({kIac, kWill, kEcho, kIac, kWill, kSga, kIac, kDo, kSga}));
}

struct InputCase {
  const char* name;
  std::string fromClient;
  std::string delivered;
  std::string answered;
};
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class TelnetInputTest : public ::testing::TestWithParam<InputCase> {};

// Each case runs twice: all bytes at once, and one byte per Receive, so that no state is lost
// between calls.
TEST_P(TelnetInputTest, StripsAndAnswers) {
  const InputCase& c = GetParam();
  for (const bool byteByByte : {false, true}) {
    SCOPED_TRACE(byteByByte ? "byte by byte" : "at once");
    auto memory = std::make_unique<pc::MemoryLine>();
    pc::MemoryLine& inner = *memory;
    auto line = pc::MakeTelnetLine(std::move(memory));
    inner.TakeSent();
    std::string delivered;
    if (byteByByte) {
      for (const char b : c.fromClient) {
        inner.Type(std::string(1, b));
        delivered += ReceiveAll(*line);
      }
    } else {
      inner.Type(c.fromClient);
      delivered = ReceiveAll(*line);
    }
    EXPECT_EQ(delivered, c.delivered);
    EXPECT_EQ(inner.TakeSent(), c.answered);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetInputTest,
    ::testing::Values(
        InputCase{"PlainText", "hello", "hello", ""},
        InputCase{"CrLfIsOneEnter", "a\r\nb", "a\rb", ""},
        InputCase{"CrNulIsOneEnter", "a\r\0b"s, "a\rb", ""},
        InputCase{"LoneLfPasses", "a\nb", "a\nb", ""},
        InputCase{"TwoCrsThenLf", "\r\r\n", "\r\r", ""},
        InputCase{"CrThenText", "\rx\n", "\rx\n", ""},
        InputCase{"LfAfterCrAcrossCommand", "\r" + Bytes({kIac, kNop}) + "\n", "\r", ""},
        InputCase{"DoubledIacIsOneByte", Bytes({'a', kIac, kIac, 'b'}), Bytes({'a', kIac, 'b'}),
                  ""},
        InputCase{"IacIacAfterCr", Bytes({'\r', kIac, kIac, '\n'}), Bytes({'\r', kIac, '\n'}), ""},
        InputCase{"AgreementsToOurOffersNeedNoAnswer",
                  Bytes({kIac, kDo, kEcho, kIac, kDo, kSga, kIac, kWill, kSga, 'x'}), "x", ""},
        InputCase{"RepeatedAgreementIsNotAnswered",
                  Bytes({kIac, kDo, kEcho, kIac, kDo, kEcho, kIac, kWill, kSga, kIac, kWill, kSga}),
                  "", ""},
        InputCase{"OtherDoIsRefused", Bytes({kIac, kDo, kTerminalType, 'x'}), "x",
                  Bytes({kIac, kWont, kTerminalType})},
        InputCase{"RepeatedRefusedRequestIsAnsweredOnce",
                  Bytes({kIac, kDo, kTerminalType, kIac, kDo, kTerminalType, kIac, kWill,
                         kWindowSize, kIac, kWill, kWindowSize, kIac, kDo, kTerminalType}),
                  "", Bytes({kIac, kWont, kTerminalType, kIac, kDont, kWindowSize})},
        InputCase{
            "RequestAfterTheClientWithdrewIsRefusedAgain",
            Bytes({kIac, kDo, kTerminalType, kIac, kDont, kTerminalType, kIac, kDo, kTerminalType}),
            "", Bytes({kIac, kWont, kTerminalType, kIac, kWont, kTerminalType})},
        InputCase{"RepeatedRequestForEchoAfterRefusingIsAnsweredOnce",
                  Bytes({kIac, kDont, kEcho, kIac, kDo, kEcho, kIac, kDo, kEcho}), "",
                  Bytes({kIac, kWill, kEcho})},
        InputCase{"OtherWillIsRefused", Bytes({kIac, kWill, kWindowSize}), "",
                  Bytes({kIac, kDont, kWindowSize})},
        InputCase{"RefusalsOfOptionsThatAreOffNeedNoAnswer",
                  Bytes({kIac, kWont, kWindowSize, kIac, kDont, kTerminalType}), "", ""},
        InputCase{"ClientRefusesOurEchoOffer", Bytes({kIac, kDont, kEcho}), "", ""},
        InputCase{"ClientAsksForEchoAgainAfterRefusing",
                  Bytes({kIac, kDont, kEcho, kIac, kDo, kEcho}), "", Bytes({kIac, kWill, kEcho})},
        InputCase{"EchoSwitchedOffAfterAgreement", Bytes({kIac, kDo, kEcho, kIac, kDont, kEcho}),
                  "", Bytes({kIac, kWont, kEcho})},
        InputCase{"ClientStopsSuppressingGoAhead", Bytes({kIac, kWill, kSga, kIac, kWont, kSga}),
                  "", Bytes({kIac, kDont, kSga})},
        InputCase{"ClientRefusesSuppressGoAhead", Bytes({kIac, kWont, kSga}), "", ""},
        // A subnegotiation is dropped whole, whatever its length; the line asks for a timing
        // mark as it begins, whose answer would end one whose end was lost.
        InputCase{"SubnegotiationIsStripped",
                  Bytes({kIac, kSb, kTerminalType, 0, 'V', 'T', kIac, kSe, 'a'}), "a",
                  Bytes({kIac, kDo, kTimingMark})},
        InputCase{"SubnegotiationWithDoubledIac",
                  Bytes({kIac, kSb, kWindowSize, 0, kIac, kIac, 0, 24, kIac, kSe, 'b'}), "b",
                  Bytes({kIac, kDo, kTimingMark})},
        InputCase{"UndoubledIacBeforeADataByteStaysInside",
                  Bytes({kIac, kSb, kWindowSize, 0, kIac, 0, 24, kIac, kSe, 'b'}), "b",
                  Bytes({kIac, kDo, kTimingMark})},
        InputCase{"LongSubnegotiationIsStripped",
                  Bytes({kIac, kSb, kNewEnviron, 0}) + std::string(3000, 'v') + "\r\n" +
                      std::string(3000, 'w') + Bytes({kIac, kSe, 'e'}),
                  "e", Bytes({kIac, kDo, kTimingMark})},
        InputCase{"TheAnswerToTheTimingMarkEndsASubnegotiationWhoseEndWasLost",
                  Bytes({kIac, kSb, kTerminalType, 1}) + "lost end" +
                      Bytes({kIac, kWont, kTimingMark}) + "typed",
                  "typed", Bytes({kIac, kDo, kTimingMark})},
        InputCase{"AnyCommandEndsASubnegotiationAndIsCarriedOut",
                  Bytes({kIac, kSb, kTerminalType, 1, 'x', kIac, kDo, kWindowSize, 'k'}), "k",
                  Bytes({kIac, kDo, kTimingMark, kIac, kWont, kWindowSize})},
        InputCase{"ANewSubnegotiationEndsTheOpenOneAndTheMarkIsAskedForOnce",
                  Bytes({kIac, kSb, kTerminalType, 1, 'x', kIac, kSb, kWindowSize, 0, 80, 0, 24,
                         kIac, kSe, 'c'}),
                  "c", Bytes({kIac, kDo, kTimingMark})},
        InputCase{"TheMarkIsAskedForAgainOnceAnswered",
                  Bytes({kIac, kSb, kTerminalType, 0, kIac, kSe, kIac, kWill, kTimingMark, kIac,
                         kSb, kTerminalType, 0, kIac, kSe, 'd'}),
                  "d", Bytes({kIac, kDo, kTimingMark, kIac, kDo, kTimingMark})},
        InputCase{"AnUnaskedTimingMarkIsRefused", Bytes({kIac, kWill, kTimingMark, 'f'}), "f",
                  Bytes({kIac, kDont, kTimingMark})},
        InputCase{"OtherCommandsAreStripped", Bytes({kIac, kNop, 'c', kIac, kGa, kIac, kAyt, 'd'}),
                  "cd", ""}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(TelnetLineTest, OnlyNegotiationWaitingIsNoInput) {
  inner->TakeSent();
  inner->Type(Bytes({kIac, kDo, kTerminalType}));
  EXPECT_FALSE(line->HasInput());
  EXPECT_EQ(inner->TakeSent(), Bytes({kIac, kWont, kTerminalType}));
  inner->Type(Bytes({kIac, kWill}));
  EXPECT_FALSE(line->HasInput());
  inner->Type(Bytes({kSga, 'z'}));
  EXPECT_TRUE(line->HasInput());
  EXPECT_EQ(ReceiveAll(*line), "z");
}

// A subnegotiation that does not end gives the program nothing however long it runs, and the
// line keeps nothing of it: a megabyte passes with the program's input empty all along. The
// client's answer to the timing mark ends it, and what the caller types after it arrives at
// once.
TEST_F(TelnetLineTest, EndlessSubnegotiationNeverBecomesText) {
  inner->TakeSent();
  inner->Type(Bytes({kIac, kSb, kTerminalType, 1}));
  for (int i = 0; i < 1024; ++i) {
    inner->Type(std::string(1024, static_cast<char>(i % 240)));
    line->Service();
    ASSERT_FALSE(line->HasInput()) << "after " << i + 1 << " KiB";
  }
  EXPECT_TRUE(inner->input.empty());
  EXPECT_EQ(inner->TakeSent(), Bytes({kIac, kDo, kTimingMark}));
  inner->Type(Bytes({kIac, kWill, kTimingMark}) + "typed");
  EXPECT_EQ(ReceiveAll(*line), "typed");
  EXPECT_EQ(inner->TakeSent(), "");
}

// A caller who floods the line with requests that each need an answer and never reads: the
// answers waiting for the caller stay under their bound but for the last answer, the rest of the
// flood waits in the inner line, and once the caller reads, every answer arrives in order and the
// typed text after the flood reaches the program.
TEST_F(TelnetLineTest, FloodOfRequestsWaitsWhileTheCallerDoesNotRead) {
  inner->TakeSent();
  constexpr int kRounds = 20000;
  std::string flood;
  // The first DO agrees to the line's own offer and needs no answer.
  std::string answers = Bytes({kIac, kWont, kEcho});
  for (int i = 0; i < kRounds; ++i) {
    flood += Bytes({kIac, kDo, kEcho, kIac, kDont, kEcho});
    if (i > 0) answers += Bytes({kIac, kWill, kEcho, kIac, kWont, kEcho});
  }
  inner->stopped = true;
  inner->Type(flood + "typed");
  auto& filter = dynamic_cast<pc::FilterLine&>(*line);
  std::string delivered;
  for (int i = 0; i < 100; ++i) {
    line->Service();
    delivered += ReceiveAll(*line);
    EXPECT_LT(filter.PendingForCaller(), pc::FilterLine::kPendingLimit + 3);
  }
  EXPECT_FALSE(inner->input.empty());
  EXPECT_EQ(delivered, "");

  inner->stopped = false;
  for (int i = 0; i < 10 * kRounds && !inner->input.empty(); ++i) {
    line->Service();
    delivered += ReceiveAll(*line);
  }
  line->Service();
  EXPECT_EQ(delivered, "typed");
  const std::string sent = inner->TakeSent();
  EXPECT_EQ(sent.size(), answers.size());
  EXPECT_TRUE(sent == answers);  // not EXPECT_EQ: a failure would print 120 kB
}

TEST_F(TelnetLineTest, DoublesIacOnOutput) {
  inner->TakeSent();
  const std::string text = Bytes({'a', kIac, 'b', kIac, kIac});
  EXPECT_EQ(SendText(*line, text), text.size());
  EXPECT_EQ(inner->TakeSent(), Bytes({'a', kIac, kIac, 'b', kIac, kIac, kIac, kIac}));
  EXPECT_EQ(SendText(*line, "\r\n"), 2u);
  EXPECT_EQ(inner->TakeSent(), "\r\n");
}

// A stopped line holds the program back without losing bytes, and the answers to negotiations
// keep their place among the program's bytes.
TEST_F(TelnetLineTest, StoppedLineKeepsOrderAndLosesNothing) {
  inner->TakeSent();
  inner->stopped = true;
  EXPECT_EQ(SendText(*line, Bytes({'x', kIac})), 2u);  // taken, held for the inner line
  EXPECT_EQ(SendText(*line, "y"), 0u);                 // nothing more while held
  inner->Type(Bytes({kIac, kDo, kTerminalType}));
  line->Service();
  EXPECT_EQ(inner->sent, "");
  inner->stopped = false;
  line->Service();
  EXPECT_EQ(SendText(*line, "y"), 1u);
  EXPECT_EQ(inner->TakeSent(), Bytes({'x', kIac, kIac, kIac, kWont, kTerminalType, 'y'}));
}

TEST_F(TelnetLineTest, ForwardsTheLineControls) {
  line->SetSpeed(2400);
  line->SetModemLines(true, false);
  EXPECT_EQ(inner->speedBps, 2400u);
  EXPECT_TRUE(inner->dtr);
  EXPECT_FALSE(inner->rts);
  EXPECT_TRUE(line->Carrier());
  line->DropCarrier();
  EXPECT_FALSE(inner->carrier);
  EXPECT_FALSE(line->Carrier());
}

}  // namespace
