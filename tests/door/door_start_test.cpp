
/*
 * Runs the door's whole start against an emulated PC: configuration, drop file, choice of line and
 * port driver, greeting and first state, and then the shutdown. Most tests write a drop file into
 * a temporary directory, start the session there, and compare the bytes sent to the caller, the
 * UART's registers, the local screen or the log with what is expected. The drop file decides the
 * path: a speed of 0 means a local call that opens no port, while any other speed opens the named
 * port through the UART driver, the FOSSIL or the BIOS service. The configuration is read first,
 * so a failure there ends the start before any drop file is looked for. Calls that touch the
 * machine go through Run, and DoorShutdown has to come after DoorStart in the same session.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../terminal/door_fixture.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/classic/log.h"
#include "pc/classic/system.h"
#include "pc/registers.h"

namespace {

using door_test::DoorFixture;

std::string Tribbs(std::string_view name, std::string_view port, std::string_view baud,
                   std::string_view speed, std::string_view minutes = "60") {
  std::vector<std::string> lines(19, "x");
  lines[1] = name;
  lines[6] = minutes;
  lines[11] = port;
  lines[12] = baud;
  lines[13] = speed;
  std::string file;
  for (const std::string& l : lines) file += l + "\r\n";
  return file;
}

class DoorStartTest : public DoorFixture {
 protected:
  DoorStartTest() { config = dir.Write("node1.cfg", "Hans\r\nMeier\r\nThe BBS\r\n").string(); }
  // Puts the program's name before the arguments and drops the Stop that DoorStart may return.
  // Tests that need the Stop call Run themselves.
  int Start(const std::vector<std::string>& arguments) {
    std::vector<std::string> commandLine = {"vostrel"};
    commandLine.insert(commandLine.end(), arguments.begin(), arguments.end());
    pc::SetCommandLine(commandLine);
    return Run([&] { (void)session.DoorStart(config, dir.str()); });
  }
  std::uint8_t Mcr() { return vm.machine.Uart(1).ModemControl(); }

  support::TempDir dir;
  std::string config;
};

TEST_F(DoorStartTest, RemoteCallOpensThePortAndGreetsInLightGrey) {
  struct Case {
    const char* name;
    const char* baud;
    const char* speed;
    std::uint32_t openedAt;
  };
  for (const Case c : {Case{"port speed from line 14", "19200", "38400", 38400},
                       Case{"line 14 of 0 opens at the caller's speed", "9600", "0", 9600}}) {
    SCOPED_TRACE(c.name);
    session.doorState = {};
    dir.Write("TRIBBS.SYS", Tribbs("Ann Lee", "1", c.baud, c.speed));
    // Taken before the start, because the driver changes the register when it takes the port and
    // must put back this very value at shutdown.
    const std::uint8_t ierBefore = vm.machine.Uart(1).InterruptEnable();
    ASSERT_EQ(Start({config}), 0);
    const door::DoorState& s = session.doorState;
    EXPECT_FALSE(s.localMode);
    ASSERT_NE(session.Port(), nullptr);
    EXPECT_NE(vm.machine.Uart(1).InterruptEnable(), ierBefore) << "the UART driver took COM1";
    EXPECT_EQ(line.speedBps, c.openedAt);
    EXPECT_TRUE(line.dtr);
    // Light grey on black, then two line ends. The comparison is exact, so nothing else may be
    // sent during the start.
    EXPECT_EQ(Sent(), "\x1b[0;37m\x1b[40m\r\n\r\n");
    EXPECT_EQ(s.userFirstName.str(), "ANN");
    EXPECT_EQ(s.nodeNumber, 1);
    EXPECT_EQ(s.timeLimitMinutes, 60);
    ASSERT_EQ(Run([&] { session.DoorShutdown(); }), 0);
    EXPECT_EQ(vm.machine.Uart(1).InterruptEnable(), ierBefore) << "the driver let COM1 go";
    EXPECT_TRUE(line.dtr);  // the caller stays connected
  }
}

// A line with a rate of its own, as a serial device has.
class RatedLine : public pc::MemoryLine {
 public:
  bool HasOwnRate() const override { return true; }
};

// The port runs at the drop file's whole speed: a line without a rate of its own (COM1's
// memory line, like a socket) locks the FOSSIL and the BIOS serial service there; a serial
// device (COM2) gets what function 00h's speed code gives unless VOSTREL_FOSSIL_LOCK locks it.
// The log's start line names the rate the port runs at.
TEST_F(DoorStartTest, PortRunsAtTheDropFilesSpeedAndTheLogSaysSo) {
  enum class Driver { Uart, Fossil, Bios };
  struct Case {
    const char* name;
    Driver driver;
    const char* port;
    const char* speed;
    // 0 for no lock, so that the port's speed follows the drop file or the speed code.
    std::uint32_t lockSetting;
    std::uint32_t runsAt;
  };
  // COM1 has no rate of its own and runs at what the drop file says. COM2 has one, so the same
  // 38400 ends as 19200 through the FOSSIL and 110 through the BIOS, and as 57600 through either
  // once the lock is set to that. The last row shows the lock beating the drop file on COM1 too:
  // 9600 and not 115200.
  const std::vector<Case> cases = {
      {"UART driver at 115200", Driver::Uart, "1", "115200", 0, 115200},
      {"FOSSIL on a socket at 115200", Driver::Fossil, "1", "115200", 0, 115200},
      {"FOSSIL on a socket at 38400", Driver::Fossil, "1", "38400", 0, 38400},
      {"BIOS on a socket at 57600", Driver::Bios, "1", "57600", 0, 57600},
      {"BIOS on a socket at 2400", Driver::Bios, "1", "2400", 0, 2400},
      {"FOSSIL on a serial device asks for 19200", Driver::Fossil, "2", "38400", 0, 19200},
      {"BIOS on a serial device gets 110", Driver::Bios, "2", "38400", 0, 110},
      {"the setting locks a serial device's FOSSIL", Driver::Fossil, "2", "38400", 57600, 57600},
      {"the setting locks a serial device's BIOS", Driver::Bios, "2", "38400", 57600, 57600},
      {"the setting wins on a socket too", Driver::Fossil, "1", "115200", 9600, 9600},
  };
  const std::string logPath = (dir.path() / "vostrel.log").string();
  // The log's path must be in the environment before the start writes its first line.
  setenv("VOSTREL_LOG", logPath.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine and session for each row, so that neither a port's speed nor a loaded FOSSIL
    // carries over.
    support::VirtualPc node;
    node.AttachMemoryLine(1);
    node.machine.AttachLine(2, std::make_unique<RatedLine>());
    // The BIOS rows also get /F below but have no FOSSIL loaded. That combination is what sends
    // them to the BIOS serial service.
    node.machine.fossilLoaded = c.driver == Driver::Fossil;
    node.machine.fossilLockBps = c.lockSetting;
    node.machine.eventLog.enabled = true;
    door::DoorSession door;
    dir.Write("TRIBBS.SYS", Tribbs("Ann Lee", c.port, c.speed, "0"));
    // Emptied for each row, or the searches below could find an earlier row's text.
    dir.Write("vostrel.log", "");
    std::vector<std::string> commandLine = {"vostrel", config};
    if (c.driver != Driver::Uart) commandLine.push_back("/F");
    node.Run([&] {
      pc::SetCommandLine(commandLine);
      (void)door.DoorStart(config, dir.str());
      pc::LogRunEnd(0);
    });
    const int port = std::stoi(c.port);
    EXPECT_EQ(node.machine.PortSpeedBps(port), c.runsAt);
    // With the FOSSIL only the port's reported speed is compared, not the UART's own.
    if (c.driver != Driver::Fossil) {
      EXPECT_EQ(node.machine.Uart(port).SpeedBps(), c.runsAt) << "the UART's divisor";
    }
    const std::string log = dir.Read("vostrel.log");
    EXPECT_NE(log.find(") at " + std::to_string(c.runsAt) + " bit/s, "), std::string::npos) << log;
    if (c.driver == Driver::Bios) {
      EXPECT_NE(log.find("VOSTREL_FOSSIL=1"), std::string::npos) << "the hint in the log";
    }
    // The run went on after the warning: it is not why the run ended.
    EXPECT_NE(log.find(": end: the caller left the chat (exit code 0)"), std::string::npos) << log;
  }
  unsetenv("VOSTREL_LOG");
}

// A DOOR32.SYS whose line type 2 hands over the caller's socket.
std::string Door32(int handle) {
  return "2\n" + std::to_string(handle) + "\n38400\nBBS\n1\nAnn Lee\nannie\n10\n45\n1\n1\n";
}

// The door gets one end of a socket pair as a BBS would hand it over, and the test reads the other
// end as the caller.
TEST_F(DoorStartTest, HandedOverSocketServesTheCaller) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  // COM1 has to be empty, because a line already attached there is kept in preference to the
  // handed-over socket.
  vm.machine.AttachLine(1, nullptr);  // no VOSTREL_COM1
  dir.Write("door32.sys", Door32(pair[0]));
  ASSERT_EQ(Start({config}), 0);
  EXPECT_FALSE(session.doorState.localMode);
  EXPECT_NE(session.Port(), nullptr);
  ASSERT_NE(vm.machine.Line(1), nullptr);
  ASSERT_EQ(Run([&] {
              session.DoorShutdown();
              pc::Delay(20);
            }),
            0);
  // Telnet negotiation first, then the greeting in light grey.
  char got[256] = {};
  // Does not wait: if nothing has arrived by now, the call returns -1 and the test fails instead
  // of hanging.
  const ssize_t n = recv(pair[1], got, sizeof got, MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  const std::string received(got, static_cast<std::size_t>(n));
  // Telnet commands start with byte 255, so the first escape character marks where the greeting
  // begins. If there is none, substr throws and the test fails.
  EXPECT_EQ(received.substr(received.find('\x1b')), "\x1b[0;37m\x1b[40m\r\n\r\n");
  // Dropping the line destroys the door's side of it. The BBS's descriptor must survive that,
  // which is why the check follows and why the test closes both ends itself.
  vm.machine.AttachLine(1, nullptr);
  EXPECT_GE(fcntl(pair[0], F_GETFD), 0) << "the BBS's socket stays open";
  close(pair[0]);
  close(pair[1]);
}

// Neither row may leave a port or a line behind, and each must return a Stop along with its words
// on the screen.
TEST_F(DoorStartTest, HandedOverHandleThatIsNoLineEndsTheRunBeforeThePortOpens) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  // Closing the write end leaves a number that named a real descriptor and now names nothing open.
  // The read end stays open until the test is over.
  close(fds[1]);
  const int closed = fds[1];
  struct Case {
    std::string handle;                // line 2 of the drop file
    std::vector<std::string> reports;  // on the local screen
  };
  const std::vector<Case> cases = {
      {std::to_string(closed),
       {"ERROR: Cannot take the caller's line from DOOR32.SYS: descriptor " +
        std::to_string(closed) + " is not open"}},
      // Not descriptor 0, standard input, that a word would read as.
      {"telnet",
       {"DOOR32.SYS line 2: \"telnet\" is not a descriptor number",
        "ERROR: Cannot take the caller's line from DOOR32.SYS: it names no descriptor"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handle);
    vm.machine.AttachLine(1, nullptr);
    // Written out here because Door32 takes only a number and one of the handles is a word.
    dir.Write("door32.sys", "2\n" + c.handle + "\n38400\nBBS\n1\nAnn Lee\nannie\n10\n45\n1\n1\n");
    std::optional<door::Stop> stop;
    ASSERT_EQ(Run([&] {
                pc::SetCommandLine({"vostrel", config});
                stop = session.DoorStart(config, dir.str());
              }),
              0);
    ASSERT_TRUE(stop) << "the start ends with a stop";
    EXPECT_EQ(stop->reason, door::StopReason::Refused);
    EXPECT_EQ(session.Port(), nullptr);
    EXPECT_EQ(vm.machine.Line(1), nullptr);
    for (const std::string& report : c.reports) {
      EXPECT_FALSE(RowsHolding(report).empty()) << report << "\n" << ScreenText();
    }
  }
  close(fds[0]);
}

// The fixture's memory line is already on COM1. It must stay there and receive the greeting,
// although the drop file offers a valid socket.
TEST_F(DoorStartTest, ALineSetForThePortWinsOverTheHandedOverOne) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  dir.Write("door32.sys", Door32(pair[0]));
  ASSERT_EQ(Start({config}), 0);
  EXPECT_EQ(vm.machine.Line(1), &line);
  EXPECT_EQ(Sent(), "\x1b[0;37m\x1b[40m\r\n\r\n");
  close(pair[0]);
  close(pair[1]);
}

// The caller's line of --line stands behind COM1 until the drop file names the port: the door
// serves its caller there, whichever port that is, and leaves it where it is for a local call.
TEST_F(DoorStartTest, TheCommandLinesLineServesThePortTheDropFileNames) {
  struct Case {
    const char* port;
    const char* speed;
    int servedOn;  // 0: a local call, no port opened
  };
  for (const Case& c :
       {Case{"1", "38400", 1}, Case{"2", "38400", 2}, Case{"4", "38400", 4}, Case{"2", "0", 0}}) {
    SCOPED_TRACE(std::string("port ") + c.port + ", speed " + c.speed);
    support::VirtualPc node;
    pc::MemoryLine& callerLine = node.AttachMemoryLine(1);
    // Sets up by hand the state in which --line's line is parked on COM1, waiting for the drop
    // file to name the port. The name list counts from 0, so entry 0 belongs to COM1.
    node.machine.callerLinePort = 1;
    node.machine.lineNames[0] = "tcp-listen:127.0.0.1:2323,telnet";
    door::DoorSession door;
    dir.Write("TRIBBS.SYS", Tribbs("Ann Lee", c.port, c.speed, "0"));
    node.Run([&] {
      pc::SetCommandLine({"vostrel", config, "--line", "tcp-listen:127.0.0.1:2323,telnet"});
      // DoorStart returns a Stop only when the start failed, so false means that the door is
      // running.
      ASSERT_FALSE(door.DoorStart(config, dir.str()));
      door.DoorShutdown();
    });
    // A local call names a port too, COM2 in the last row, but must leave the line on COM1.
    const int at = c.servedOn == 0 ? 1 : c.servedOn;
    // Looks at all four ports because the line has to move and not be shared: with port 4 in the
    // drop file, COM4 holds it and COM1 to COM3 are empty.
    for (int port = 1; port <= 4; ++port) {
      EXPECT_EQ(node.machine.Line(port), port == at ? &callerLine : nullptr) << "COM" << port;
    }
    // The name moves along with the line, so that it is found under the port in use.
    EXPECT_EQ(node.machine.PortLineName(at), "tcp-listen:127.0.0.1:2323,telnet");
    EXPECT_EQ(callerLine.TakeSent(), c.servedOn == 0 ? "" : "\x1b[0;37m\x1b[40m\r\n\r\n");
  }
}

// The BBS's node number on the status line and in the log: the drop file's where it gives
// one, and --bbs-node over it, the sysop's word for this set-up line.
TEST_F(DoorStartTest, TheBbsNodeOfTheCommandLineWinsOverTheDropFiles) {
  struct Case {
    const char* name;
    std::string dropFile;  // door32.sys, else TRIBBS.SYS
    std::vector<std::string> options;
    std::uint16_t nodeNumber;
  };
  // A speed of 0 makes this a local call, and the last line gives node 7.
  const std::string door32 = "0\n0\n0\nBBS\n1\nAnn Lee\nannie\n10\n45\n1\n7\n";
  const std::string tribbs = Tribbs("Ann Lee", "1", "0", "0");
  // The last row also gives --node 2, the door's own window, which must not be shown as the BBS's
  // node. 65535 is the largest value the field can hold.
  const std::vector<Case> cases = {
      {"DOOR32.SYS line 11", door32, {}, 7},
      {"--bbs-node over DOOR32.SYS line 11", door32, {"--bbs-node", "12"}, 12},
      {"--bbs-node where TRIBBS.SYS gives none", tribbs, {"--bbs-node=300"}, 300},
      {"--bbs-node over the window", tribbs, {"--node", "2", "--bbs-node", "65535"}, 65535},
  };
  const std::string logPath = (dir.path() / "vostrel.log").string();
  setenv("VOSTREL_LOG", logPath.c_str(), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    support::VirtualPc node;
    node.machine.eventLog.enabled = true;
    door::DoorSession door;
    // Both kinds go, since a drop file left by the row before could be read in place of this
    // row's.
    std::filesystem::remove(dir.path() / "door32.sys");
    std::filesystem::remove(dir.path() / "TRIBBS.SYS");
    dir.Write(c.dropFile == door32 ? "door32.sys" : "TRIBBS.SYS", c.dropFile);
    dir.Write("vostrel.log", "");
    std::vector<std::string> commandLine = {"vostrel", config};
    commandLine.insert(commandLine.end(), c.options.begin(), c.options.end());
    node.Run([&] {
      pc::SetCommandLine(commandLine);
      ASSERT_FALSE(door.DoorStart(config, dir.str()));
      door.UpdateStatusLine();
    });
    const std::string number = std::to_string(c.nodeNumber);
    EXPECT_EQ(door.doorState.nodeNumber, c.nodeNumber);
    // The blank after the number keeps node 7 from matching 70; in the log the comma does the
    // same.
    EXPECT_NE(node.machine.console.RowText(25).find(" - Node " + number + " "), std::string::npos)
        << node.machine.console.RowText(25);
    const std::string log = dir.Read("vostrel.log");
    EXPECT_NE(log.find(" node " + number + ", ANN LEE: start: local call"), std::string::npos)
        << log;
  }
  unsetenv("VOSTREL_LOG");
}

// Plants leftovers from an earlier run (a time adjustment, a pushed-back key, an Alt key handler,
// a text colour) and checks that the start clears them and sets up the rest of the state for a
// local call.
TEST_F(DoorStartTest, LeavesTheDoorRunning) {
  dir.Write("TRIBBS.SYS", Tribbs("Ann Lee", "1", "0", "0", "45"));
  // Hour, minute and second differ, so a mix-up among the three start time fields would show.
  vm.machine.clock.SetTimeOfDay({9, 15, 30, 55});
  session.doorState.timeAdjustMinutes = 8;
  session.doorState.pushedBackKey = 'q';
  session.doorState.altKeyHandlers[2] = [] {};
  pc::TextColor(12);
  ASSERT_EQ(Start({config}), 0);
  const door::DoorState& s = session.doorState;
  EXPECT_EQ(console().WindowTop(), 1);
  // The text window stops at row 24, which keeps row 25 free for the status line.
  EXPECT_EQ(console().WindowBottom(), 24);
  EXPECT_EQ(pc::WhereY(), 4);  // after the opening line and two empty lines
  // Background times 16 plus foreground: 0 and 7 give 0x07, so the colour 12 set above is gone.
  EXPECT_EQ(console().Attribute(), 0x07);
  EXPECT_EQ(s.curFore, 7);
  EXPECT_EQ(s.curBack, 0);
  EXPECT_EQ(s.defaultFore, 7);
  EXPECT_EQ(s.defaultBack, 0);
  EXPECT_EQ(s.screenRows, 25);
  EXPECT_EQ(s.savedVideoMode, pc::kColorTextMode);
  EXPECT_EQ(s.lastColorSent, 7);
  EXPECT_FALSE(s.skipSameColor);
  EXPECT_TRUE(s.morePrompt);
  EXPECT_EQ(s.moreLineCount, 3);  // the two empty lines count
  EXPECT_EQ(s.timeAdjustMinutes, 0);
  EXPECT_EQ(s.minTimeLeft, 1);
  EXPECT_EQ(s.pushedBackKey, 0);
  EXPECT_TRUE(s.statusRedraw);
  for (const door::AltKeyHandler& h : s.altKeyHandlers) EXPECT_FALSE(h);
  EXPECT_EQ(s.startHour, 9);
  EXPECT_EQ(s.startMinute, 15);
  EXPECT_EQ(s.startSecond, 30);
  EXPECT_EQ(s.sysopFirstName.str(), "Hans");
  EXPECT_EQ(s.statusBack, 7);
  EXPECT_TRUE(s.localMode);
  EXPECT_EQ(line.sent, "");
  // The door text device is open: a number written through it shows.
  session.doorText.WriteNumber(42);
  EXPECT_EQ(ConsoleLine(4), "42");
}

// Both spellings must show the keys, wait for one key press, bring the old screen back and end
// before a drop file is looked for.
TEST_F(DoorStartTest, HelpRequestShowsTheSysopKeysAndEnds) {
  for (const char* argument : {"?", "/?"}) {
    SCOPED_TRACE(argument);
    session.doorState = {};
    std::string keyScreenRow;
    bool waiting = true;
    // The start blocks while it waits for a key, so the test acts from the idle hook. It notes row
    // 1 while the key screen is up, as that screen is gone once Start returns, and pushes a single
    // key; further ones would stay in the keyboard and break the last check.
    vm.OnIdle([&] {
      if (!waiting) return;
      waiting = false;
      keyScreenRow = ConsoleLine(1);
      vm.machine.keyboard.PushKey(' ');
    });
    const int code = Start({argument});
    EXPECT_EQ(code, 0);
    EXPECT_EQ(keyScreenRow, "UP-ARR: Time limit + 2");
    // The screen from before the key screen is back, and no drop file was asked for.
    EXPECT_EQ(ConsoleLine(2), "Sysop using system, please stand-by....");
    EXPECT_TRUE(RowsHolding("TRIBBS").empty());
    EXPECT_FALSE(vm.machine.keyboard.HasKey());
  }
}

// The configuration is read before the help request is answered, so a file that is missing gives
// the error and not the keys.
TEST_F(DoorStartTest, HelpRequestNeedsTheConfigurationFile) {
  pc::SetCommandLine({"vostrel", "?"});
  const std::string missing = dir.str() + "/?";
  ASSERT_EQ(Run([&] { (void)session.DoorStart(missing, dir.str()); }), 0);
  EXPECT_FALSE(RowsHolding("ERROR: Configuration file, " + missing + ", is missing!").empty());
  EXPECT_TRUE(RowsHolding("UP-ARR").empty());
}

TEST_F(DoorStartTest, LocalLoginWithTheFossilSwitchOpensNoPort) {
  // The typed name must wait in the keyboard before the start, because the local login asks for it
  // and nobody else answers. The session stores it in capitals.
  vm.machine.keyboard.PushText("Eva Braun\r");
  // Both registers are noted before the start to prove that a local login leaves the UART alone
  // even with /F.
  const std::uint8_t mcr = Mcr();
  const std::uint8_t ier = vm.machine.Uart(1).InterruptEnable();
  ASSERT_EQ(Start({config, "/L", "/F"}), 0);
  EXPECT_TRUE(session.doorState.useFossil);
  EXPECT_TRUE(session.doorState.localMode);
  EXPECT_EQ(session.doorState.userLastName.str(), "BRAUN");
  EXPECT_TRUE(RowsHolding("Fossil").empty());
  ASSERT_EQ(Run([&] { session.DoorShutdown(); }), 0);
  // Neither start nor shutdown touched the port.
  EXPECT_EQ(session.Port(), nullptr);
  EXPECT_EQ(Mcr(), mcr);
  EXPECT_EQ(vm.machine.Uart(1).InterruptEnable(), ier);
  // A speed of 0 and DTR off are the untouched line's values, so no driver has opened it.
  EXPECT_EQ(line.speedBps, 0u);
  EXPECT_FALSE(line.dtr);
  EXPECT_EQ(line.sent, "");
}

// A missing FOSSIL is a warning and not a stop: the text shows, the run pauses, and the session
// still has its port.
TEST_F(DoorStartTest, FossilThatDoesNotAnswerIsReportedAndTheRunGoesOn) {
  dir.Write("TRIBBS.SYS", Tribbs("Ann Lee", "1", "2400", "0"));
  vm.machine.fossilLoaded = false;
  std::uint64_t startMs = 0;
  const int code = Run([&] {
    pc::SetCommandLine({"vostrel", config, "/F"});
    startMs = vm.machine.clock.NowMs();
    (void)session.DoorStart(config, dir.str());
  });
  EXPECT_EQ(code, 0);
  EXPECT_NE(session.Port(), nullptr) << "the run goes on with the FOSSIL port";
  // The row is looked up because it depends on what the start printed before. The text wraps onto
  // the next row, and an empty row stands above it.
  const std::vector<int> rows = RowsHolding("Fossil was not initialized properly!");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(ConsoleLine(rows[0] - 1), "");
  EXPECT_EQ(ConsoleLine(rows[0]),
            "Fossil was not initialized properly! You should change to INTERNAL");
  EXPECT_EQ(ConsoleLine(rows[0] + 1), "communications routines.");
  // Only a lower bound, because other steps of the start may use time on the same clock.
  EXPECT_GE(vm.machine.clock.NowMs() - startMs, 1000u);
}

// The fixture's directory holds no drop file, so the start has to be refused, with one message on
// the local screen and nothing sent to the caller.
TEST_F(DoorStartTest, MissingDropFileEndsTheStart) {
  std::optional<door::Stop> stop;
  const int code = Run([&] {
    pc::SetCommandLine({"vostrel", config});
    stop = session.DoorStart(config, dir.str());
  });
  EXPECT_EQ(code, 0);
  ASSERT_TRUE(stop) << "the start ends with a stop";
  EXPECT_EQ(stop->reason, door::StopReason::Refused);
  EXPECT_EQ(RowsHolding("ERROR: Cannot load TRIBBS.SYS").size(), 1u);
  EXPECT_EQ(line.sent, "");
}

TEST_F(DoorStartTest, ShutdownRestoresTheVideoModeAndTheCursor) {
  dir.Write("TRIBBS.SYS", Tribbs("Ann Lee", "1", "0", "0"));
  ASSERT_EQ(Start({config}), 0);
  ASSERT_EQ(Run([&] {
              // Changes the mode and hides the cursor after the start, so that the shutdown has
              // something to put back.
              pc::TextMode(pc::kMonoTextMode);
              session.HideCursor();
              session.DoorShutdown();
            }),
            0);
  EXPECT_EQ(pc::LastMode(), pc::kColorTextMode);
  EXPECT_TRUE(console().CursorVisible());
  pc::Registers r;
  r.SetAh(0x03);
  pc::Int10(r);
  EXPECT_EQ(r.cx, 0x0E0F);
}

}  // namespace
