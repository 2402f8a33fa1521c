// How a stop travels in the chat: a stop signal that comes while the door writes to a caller's
// line that takes nothing, while a dialogue waits for a key, or while a pause runs, makes the
// turn return the stop; the main flow then ends the run from one place, which frees the record.

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <string>
#include <vector>

#include "chat_fixture.h"
#include "pc/host/memory_line.h"

namespace {

using chat_test::CallerSetup;
using chat_test::ChatFixture;
using chat_test::ChatSetup;

class StopTest : public ChatFixture {
 protected:
  StopTest() { pc::InstallSignalHandlers(); }
  ~StopTest() override {
    for (int s :
         {SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGPIPE, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
      signal(s, SIG_DFL);
    }
  }
};

TEST_F(StopTest, AStopSignalInATurnComesBackAsTheTurnsStopAndTheEndFreesTheRecord) {
  struct Case {
    const char* name;
    bool remote;             // a caller on COM1 (else a local call)
    const char* keysBefore;  // typed turn by turn before the turn that is stopped
    const char* keysOfTurn;  // waiting when the stopped turn begins
    // When the signal comes: checked at every idle call of the stopped turn.
    std::function<bool(ChatFixture&, pc::MemoryLine*)> due;
  };
  const std::vector<Case> cases = {
      {"a write to a line that takes nothing", true, "/h", "\r",
       [](ChatFixture&, pc::MemoryLine* line) { return line->stopped; }},
      {"the page prompt's key wait", false, "/p", "\r",
       [](ChatFixture& f, pc::MemoryLine*) {
         return f.node().Window(1).lines[2] == "Page which node??";
       }},
      {"a pause of the sysop's call", false, "/s", "\ry",
       [](ChatFixture& f, pc::MemoryLine*) {
         return f.node().Window(1).lines[2] == "Page sysop. Be patient....";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    virtualPc.machine.keyboard.Clear();
    WriteNodeDat(1);
    WriteDropFile(CallerSetup{.speed = c.remote ? 38400 : 0});
    pc::MemoryLine* line = c.remote ? &virtualPc.AttachMemoryLine(1) : nullptr;
    ASSERT_FALSE(Start(ChatSetup{.sysopInChat = "Y"}));
    ASSERT_FALSE(Type(c.keysBefore));
    ASSERT_EQ(ReadDatRecord(1).active, 1);

    if (line != nullptr) line->stopped = true;
    virtualPc.machine.keyboard.PushText(c.keysOfTurn);
    int signals = 0;
    virtualPc.OnIdle([&] {
      if (signals == 0 && c.due(*this, line)) {
        ++signals;
        raise(SIGTERM);
      }
    });
    const chat::MaybeStop stop = node().ChatTurn();
    virtualPc.OnIdle(nullptr);
    EXPECT_EQ(signals, 1);
    ASSERT_TRUE(stop.has_value()) << "the turn returns the stop";
    EXPECT_EQ(stop->reason, door::StopReason::Signal);
    EXPECT_EQ(ReadDatRecord(1).active, 1) << "the leave is the main flow's";

    if (line != nullptr) line->stopped = false;
    EXPECT_EQ(node().EndRun(*stop), 0);
    const chat::NodeRecord own = ReadDatRecord(1);
    EXPECT_EQ(own.active, 0);
    EXPECT_EQ(own.name.str(), std::string(30, ' '));
    EXPECT_NE(ScreenText().find("Error : 0"), std::string::npos) << ScreenText();
  }
}

// A stop before the chat began (a refused configuration) ends the run with 0 and leaves the
// chat file alone; the end does not leave a chat that was never joined.
TEST_F(StopTest, AStopBeforeTheJoinEndsWithNothingMore) {
  const chat::MaybeStop stop = Join(ChatSetup{.speed = "11"});
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(stop->reason, door::StopReason::Refused);
  EXPECT_EQ(node().EndRun(*stop), 0);
  EXPECT_FALSE(std::filesystem::exists(ChatDat()));
  EXPECT_EQ(ScreenText().find("Error :"), std::string::npos) << ScreenText();
}

}  // namespace
