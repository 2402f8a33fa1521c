#pragma once
// A chat node on a virtual PC, with a temporary BBS around it: the chat directory that holds
// CHAT.DAT, the BBS directory (node.dat, mwork), the drop-file directory with a TRIBBS.SYS, and
// the node's configuration file. Other nodes are played by writing their records into CHAT.DAT
// and their beats into CHATLIVE.DAT as their own instances would. The node and its door session are
// the fixture's; Renew gives a test that runs several cases a fresh pair.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/chat_node.h"
#include "chat/chat_node_test_access.h"
#include "door/door_session.h"
#include "door/stop.h"
#include "meet/file/file_place.h"
#include "pc/classic/dos.h"
#include "pc/classic/system.h"
#include "pc/cp437.h"
#include "pc/dos/program.h"
#include "support/virtual_pc.h"

namespace chat_test {

// The fifteen lines of the chat configuration, as text, so that a test can put anything on a
// line. The directories are filled in by the fixture unless a test sets them.
struct ChatSetup {
  std::string sysopFirstName = "Ada";
  std::string sysopLastName = "Sysop";
  std::string bbsName = "Test BBS";
  std::string line4 = "38400";
  std::string line5 = "1";
  std::string nodeCount = "2";
  std::string bbsDir;  // empty: the fixture's BBS directory
  std::string ownNode = "1";
  std::string dropFileDir;  // empty: the fixture's drop-file directory
  std::string chatDir;      // empty: the fixture's chat directory (with a trailing slash)
  std::string language = "2";
  std::string speed = "1";
  std::string useAlias = "N";
  std::string line14 = "0";
  std::string sysopInChat = "N";
  // Command-line options after the configuration's path (--bbs-node 7).
  std::vector<std::string> options;
};

// The caller as TRIBBS.SYS tells it; speed 0 is a local call.
struct CallerSetup {
  std::string name = "ALICE ARCHER";
  std::string alias = "ALICE";
  int minutes = 60;
  int comPort = 1;
  int speed = 0;
};

// n copies of a text, for rows of box characters.
inline std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// A node status file as the BBS writes it: the name field (31 characters, the name ended by a
// NUL), the activity code as one character, two more characters.
inline std::string StatusFile(const std::string& name, int code) {
  std::string bytes = name + '\0';
  bytes.resize(31, ' ');
  bytes += static_cast<char>(code);
  bytes += "01";
  return bytes;
}

// The node's meeting place as the shared file, for a test that breaks the file under it.
inline meet::file::FilePlace& FileOf(chat::ChatNode& node) {
  return dynamic_cast<meet::file::FilePlace&>(node.Place());
}

// A record as another node's instance writes it.
inline chat::NodeRecord MakeRecord(std::uint8_t active, std::string_view name,
                                   std::uint16_t channel, std::string_view slot1,
                                   std::string_view slot2, std::uint16_t liveSlot) {
  chat::NodeRecord r;
  r.active = active;
  r.name = name;
  r.channel = channel;
  r.slot1 = slot1;
  r.slot2 = slot2;
  r.liveSlot = liveSlot;
  return r;
}

inline std::string Bytes(const chat::NodeRecord& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

class ChatFixture : public ::testing::Test {
 public:
  chat::ChatNode& node() { return *node_; }
  const chat::ChatNode& node() const { return *node_; }
  door::DoorSession& session() { return *session_; }

 protected:
  ChatFixture() {
    Renew();
    std::filesystem::create_directories(dir.path() / "chat");
    std::filesystem::create_directories(dir.path() / "bbs" / "mwork");
    std::filesystem::create_directories(dir.path() / "drop");
    WriteDropFile(CallerSetup{});
    virtualPc.machine.speaker.hostBell = false;
  }
  ~ChatFixture() override { EndNode(); }

  // A fresh node on a fresh door session, as a new run starts with.
  void Renew() {
    EndNode();
    virtualPc.machine.stops = {};  // the machine's record of a stop, as a new run finds it
    session_.emplace();
    node_.emplace(*session_);
  }

  std::string ChatDir() const { return dir.str() + "/chat/"; }
  std::string BbsDir() const { return dir.str() + "/bbs"; }
  std::string DropDir() const { return dir.str() + "/drop"; }
  std::string ConfigPath() const { return dir.str() + "/node.cfg"; }
  std::string ChatDat() const { return ChatDir() + "CHAT.DAT"; }

  // Writes the configuration file and names it as command-line argument 1.
  std::string WriteConfig(const ChatSetup& s, std::string_view name = "node.cfg") const {
    const std::vector<std::string> lines = {s.sysopFirstName,
                                            s.sysopLastName,
                                            s.bbsName,
                                            s.line4,
                                            s.line5,
                                            s.nodeCount,
                                            s.bbsDir.empty() ? BbsDir() : s.bbsDir,
                                            s.ownNode,
                                            s.dropFileDir.empty() ? DropDir() : s.dropFileDir,
                                            s.chatDir.empty() ? ChatDir() : s.chatDir,
                                            s.language,
                                            s.speed,
                                            s.useAlias,
                                            s.line14,
                                            s.sysopInChat};
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    dir.Write(name, text);
    const std::string path = dir.str() + "/" + std::string(name);
    std::vector<std::string> arguments = {"vostrel", path};
    arguments.insert(arguments.end(), s.options.begin(), s.options.end());
    pc::SetCommandLine(arguments);
    return path;
  }

  void WriteDropFile(const CallerSetup& c, std::string_view dropDir = "drop") const {
    const std::vector<std::string> lines = {"1",
                                            c.name,
                                            "x",
                                            "x",
                                            "x",
                                            "x",
                                            std::to_string(c.minutes),
                                            "x",
                                            "x",
                                            "x",
                                            "x",
                                            std::to_string(c.comPort),
                                            std::to_string(c.speed),
                                            "0",
                                            "x",
                                            "x",
                                            "x",
                                            "x",
                                            c.alias};
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    dir.Write(std::string(dropDir) + "/TRIBBS.SYS", text);
  }

  // node.dat of the given size, with the sysop's availability byte (offset 115) when it fits.
  void WriteNodeDat(std::uint8_t availability, std::size_t size = 251) const {
    std::string bytes(size, '\0');
    if (size > 115) bytes[115] = static_cast<char>(availability);
    dir.Write("bbs/node.dat", bytes);
  }

  // Writes record k of CHAT.DAT as node k's instance would, creating the file when needed.
  void WriteDatRecord(int index, const chat::NodeRecord& record) const {
    WriteDatBytes(static_cast<std::size_t>(index) * sizeof record, Bytes(record));
  }
  void WriteDatBytes(std::size_t offset, std::string_view bytes) const {
    if (!std::filesystem::exists(ChatDat())) std::ofstream(ChatDat(), std::ios::binary).flush();
    std::fstream f(ChatDat(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Record k as it is in the file now; the bytes missing at the end of a short file read as 0.
  chat::NodeRecord ReadDatRecord(int index) const {
    chat::NodeRecord record;
    std::string bytes(sizeof record, '\0');
    std::ifstream f(ChatDat(), std::ios::binary);
    f.seekg(static_cast<std::streamoff>(index * sizeof record));
    f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
  }
  // Writes record k of CHATLIVE.DAT, the beat of window k, as that node would.
  std::string LiveDat() const { return ChatDir() + "CHATLIVE.DAT"; }
  void WriteBeat(int index, const meet::file::LivenessRecord& record) const {
    WriteBeatBytes(static_cast<std::size_t>(index) * sizeof record, sizeof record, record);
  }
  void WriteBeatBytes(std::size_t offset, std::size_t size,
                      const meet::file::LivenessRecord& record) const {
    if (!std::filesystem::exists(LiveDat())) std::ofstream(LiveDat(), std::ios::binary).flush();
    std::fstream f(LiveDat(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(reinterpret_cast<const char*>(&record), static_cast<std::streamsize>(size));
  }
  meet::file::LivenessRecord ReadBeat(int index) const {
    meet::file::LivenessRecord record;
    std::ifstream f(LiveDat(), std::ios::binary);
    f.seekg(static_cast<std::streamoff>(static_cast<std::size_t>(index) * sizeof record));
    f.read(reinterpret_cast<char*>(&record), sizeof record);
    return record;
  }
  std::uintmax_t DatSize() const {
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(ChatDat(), ec);
    return ec ? 0 : size;
  }

  // The program's start up to the join, as the main flow runs it (ChatNode::Start): for tests
  // that drive the loop turn by turn. The stop, when the start ended the run.
  chat::MaybeStop Join(const ChatSetup& setup = {}) {
    WriteConfig(setup);
    return node().Start();
  }
  // Join and the start of the main loop (the first exchange, the help hint).
  chat::MaybeStop Start(const ChatSetup& setup = {}) {
    if (auto stop = Join(setup)) return stop;
    return node().StartChatLoop();
  }

  // One key per turn, as a participant types them; the first stop a turn returned.
  chat::MaybeStop Type(std::string_view keys) {
    chat::MaybeStop stop;
    for (char key : keys) {
      virtualPc.machine.keyboard.PushKey(key);
      const chat::MaybeStop turn = node().ChatTurn();
      if (!stop) stop = turn;
    }
    return stop;
  }
  chat::MaybeStop Turns(int n) {
    chat::MaybeStop stop;
    for (int i = 0; i < n; ++i) {
      const chat::MaybeStop turn = node().ChatTurn();
      if (!stop) stop = turn;
    }
    return stop;
  }
  // Turns until everything the chat drew is on its way to the caller, then until the port has
  // sent it: the caller's burst has settled.
  void SettleCaller() {
    constexpr int kMostTurns = 100000;
    for (int turn = 0; turn < kMostTurns && session().CallerScreenBehind(); ++turn) {
      EXPECT_FALSE(node().ChatTurn());
    }
    EXPECT_FALSE(session().CallerScreenBehind());
    session().Port()->Drain();
  }
  // From now on the current machine's node reads CHAT.DAT at its exchanges only, as a node
  // whose host gives it no watch of the file does: for tests of the exchange's own cadence, and
  // of readers that poll.
  static void ExchangesOnly() {
    pc::Machine& machine = pc::CurrentMachine();
    machine.fileWatchAvailable = false;
    machine.WatchFile(pc::RecordFile{});
  }
  // A turn that ends with the exchange (and the redraw after it).
  chat::MaybeStop ExchangeTurn() {
    chat::ChatNodeTestAccess::ExchangeNextTurn(node());
    return node().ChatTurn();
  }

  // The whole program, as main runs it, with the given keys waiting at the local keyboard.
  int RunChat(std::string_view keys = {}) {
    virtualPc.machine.keyboard.PushText(keys);
    return RunMain();
  }
  // ChatMain as a run; its exit code, or the run's own when the run failed.
  int RunMain() {
    int code = -1;
    const int run = virtualPc.Run([&] { code = node().ChatMain(); });
    return run != 0 ? run : code;
  }

  // A screen row of the local console as UTF-8, for comparing with the texts as they read.
  std::string Row(int row) const { return pc::Cp437ToUtf8(virtualPc.machine.console.RowText(row)); }
  // count cells of a row from a column on, as UTF-8.
  std::string Cells(int row, int column, std::size_t count) const {
    return pc::Cp437ToUtf8(virtualPc.machine.console.RowText(row).substr(column - 1, count));
  }
  // Window line j on the local screen: columns 2 to 79, without the blanks at its end.
  std::string WindowRow(int window, int line) const {
    std::string text = Cells(node().LineRow(window, line), 2, 78);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
  // Everything on the local screen, row by row, for failure messages and searches.
  std::string ScreenText() const {
    std::string text;
    for (int row = 1; row <= 25; ++row) text += Row(row) + "\n";
    return text;
  }

  support::VirtualPc virtualPc;
  support::TempDir dir;

 private:
  // The node lets go of CHAT.DAT and its beat, as a run that ends does.
  void EndNode() {
    if (node_) node_->CloseChatFile();
    node_.reset();
    session_.reset();
  }

  std::optional<door::DoorSession> session_;
  std::optional<chat::ChatNode> node_;
};

}  // namespace chat_test
