// How a run of the chat ends for the caller and for the others: the last bytes reach the
// caller's line, a stop signal during the leave lets the leave run to its end, and a crash
// frees the own record.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "chat_fixture.h"
#include "pc/classic/dos.h"
#include "pc/host/memory_line.h"
#include "support/child_process.h"

namespace {

using chat_test::CallerSetup;
using chat_test::ChatFixture;
using chat_test::ChatSetup;

constexpr char kLeaveAnnouncement[] = "ALICE ARCHER has left chat.";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

class ProgramEndTest : public ChatFixture {
 protected:
  // A remote caller on COM1 through the internal UART driver.
  pc::MemoryLine& ConnectCaller(int speedBps) {
    WriteDropFile(CallerSetup{.speed = speedBps});
    return virtualPc.AttachMemoryLine(1);
  }
  // The own record is free again, as the leave step leaves it.
  void ExpectOwnRecordFree() const {
    const chat::NodeRecord r = ReadDatRecord(1);
    EXPECT_EQ(r.active, 0);
    EXPECT_EQ(r.name.str(), std::string(30, ' '));
    EXPECT_EQ(r.slot1.str(), std::string(78, ' '));
  }
};

// The UART still holds the last two bytes when the driver's queue has run empty; they reach the
// caller before the line closes, so the BBS's next text starts on a line of its own.
TEST_F(ProgramEndTest, TheClosingLinesReachTheCallerWholeThroughTheUartDriver) {
  for (const int speed : {2400, 38400}) {
    SCOPED_TRACE(speed);
    Renew();
    pc::MemoryLine& caller = ConnectCaller(speed);
    WriteConfig(ChatSetup{});
    EXPECT_EQ(RunChat("/END\r"), 0);
    EXPECT_EQ(caller.speedBps, static_cast<std::uint32_t>(speed));
    const std::string sent = caller.TakeSent();
    EXPECT_TRUE(EndsWith(sent, "Thank you for using Vostrel V2.0\r\n\r\nReturning to Test BBS\r\n"))
        << sent.substr(sent.size() > 80 ? sent.size() - 80 : 0);
  }
}

// socat sends SIGTERM when the caller hangs up, while the leave's pause runs. The leave goes on:
// the announcement stays up for the pause, the record is freed, the door shuts down, and the
// run ends with exit code 0.
TEST_F(ProgramEndTest, StopSignalDuringTheLeaveLetsTheLeaveRunToItsEnd) {
  struct Case {
    const char* name;
    bool hangUp;  // the caller hangs up (else the participant types /END)
    const char* localEnd;
  };
  const std::vector<Case> cases = {
      {"carrier lost", true, "Error : 0"},
      {"end command", false, "Returning to Test BBS"},
  };
  pc::InstallSignalHandlers();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    pc::MemoryLine& caller = ConnectCaller(38400);
    WriteConfig(ChatSetup{.speed = "10"});
    bool signalled = false;
    bool announcedAfterSignal = false;
    virtualPc.OnIdle([&] {
      const chat::NodeRecord r = ReadDatRecord(1);
      if (c.hangUp && session().doorState.skipSameColor && r.active == 1) caller.carrier = false;
      if (r.active == 1 && r.slot1 == kLeaveAnnouncement) {
        if (signalled) announcedAfterSignal = true;
        if (!signalled) raise(SIGTERM);
        signalled = true;
      }
    });
    EXPECT_EQ(RunChat(c.hangUp ? "" : "/END\r"), 0);
    virtualPc.OnIdle(nullptr);
    EXPECT_TRUE(signalled);
    EXPECT_TRUE(announcedAfterSignal) << "the pause went on after the signal";
    ExpectOwnRecordFree();
    EXPECT_NE(ScreenText().find(c.localEnd), std::string::npos) << ScreenText();
    EXPECT_EQ(virtualPc.machine.Uart(1).InterruptEnable(), 0) << "the door shut down";
    if (!c.hangUp) {
      EXPECT_TRUE(EndsWith(caller.TakeSent(), "Returning to Test BBS\r\n"));
    }
  }
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  signal(SIGHUP, SIG_DFL);
  signal(SIGPIPE, SIG_DFL);
  for (int fatal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) signal(fatal, SIG_DFL);
}

// A crash between the join and the leave frees the own record through the record the join
// prepared, also when CHAT.DAT was opened again on another descriptor meanwhile.
TEST_F(ProgramEndTest, CrashInTheChatFreesTheOwnRecord) {
  for (const bool reopened : {false, true}) {
    SCOPED_TRACE(reopened ? "reopened" : "as joined");
    Renew();
    std::filesystem::remove(ChatDat());
    support::ChildProcess child([&] {
      Join();
      if (ReadDatRecord(1).active != 1) return 9;
      if (reopened) {
        const int before = chat_test::FileOf(node()).file.fd;
        pc::CloseRecordFile(chat_test::FileOf(node()).file);
        // The old descriptor is taken by another file, so the file comes back on a new one.
        if (dup2(open("/dev/null", O_RDONLY), before) != before) return 10;
        pc::OpenRecordFile(chat_test::FileOf(node()).file, chat_test::FileOf(node()).Path(), meet::file::kRecordSize);
        if (chat_test::FileOf(node()).file.fd == before) return 11;
      }
      pc::InstallSignalHandlers();
      raise(SIGSEGV);
      return 8;
    });
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Finish().exitStatus, 0) << "the crash ends with exit code 0";
    ExpectOwnRecordFree();
  }
}

}  // namespace
