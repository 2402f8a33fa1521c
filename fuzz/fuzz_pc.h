#pragma once
// What the fuzz targets share: a virtual PC per input, a scratch directory that lives as long
// as the fuzzing process, a chat node started in it, and a run whose escaping C++ exceptions
// count as faults. A stop through the exit chain (pc::ProgramEnd) is a normal end of a run.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat_config.h"
#include "chat/chat_file.h"
#include "chat/chat_loop.h"
#include "chat/chat_screen.h"
#include "chat/figure.h"
#include "chat/sysop_chat.h"
#include "comm/serial_port.h"
#include "comm/uart_driver.h"
#include "door/door_start.h"
#include "door/door_state.h"
#include "pc/dos/program.h"
#include "support/program_state.h"
#include "support/virtual_pc.h"
#include "terminal/time_status.h"

namespace fuzz {

// Bytes of the input taken one piece at a time; past the end everything reads as 0 or empty.
class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // Up to n bytes.
  std::string Take(std::size_t n) {
    const std::size_t k = n < size_ - pos_ ? n : size_ - pos_;
    std::string out(reinterpret_cast<const char*>(data_ + pos_), k);
    pos_ += k;
    return out;
  }
  std::string Rest() { return Take(size_ - pos_); }
  bool Empty() const { return pos_ >= size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

using support::ResetProgramState;

// The scratch directory of this process, emptied for every input.
inline const support::TempDir& Scratch() {
  static const support::TempDir dir;
  return dir;
}

inline void ClearScratch() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(Scratch().path(), ec)) {
    std::filesystem::remove_all(entry.path(), ec);
  }
}

// Runs a flow on the current machine. A C++ exception that escapes the program's code is a
// fault (the run-time system would report it as a run-time error): the target aborts so that
// libFuzzer keeps the input.
inline int RunGuarded(support::VirtualPc& vm, const std::function<void()>& flow) {
  return vm.Run([&flow] {
    try {
      flow();
    } catch (const pc::ProgramEnd&) {
      throw;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "escaping exception: %s\n", e.what());
      std::abort();
    } catch (...) {
      std::fprintf(stderr, "escaping exception of an unknown type\n");
      std::abort();
    }
  });
}

// A chat node's surroundings in the scratch directory: chat/, bbs/mwork/, drop/TRIBBS.SYS (a
// local caller unless a speed is given: then the caller on COM1), and the fifteen configuration
// lines as text.
struct NodeFiles {
  std::string nodeCount = "2";
  std::string ownNode = "1";
  std::string language = "2";
  std::string useAlias = "N";
  std::string sysopInChat = "N";
  std::string callerSpeed = "0";  // the caller's speed in TRIBBS.SYS; 0 is a local call

  std::string Dir() const { return Scratch().str(); }
  std::string ChatDir() const { return Dir() + "/chat/"; }
  std::string BbsDir() const { return Dir() + "/bbs"; }
  std::string DropDir() const { return Dir() + "/drop"; }
  std::string ConfigPath() const { return Dir() + "/node.cfg"; }

  // Writes the directories, the drop file and the configuration; names the configuration as
  // command-line argument 1.
  void Write() const {
    std::filesystem::create_directories(ChatDir());
    std::filesystem::create_directories(BbsDir() + "/mwork");
    std::filesystem::create_directories(DropDir());
    const std::vector<std::string> drop = {
        "1", "ALICE ARCHER", "", "", "", "", "60", "", "", "", "", "1", "0", "0", "", "", "",
        "",  "ALICE"};
    std::string text;
    for (const std::string& line : drop) text += line + "\r\n";
    Scratch().Write("drop/TRIBBS.SYS", text);
    const std::vector<std::string> config = {
        "Ada",     "Sysop",   "Fuzz BBS", "38400", "1",      nodeCount, BbsDir(),   ownNode,
        DropDir(), ChatDir(), language,   "1",     useAlias, "0",       sysopInChat};
    text.clear();
    for (const std::string& line : config) text += line + "\r\n";
    Scratch().Write("node.cfg", text);
    pc::SetCommandLine({"vostrel", ConfigPath()});
  }
};

// The program's start up to the first turn of the main loop, as the main flow runs it, with
// the chat's exit procedure installed so that a stop leaves the chat as in a real run.
inline void StartNode(const NodeFiles& files) {
  chat::chatProgram.programTitle = "Vostrel V2.0";
  chat::ReadChatConfig(files.ConfigPath());
  door::DoorStart(files.ConfigPath(), chat::chatConfig.dropFileDir);
  chat::chatProgram.savedExitProc = pc::exitProc;
  pc::exitProc = chat::ChatExitProc;
  chat::JoinChat();
  chat::StartChatLoop();
}

// A turn that ends with the exchange.
inline void ExchangeTurn() {
  chat::editor.pollCounter = static_cast<std::int16_t>(chat::chatConfig.pollTurns - 1);
  chat::ChatTurn();
}

// A fresh virtual PC with the program's state reset; the state is reset again at its end.
struct FuzzPc {
  FuzzPc() {
    ResetProgramState();
    vm.machine.speaker.hostBell = false;
    vm.SetIdleLimit(20000);
  }
  ~FuzzPc() { ResetProgramState(); }
  FuzzPc(const FuzzPc&) = delete;
  FuzzPc& operator=(const FuzzPc&) = delete;
  support::VirtualPc vm;
};

}  // namespace fuzz
