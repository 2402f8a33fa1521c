// CHAT.DAT and the join step: the record layout, the creation of the file, the names and texts
// a joining node writes, and the registration write that keeps failing.

#include "chat/records.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "chat/chat_config.h"
#include "chat_fixture.h"
#include "pc/classic/dos.h"
#include "pc/cp437.h"

namespace chat_test {
namespace {

// A record put together byte by byte: active at 0, name at 1, channel at 32, slot1 at 34, slot2
// at 113, liveSlot at 192, integers little-endian. The join blanks every text before it writes
// a shorter one, so the bytes behind a text's length are blanks.
std::string RecordBytes(std::uint8_t active, const std::string& name, std::uint16_t channel,
                        const std::string& slot1, std::uint16_t liveSlot) {
  // The 194 bytes are 1 for active, 31 for the name (length byte and 30 characters), 2 for
  // channel, 79 for each slot (length byte and 78 characters) and 2 for liveSlot. Each replace
  // below swaps equal lengths, so the total stays 194. Nothing here cuts a text: callers keep the
  // name within 30 characters and slot1 within 78, or it would run into the next field.
  std::string b(194, ' ');
  b[0] = static_cast<char>(active);
  b[1] = static_cast<char>(name.size());
  b.replace(2, name.size(), name);
  // Low byte first: channel 1 becomes the bytes 1, 0.
  b[32] = static_cast<char>(channel & 0xFF);
  b[33] = static_cast<char>(channel >> 8);
  b[34] = static_cast<char>(slot1.size());
  b.replace(35, slot1.size(), slot1);
  // The second slot is a full-length text of 78 blanks, not an empty one, so this helper only
  // describes records whose slot2 has not been written to yet.
  b[113] = 78;
  b[192] = static_cast<char>(liveSlot & 0xFF);
  b[193] = static_cast<char>(liveSlot >> 8);
  return b;
}

// A free record is not all zeros: channel and liveSlot are 1, and the texts are blanks at full
// length, so their length bytes read 30 and 78.
std::string BlankRecordBytes() {
  return RecordBytes(0, std::string(30, ' '), 1, std::string(78, ' '), 1);
}

class ChatFileTest : public ChatFixture {
 protected:
  // Comparing raw bytes also covers the length bytes and the padding behind a text, which a
  // comparison through str() would leave out. ReadDatRecord fills a short file up with zeros, so a
  // missing record does not pass for a blank one.
  std::string FileRecord(int index) const { return Bytes(ReadDatRecord(index)); }
};

TEST_F(ChatFileTest, TheFirstNodeCreatesSixBlankRecordsAndWritesItsOwnByteForByte) {
  ChatSetup setup;
  setup.ownNode = "2";
  setup.nodeCount = "3";
  Join(setup);
  // The file has six records although the configuration names three nodes.
  EXPECT_EQ(DatSize(), 6u * 194u);
  EXPECT_EQ(FileRecord(2), RecordBytes(1, "ALICE ARCHER", 1, "ALICE ARCHER enters chat", 1));
  // Index 3 would be the sysop's record with three nodes; it stays blank because sysopInChat is
  // "N" by default.
  for (int index : {0, 1, 3, 4, 5}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(FileRecord(index), BlankRecordBytes());
  }
}

// Records 0, 2 and 5 are written beforehand, which leaves zeros in the gaps at 1, 3 and 4 and
// gives the file its full size. The join therefore has to keep the size and leave the other
// records alone, including the inactive one at 5 with its channel 4 and liveSlot 2.
TEST_F(ChatFileTest, AJoinWritesOnlyItsOwnRecordIntoAnExistingFile) {
  const chat::NodeRecord bob = MakeRecord(1, "BOB BAKER", 3, "hello", "world", 2);
  const chat::NodeRecord gone = MakeRecord(0, std::string(30, ' '), 4, "", "", 2);
  WriteDatRecord(0, chat::NodeRecord{});
  WriteDatRecord(2, bob);
  WriteDatRecord(5, gone);
  Join();
  EXPECT_EQ(DatSize(), 6u * 194u);
  EXPECT_EQ(FileRecord(2), Bytes(bob));
  EXPECT_EQ(FileRecord(5), Bytes(gone));
  // This record was a gap of zeros, so the match shows that the join fills in the blanks and the
  // length of the unused slot2 too, not just the name and the announcement.
  EXPECT_EQ(FileRecord(1), RecordBytes(1, "ALICE ARCHER", 1, "ALICE ARCHER enters chat", 1));
}

TEST_F(ChatFileTest, TheNameAndTheEnterAnnouncementFollowTheConfiguration) {
  struct Case {
    const char* name;
    std::string useAlias, language, alias;
    std::string chatName, announcement;
  };
  const std::string longAlias(40, 'Z');
  // Only a line that is exactly N, in either case, selects the caller's full name; "No" already
  // selects the alias. An unknown language leaves slot1 at 78 blanks instead of an empty text. The
  // 40-character alias is cut to the 30 the name field holds, and the announcement is built from
  // the cut name.
  const std::vector<Case> cases = {
      {"N: first and last name", "N", "2", "ALICE", "ALICE ARCHER", "ALICE ARCHER enters chat"},
      {"n: first and last name", "n", "2", "ALICE", "ALICE ARCHER", "ALICE ARCHER enters chat"},
      {"No is not N: the alias", "No", "2", "ALICE", "ALICE", "ALICE enters chat"},
      {"German", "Y", "1", "Alice", "Alice", "Alice betritt den Chat"},
      {"another language announces nothing", "N", "3", "ALICE", "ALICE ARCHER",
       std::string(78, ' ')},
      {"a long alias is cut to 30", "Y", "2", longAlias, std::string(30, 'Z'),
       std::string(30, 'Z') + " enters chat"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    // Renew replaces the node and its session but not the directory, so the file of the case
    // before has to go for each join to create its own.
    std::filesystem::remove(ChatDat());
    CallerSetup caller;
    caller.alias = c.alias;
    WriteDropFile(caller);
    ChatSetup setup;
    setup.useAlias = c.useAlias;
    setup.language = c.language;
    Join(setup);
    EXPECT_EQ(node().ChatName().str(), c.chatName);
    const chat::NodeRecord own = ReadDatRecord(1);
    EXPECT_EQ(own.name.str(), c.chatName);
    EXPECT_EQ(own.slot1.str(), c.announcement);
    EXPECT_EQ(own.liveSlot, 1);
  }
}

// With the sysop in the chat, every joining node writes the sysop's record (index nodeCount)
// with the availability the BBS reports in node.dat.
TEST_F(ChatFileTest, TheSysopsRecordTellsTheAvailabilityFromNodeDat) {
  enum class NodeDat { kAvailable, kNotAvailable, kOtherValue, kMissing, kShort, kJustLongEnough };
  struct Case {
    const char* name;
    NodeDat nodeDat;
    std::string language;
    bool available;
  };
  const std::vector<Case> cases = {
      {"available", NodeDat::kAvailable, "2", true},
      {"available, German", NodeDat::kAvailable, "1", true},
      {"not available", NodeDat::kNotAvailable, "2", false},
      {"not available, German", NodeDat::kNotAvailable, "1", false},
      {"any other byte", NodeDat::kOtherValue, "2", false},
      {"node.dat missing", NodeDat::kMissing, "2", false},
      {"node.dat too short for the byte", NodeDat::kShort, "2", false},
      {"node.dat of 116 bytes", NodeDat::kJustLongEnough, "2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    std::filesystem::remove(ChatDat());
    // Otherwise the missing-file case would find the node.dat that the case before it wrote.
    std::filesystem::remove(dir.path() / "bbs" / "node.dat");
    switch (c.nodeDat) {
      case NodeDat::kAvailable:
        WriteNodeDat(1);
        break;
      case NodeDat::kNotAvailable:
        WriteNodeDat(0);
        break;
      case NodeDat::kOtherValue:
        WriteNodeDat(2);
        break;
      case NodeDat::kMissing:
        break;
      case NodeDat::kShort:
        // The availability byte is at offset 115, so a file of 115 bytes ends just before it and
        // the 1 is not stored; 116 bytes is the smallest size that holds it.
        WriteNodeDat(1, 115);
        break;
      case NodeDat::kJustLongEnough:
        WriteNodeDat(1, 116);
        break;
    }
    ChatSetup setup;
    setup.nodeCount = "3";
    setup.sysopInChat = "Y";
    setup.language = c.language;
    Join(setup);
    EXPECT_EQ(node().SysopAvailable(), c.available);
    const bool german = c.language == "1";
    // The record holds CP437 bytes, so the German texts with their umlauts are converted before
    // the comparison.
    const std::string expected =
        c.available
            ? (german ? pc::Cp437("Sysop verfügbar für Chat").str() : "Sysop available for Chat")
            : (german ? pc::Cp437("Sysop nicht verfügbar für Chat").str()
                      : "Sysop not available for Chat");
    const chat::NodeRecord sysop = ReadDatRecord(3);
    // The record is active in either case; only the text in slot1 tells whether the sysop is
    // available.
    EXPECT_EQ(sysop.active, 1);
    EXPECT_EQ(sysop.name.str(), "Ada Sysop");
    EXPECT_EQ(sysop.channel, 1);
    EXPECT_EQ(sysop.slot1.str(), expected);
  }
}

// node.dat reports the sysop as available here, so a node that took the byte over regardless of
// sysopInChat would fail the first check.
TEST_F(ChatFileTest, WithoutTheSysopInChatNodeDatIsNotReadAndTheSysopsRecordStaysFree) {
  WriteNodeDat(1);
  ChatSetup setup;
  setup.nodeCount = "3";
  Join(setup);
  EXPECT_FALSE(node().SysopAvailable());
  EXPECT_EQ(FileRecord(3), BlankRecordBytes());
}

// A registration write that cannot succeed is given up: the reason on the local screen, then
// the exit procedure, exit code 0.
TEST_F(ChatFileTest, ARegistrationThatKeepsFailingStopsWithTheReason) {
  struct Case {
    const char* name;
    std::string chatDir;
    bool needsPermissions;
  };
  dir.Write("plain", "not a directory");
  std::filesystem::create_directories(dir.path() / "readonly");
  std::filesystem::permissions(dir.path() / "readonly", std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_exec);
  const std::vector<Case> cases = {
      {"the chat directory is missing", dir.str() + "/nochat/", false},
      {"the chat directory is a file", dir.str() + "/plain/", false},
      {"the chat directory is read-only", dir.str() + "/readonly/", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsPermissions && geteuid() == 0) continue;  // root writes anyway
    Renew();
    ChatSetup setup;
    setup.chatDir = c.chatDir;
    WriteConfig(setup);
    EXPECT_EQ(RunMain(), 0);
    const std::string screen = ScreenText();
    // The match stops before the error number, as the cases need not fail with the same one.
    const std::size_t reason = screen.find("Cannot write " + c.chatDir + "CHAT.DAT: DOS error ");
    ASSERT_NE(reason, std::string::npos) << screen;
    // Searching from the reason onwards checks the order as well: the exit text has to come after
    // it.
    EXPECT_NE(screen.find("Error : 0", reason), std::string::npos) << screen;
    EXPECT_FALSE(std::filesystem::exists(c.chatDir + "CHAT.DAT"));
  }
}

TEST_F(ChatFileTest, LineWritesFollowTheSlotSelectors) {
  ChatSetup setup;
  setup.nodeCount = "3";
  Join(setup);
  // With selector 2 the line goes to slot2, cut from 90 characters to 78, and liveSlot turns to 2,
  // while slot1 keeps the announcement from the join.
  chat::ChatNodeTestAccess::LineEditor(node()).ownSlot = 2;
  node().WriteOwnLine(std::string(90, 'x'));
  chat::NodeRecord own = ReadDatRecord(1);
  EXPECT_EQ(own.slot2.str(), std::string(78, 'x'));
  EXPECT_EQ(own.slot1.str(), "ALICE ARCHER enters chat");
  EXPECT_EQ(own.liveSlot, 2);

  chat::ChatNodeTestAccess::SysopChatState(node()).sysopSlot = 1;
  node().WriteSysopLine("hi there");
  const chat::NodeRecord sysop = ReadDatRecord(3);
  EXPECT_EQ(sysop.slot1.str(), "hi there");
  EXPECT_EQ(sysop.liveSlot, 1);
}

// CHAT.DAT deleted, or replaced by another file, while the node runs: within one exchange the
// node is in the file the path names, and reads the others from there.
TEST_F(ChatFileTest, TheNodeFollowsTheFileThePathNames) {
  struct Case {
    const char* name;
    bool replace;  // false: deleted; true: a file with Bob's record renamed over it
  };
  const std::vector<Case> cases = {{"deleted", false}, {"replaced", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Renew();
    std::filesystem::remove(ChatDat());
    Start();
    // On a POSIX system a file that is still open lives on without its name, so a node that kept
    // using its old handle would write where no other node looks.
    std::filesystem::remove(ChatDat());
    if (c.replace) {
      // Record 1, the node's own, is blank in the new file, so finding ALICE ARCHER there later
      // proves that the node registered again. Bob is at index 2, and three more blanks make up
      // the six records.
      std::string fresh = BlankRecordBytes() + BlankRecordBytes();
      fresh += Bytes(MakeRecord(1, "BOB BAKER", 1, "over here", "", 1));
      for (int i = 3; i < 6; ++i) fresh += BlankRecordBytes();
      dir.Write("chat/CHAT.new", fresh);
      std::filesystem::rename(ChatDir() + "CHAT.new", ChatDat());
    }
    ExchangeTurn();
    EXPECT_EQ(DatSize(), 6u * 194u);
    EXPECT_EQ(ReadDatRecord(1).name.str(), "ALICE ARCHER");
    // In the deleted case this shows that the file was made anew with proper blank records, not
    // just extended with zeros up to the node's own.
    EXPECT_EQ(FileRecord(0), BlankRecordBytes());
    if (c.replace) {
      EXPECT_EQ(ReadDatRecord(2).name.str(), "BOB BAKER");
      EXPECT_EQ(WindowRow(2, 1), "over here");
    }
    // The node writes into that file from now on.
    Type("hi");
    // No Enter is typed: the two turns that take the keys are enough to bring the line into slot1.
    EXPECT_EQ(ReadDatRecord(1).slot1.str(), "hi");
  }
}

}  // namespace
}  // namespace chat_test
