// How long the full split-screen draw takes to reach the caller, against the time its bytes
// need at the line's speed. The node joins the chat on a machine whose COM1 line is kept in
// memory; the draw is timed from the join until the line holds its last byte.
//
// Once on the real clock (the door's own work counts) and once on the model's clock (only the
// line's use counts), at several speeds.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "chat/chat_config.h"
#include "chat/chat_file.h"
#include "comm/port.h"
#include "door/door_start.h"
#include "pc/interrupts.h"
#include "pc/machine.h"
#include "pc/program.h"
#include "pc/uart8250.h"

namespace {

namespace fs = std::filesystem;

std::string Lines(std::initializer_list<std::string> lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return text;
}

struct Run {
  std::size_t bytes = 0;
  double seconds = 0;
};

fs::path dir;
std::uint16_t speedBps = 0;
pc::MemoryLine* line = nullptr;
Run result;

// The UART has sent its last byte: holding and shift registers are both empty.
bool LineIdle(pc::Machine& machine) {
  return (machine.Uart(1).Read(pc::UartRegister::LineStatus) & pc::kLsrTransmitterEmpty) != 0;
}

void DrawFlow() {
  const std::string config = (dir / "node1.cfg").string();
  chat::ReadChatConfig(config);
  door::DoorStart(config, chat::chatConfig.dropFileDir.view());
  comm::DrainOutput();
  pc::Machine& machine = pc::CurrentMachine();
  while (!LineIdle(machine)) pc::WaitForInterrupt();
  line->TakeSent();

  const std::uint64_t startUs = machine.clock.NowUs();
  chat::JoinChat();
  comm::DrainOutput();
  while (!LineIdle(machine)) pc::WaitForInterrupt();
  result.seconds = static_cast<double>(machine.clock.NowUs() - startUs) / 1e6;
  result.bytes = line->sent.size();
  chat::CloseChatFile();
  pc::Halt(0);
}

Run Measure(bool fakeClock, std::uint16_t speed) {
  fs::remove_all(dir / "chat");
  fs::create_directories(dir / "chat");
  std::ofstream(dir / "node1" / "TRIBBS.SYS", std::ios::binary)
      << Lines({"1", "CARL CALLER", "x", "x", "x", "x", "60", "x", "x", "x", "x", "1",
                std::to_string(speed), "0", "x", "x", "x", "x", "CARL"});
  pc::Machine machine(fakeClock);
  auto memory = std::make_unique<pc::MemoryLine>();
  line = memory.get();
  machine.AttachLine(1, std::move(memory));
  pc::SetCurrentMachine(&machine);
  chat::chatProgram = {};
  chat::chatFile = {};
  comm::portState = {};
  speedBps = speed;
  result = {};
  pc::RunFlow(DrawFlow);
  pc::SetCurrentMachine(nullptr);
  return result;
}

}  // namespace

int main() {
  char templ[] = "/tmp/vostrel-bench-XXXXXX";
  dir = mkdtemp(templ);
  fs::create_directories(dir / "bbs" / "mwork");
  fs::create_directories(dir / "node1");
  std::ofstream(dir / "bbs" / "node.dat", std::ios::binary) << std::string(251, '\0');
  std::ofstream(dir / "node1.cfg", std::ios::binary)
      << Lines({"Ada", "Sysop", "Bench BBS", "38400", "1", "4", (dir / "bbs").string(), "1",
                (dir / "node1").string(), (dir / "chat").string() + "/", "2", "1", "N", "0",
                "Y"});
  pc::SetCommandLine({"vostrel", (dir / "node1.cfg").string()});

  std::printf("full split-screen draw (4 windows) to the caller\n");
  for (const bool fake : {false, true}) {
    for (const std::uint16_t speed : {2400, 9600, 38400, 57600}) {
      const Run run = Measure(fake, speed);
      const double lineSeconds = static_cast<double>(run.bytes) * 10.0 / speed;
      std::printf("%-11s %6u bit/s: %5zu bytes in %.3f s, line time %.3f s, ratio %.3f "
                  "(target at most 1.1)\n",
                  fake ? "model clock" : "real clock", speed, run.bytes, run.seconds,
                  lineSeconds, lineSeconds > 0 ? run.seconds / lineSeconds : 0.0);
    }
  }
  fs::remove_all(dir);
  return 0;
}
