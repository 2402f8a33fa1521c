// Checks on an open record file that other processes may delete, replace, cut short or lose,
// and the lookup of a file by its name alone.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pc/classic/dos.h"
#include "support/virtual_pc.h"

namespace {

namespace fs = std::filesystem;

// Puts small files into a temporary directory, opens them as record files of 4-byte records, then
// changes the path, the descriptor or the length and compares what the pc calls report. Two
// questions are kept apart: StillNamed asks whether a path leads to the open file, RecordFileGone
// whether the open file itself still works, so a deleted file fails the first and passes the
// second. The lookup by name at the end needs no open file.
constexpr std::uint16_t kSize = 4;

class OpenFileChecksTest : public ::testing::Test {
 protected:
  std::string At(const std::string& relative) const { return (dir.path() / relative).string(); }
  support::VirtualPc vpc;  // the machine whose file service runs the calls
  support::TempDir dir;
};

// Whether the path still names the open file, as the file's checks tell it (on a local disk they
// are back at once).
bool StillNamed(const pc::RecordFile& file, const std::string& path) {
  // An empty result means the check has no answer yet. It counts as false here, just like an
  // answer other than kDosOk, so a slow check would look like a lost name.
  const std::optional<pc::FileCallResult> result =
      pc::CallResult(pc::StartRecordFileCheck(file, path, 0, 0));
  return result && result->rc == pc::kDosOk;
}

TEST_F(OpenFileChecksTest, StillNamedUntilThePathNamesAnotherFileOrNone) {
  struct Case {
    const char* name;
    void (*change)(const std::string& path, const std::string& other);
    bool stillNamed;
  };
  // Cutting the file to 2 bytes changes its contents but not which file the path names, so it
  // stays true. A rename over the path leaves a file there, but a different one.
  const std::vector<Case> cases = {
      {"untouched", [](const std::string&, const std::string&) {}, true},
      {"written to", [](const std::string& path, const std::string&) { fs::resize_file(path, 2); },
       true},
      {"deleted", [](const std::string& path, const std::string&) { fs::remove(path); }, false},
      {"renamed over",
       [](const std::string& path, const std::string& other) { fs::rename(other, path); }, false},
      {"renamed away",
       [](const std::string& path, const std::string& other) { fs::rename(path, other + ".away"); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both files are written anew in each pass, because the changes delete or move them.
    dir.Write("CHAT.DAT", "aaaabbbb");
    dir.Write("fresh.dat", "ccccdddd");
    pc::RecordFile file;
    ASSERT_EQ(pc::OpenRecordFile(file, At("CHAT.DAT"), kSize), pc::kDosOk);
    c.change(At("CHAT.DAT"), At("fresh.dat"));
    EXPECT_EQ(StillNamed(file, At("CHAT.DAT")), c.stillNamed);
    EXPECT_FALSE(pc::RecordFileGone(file));  // the open file itself can still be read
    pc::CloseRecordFile(file);
    // Holds for the untouched case too: the path still exists, but a closed file matches no path.
    EXPECT_FALSE(StillNamed(file, At("CHAT.DAT")));
  }
}

TEST_F(OpenFileChecksTest, AFileWhoseDescriptorNoLongerWorksIsGone) {
  dir.Write("CHAT.DAT", "aaaa");
  pc::RecordFile file;
  EXPECT_TRUE(pc::RecordFileGone(file));  // never opened
  ASSERT_EQ(pc::OpenRecordFile(file, At("CHAT.DAT"), kSize), pc::kDosOk);
  EXPECT_FALSE(pc::RecordFileGone(file));
  // Closes the descriptor behind the record file's back, so file.fd keeps a number that no longer
  // works.
  ASSERT_EQ(close(file.fd), 0);
  EXPECT_TRUE(pc::RecordFileGone(file));
  // The system may hand the same number out again, so the stale one must not stay in the file.
  file.fd = -1;
}

TEST_F(OpenFileChecksTest, ExtendingAddsZerosBehindTheEndAndNeverCuts) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // Three records of 4 bytes make 12: 5 bytes gain 7 zeros, 12 stay as they are, and 14 keep their
  // 2 extra bytes.
  const std::vector<Case> cases = {
      {"", std::string(12, '\0')},
      {"aaaab", "aaaab" + std::string(7, '\0')},
      {"aaaabbbbcccc", "aaaabbbbcccc"},
      {"aaaabbbbccccdd", "aaaabbbbccccdd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    dir.Write("CHAT.DAT", c.bytes);
    pc::RecordFile file;
    ASSERT_EQ(pc::OpenRecordFile(file, At("CHAT.DAT"), kSize), pc::kDosOk);
    EXPECT_EQ(pc::ExtendRecordFile(file, 3), pc::kDosOk);
    pc::CloseRecordFile(file);
    EXPECT_EQ(dir.Read("CHAT.DAT"), c.expected);
  }
  pc::RecordFile closed;
  EXPECT_EQ(pc::ExtendRecordFile(closed, 3), pc::kFileNotOpen);
}

TEST_F(OpenFileChecksTest, ALookupByNameTakesTheNameAsWrittenAndTheDirectoriesInAnyCase) {
  dir.Write("Bbs/MWork/whoson.1", "x");
  fs::create_directories(dir.path() / "Bbs" / "MWork" / "whoson.2");
  struct Case {
    std::string path;
    bool exists;
  };
  // Only the last part must match in case: bbs\mwork finds Bbs/MWork, backslashes included, but
  // WHOSON.1 does not find whoson.1.
  const std::vector<Case> cases = {
      {At("Bbs/MWork/whoson.1"), true},  {At("bbs") + "\\mwork\\whoson.1", true},
      {At("Bbs/MWork/WHOSON.1"), false}, {At("Bbs/MWork/whoson.2"), false},  // a directory
      {At("Bbs/MWork/whoson.3"), false}, {At("Nowhere/whoson.1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(pc::FileExistsByName(c.path), c.exists);
  }
}

}  // namespace
