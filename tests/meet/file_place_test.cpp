// The shared file's own upkeep: a file lost under the node is opened again, and the records the
// node writes go there again.

#include "meet/file/file_place.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "meet/node_record.h"
#include "meet/record_values.h"
#include "support/virtual_pc.h"

namespace {

using meet_test::Record;

class FilePlaceTest : public ::testing::Test {
 protected:
  std::string ChatDat() const { return dir.str() + "/CHAT.DAT"; }
  void WriteDatRecord(int index, const meet::NodeRecord& record) const {
    std::fstream f(ChatDat(), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(index) * meet::file::kRecordSize);
    f.write(reinterpret_cast<const char*>(&record), meet::file::kRecordSize);
  }
  meet::NodeRecord ReadDatRecord(int index) const {
    meet::NodeRecord record;
    std::string bytes(meet::file::kRecordSize, '\0');
    std::ifstream f(ChatDat(), std::ios::binary);
    f.seekg(static_cast<std::streamoff>(index) * meet::file::kRecordSize);
    f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::memcpy(&record, bytes.data(), sizeof record);
    return record;
  }

  support::TempDir dir;
  support::VirtualPc virtualPc;
};

// The open file lost under the node (a share that went away shows as a descriptor that no
// longer works): a read or a write re-opens CHAT.DAT and writes the own record, and the sysop's
// while he is in the chat, again.
TEST_F(FilePlaceTest, AFileLostUnderTheNodeIsOpenedAgainAndTheOwnRecordsRewritten) {
  struct Case {
    const char* name;
    bool byRead;
  };
  const std::vector<Case> cases = {{"a read", true}, {"a write", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(ChatDat());
    meet::file::FilePlace place(dir.str() + "/");
    ASSERT_EQ(place.Open(), 0);
    place.MakeRoom();
    ASSERT_EQ(place.WriteRecordNow(1, Record("ALICE ARCHER", "ALICE ARCHER enters chat")), 0);
    place.TakeOwnRecords(1, 3, meet::EmptyRecord());
    place.WriteRecord(3, Record("Ada Sysop", "is available"));
    // As if the records were lost with the file.
    WriteDatRecord(1, meet::EmptyRecord());
    WriteDatRecord(3, meet::EmptyRecord());
    ASSERT_EQ(close(place.file.fd), 0);
    if (c.byRead) {
      meet::NodeRecord record;
      EXPECT_NE(place.ReadRecordNow(2, record), 0);
    } else {
      place.WriteRecord(1, Record("ALICE ARCHER", "typed"));
    }
    ASSERT_TRUE(place.IsOpen());
    meet::NodeRecord record;
    EXPECT_EQ(place.ReadRecordNow(1, record), 0);
    EXPECT_EQ(ReadDatRecord(1).name.str(), "ALICE ARCHER");
    EXPECT_EQ(ReadDatRecord(1).slot1.str(), c.byRead ? "ALICE ARCHER enters chat" : "typed");
    EXPECT_EQ(ReadDatRecord(3).slot1.str(), "is available");
    EXPECT_EQ(place.WriteError(), 0);
    place.DropCrashRecord();
    place.Close();
  }
}

}  // namespace
