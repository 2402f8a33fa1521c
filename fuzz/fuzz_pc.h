#pragma once
// What the fuzz targets share: a virtual PC per input, a scratch directory that lives as long
// as the fuzzing process, a chat node started in it, and a run whose escaping C++ exceptions
// count as faults. A stop that the node returns is a normal end of a run: the node's end runs.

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

#include "chat/chat_node.h"
#include "chat/chat_node_test_access.h"
#include "door/door_session.h"
#include "door/stop.h"
#include "pc/classic/system.h"
#include "pc/dos/program.h"
#include "support/virtual_pc.h"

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
  }
};

// The program's start up to the first turn of the main loop, as the main flow runs it.
inline chat::MaybeStop StartNode(chat::ChatNode& node) {
  if (auto stop = node.Start()) return stop;
  return node.StartChatLoop();
}

// A turn that ends with the exchange.
inline chat::MaybeStop ExchangeTurn(chat::ChatNode& node) {
  chat::ChatNodeTestAccess::ExchangeNextTurn(node);
  return node.ChatTurn();
}

// A fresh virtual PC with a door session and a chat node on it; the node lets go of its files
// at the end.
struct FuzzPc {
  // The command line names the node's configuration (NodeFiles::ConfigPath).
  FuzzPc() {
    pc::SetCommandLine({"vostrel", Scratch().str() + "/node.cfg"});
    vm.machine.speaker.hostBell = false;
    vm.SetIdleLimit(20000);
  }
  ~FuzzPc() { node.CloseChatFile(); }
  FuzzPc(const FuzzPc&) = delete;
  FuzzPc& operator=(const FuzzPc&) = delete;

  // Runs the node's flow; the run ends through the node's end with the stop the flow returned,
  // or with a stop of the run's own when it returned none (the end of the input).
  int RunNode(const std::function<chat::MaybeStop()>& flow) {
    return RunGuarded(vm, [&] { node.EndRun(flow().value_or(door::Stop{})); });
  }

  support::VirtualPc vm;
  door::DoorSession session;
  chat::ChatNode node{session};
};

}  // namespace fuzz
