// How long the full split-screen draw takes to reach the caller, against the time its bytes
// need at the line's speed. The node joins the chat on a machine whose COM1 line is kept in
// memory; the draw is timed from the join, through the main loop's first turns (which send the
// screen as the line takes it), until the line holds its last byte.
//
// Once on the real clock (the door's own work counts) and once on the model's clock (only the
// line's use counts), at several speeds.

#include <cstdio>
#include <filesystem>
#include <string>

#include "chat/chat_node.h"
#include "door/door_session.h"
#include "pc/classic/ports.h"
#include "pc/classic/system.h"
#include "pc/devices/uart8250.h"
#include "pc/dos/program.h"
#include "pc/host/memory_line.h"
#include "pc/machine.h"
#include "support/bbs_fixture.h"

namespace {

namespace fs = std::filesystem;

struct Run {
  std::size_t bytes = 0;
  double seconds = 0;
};

std::string configPath;
pc::MemoryLine* line = nullptr;
Run result;

// The UART has sent its last byte: holding and shift registers are both empty.
bool LineIdle(pc::Machine& machine) {
  return (machine.Uart(1).Read(pc::UartRegister::LineStatus) & pc::kLsrTransmitterEmpty) != 0;
}

int DrawFlow() {
  door::DoorSession session;
  chat::ChatNode node(session);
  if (node.ReadChatConfig(configPath)) return 0;
  if (session.DoorStart(configPath, node.ChatConfiguration().dropFileDir)) return 0;
  session.Port()->Drain();
  pc::Machine& machine = pc::CurrentMachine();
  while (!LineIdle(machine)) pc::WaitForInterrupt();
  line->TakeSent();

  const std::uint64_t startUs = machine.clock.NowUs();
  if (node.JoinChat()) return 0;
  // The chat's turns send the drawn screen as the line takes it.
  if (node.StartChatLoop()) return 0;
  while (session.CallerScreenBehind()) {
    if (node.ChatTurn()) return 0;
  }
  session.Port()->Drain();
  while (!LineIdle(machine)) pc::WaitForInterrupt();
  result.seconds = static_cast<double>(machine.clock.NowUs() - startUs) / 1e6;
  result.bytes = line->sent.size();
  node.CloseChatFile();
  return 0;
}

Run Measure(const support::BbsFixture& bbs, bool fakeClock, std::uint16_t speed) {
  fs::remove_all(bbs.dir.path() / "chat");
  fs::create_directories(bbs.dir.path() / "chat");
  configPath = bbs.AddNode({.node = 1,
                            .callerName = "CARL CALLER",
                            .callerSpeed = speed,
                            .nodeCount = 4,
                            .sysopInChat = "Y"});
  pc::Machine machine(fakeClock);
  auto memory = std::make_unique<pc::MemoryLine>();
  line = memory.get();
  machine.AttachLine(1, std::move(memory));
  pc::SetCurrentMachine(&machine);
  pc::SetCommandLine({"vostrel", configPath});
  result = {};
  pc::RunProgram(DrawFlow);
  pc::SetCurrentMachine(nullptr);
  return result;
}

}  // namespace

int main() {
  const support::BbsFixture bbs;
  std::printf("full split-screen draw (4 windows) to the caller\n");
  for (const bool fake : {false, true}) {
    for (const std::uint16_t speed :
         {std::uint16_t{2400}, std::uint16_t{9600}, std::uint16_t{38400}, std::uint16_t{57600}}) {
      const Run run = Measure(bbs, fake, speed);
      const double lineSeconds = static_cast<double>(run.bytes) * 10.0 / speed;
      std::printf(
          "%-11s %6u bit/s: %5zu bytes in %.3f s, line time %.3f s, ratio %.3f "
          "(target at most 1.1)\n",
          fake ? "model clock" : "real clock", speed, run.bytes, run.seconds, lineSeconds,
          lineSeconds > 0 ? run.seconds / lineSeconds : 0.0);
    }
  }
  return 0;
}
