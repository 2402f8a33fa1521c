/*
 * Checks how DOS paths become host paths: each component is looked up without regard to case, and
 * a drive letter is mapped through its VOSTREL_DRIVE_ variable. The tests use a temporary
 * directory that is also drive C:, holding a small tree in mixed case, so the expected values show
 * the spelling on disk, not the one asked for. Environment variables and the current directory
 * belong to the whole process, so a test that changes them puts them back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "pc/classic/dos.h"
#include "support/drive_c.h"
#include "support/virtual_pc.h"

namespace {

namespace fs = std::filesystem;
using FilesTest = support::DriveCTest;

TEST_F(FilesTest, HostPathFindsEachComponentWithoutRegardToCase) {
  struct Case {
    std::string dosPath;  // relative to the temporary directory, or a drive path
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"\\BBS\\MWORK\\WHOSON.1", "Bbs/MWork/WhoSon.1"},
      {"/bbs/mwork/whoson.1", "Bbs/MWork/WhoSon.1"},
      {"\\bbs/Mwork\\whoSON.1", "Bbs/MWork/WhoSon.1"},
      {"\\BBS\\\\NODE.dat", "Bbs/node.DAT"},
      // Missing components are kept as written, also below a missing one.
      {"\\BBS\\MWORK\\PAGE.3", "Bbs/MWork/PAGE.3"},
      {"\\BBS\\New\\MWork", "Bbs/New/MWork"},
  };
  for (const Case& c : cases) {
    // A host directory is joined to a DOS tail, so both kinds of slash meet in one path; a doubled
    // backslash counts as one separator.
    EXPECT_EQ(pc::HostPath(dir.str() + c.dosPath), At(c.expected)) << c.dosPath;
  }
}

TEST_F(FilesTest, DriveLettersMapThroughTheirSetting) {
  // In the last case no slash follows the colon, and the path still starts at the directory mapped
  // to C:.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"C:\\BBS\\NODE.DAT", "Bbs/node.DAT"},
      {"c:/bbs/mwork/whoson.1", "Bbs/MWork/WhoSon.1"},
      {"C:BBS\\node.dat", "Bbs/node.DAT"},
  };
  for (const auto& [dosPath, expected] : cases) {
    EXPECT_EQ(pc::HostPath(dosPath), At(expected)) << dosPath;
  }
}

TEST_F(FilesTest, UnmappedDriveIsAPathNotFound) {
  pc::RecordFile file;
  EXPECT_EQ(pc::OpenRecordFile(file, "D:\\CHAT.DAT", 194), pc::kPathNotFound);
  EXPECT_EQ(pc::CreateRecordFileWith(file, "D:\\CHAT.DAT", 194, "", 0), pc::kPathNotFound);
  EXPECT_FALSE(file.IsOpen());
  pc::TextFile text;
  EXPECT_EQ(text.Reset("d:\\x.cfg"), pc::kPathNotFound);
}

TEST_F(FilesTest, ExactNameIsPreferredOverOneThatDiffersInCase) {
  // Without regard to case either file would match both requests, so the exact spelling has to
  // win, while BBS still needs the looser match to find Bbs.
  dir.Write("Bbs/data", "lower");
  dir.Write("Bbs/DATA", "upper");
  EXPECT_EQ(pc::HostPath(dir.str() + "/BBS/data"), At("Bbs/data"));
  EXPECT_EQ(pc::HostPath(dir.str() + "/BBS/DATA"), At("Bbs/DATA"));
}

TEST_F(FilesTest, RelativePathsStartAtTheCurrentDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  // The result stays relative, hence no At() around the expected value.
  EXPECT_EQ(pc::HostPath("bbs\\NODE.dat"), "Bbs/node.DAT");
  pc::TextFile text;
  EXPECT_EQ(text.Reset("BBS\\Node.Dat"), pc::kDosOk);
  fs::current_path(before);
}

// A text file opened by name has its last component taken as written (the directory may differ

// A drive letter without its setting is named with the setting that maps it; any other path
// says nothing.
TEST_F(FilesTest, AnUnmappedDriveIsNamedWithItsSetting) {
  // An empty value counts as no setting, so E: must give the same text as the unset D:.
  setenv("VOSTREL_DRIVE_E", "", 1);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"D:\\BBS\\NODE1",
       "D:\\BBS\\NODE1 names drive D:, and no setting maps that drive: VOSTREL_DRIVE_D=/host/dir "
       "maps it"},
      {"d:chat.dat",
       "d:chat.dat names drive D:, and no setting maps that drive: VOSTREL_DRIVE_D=/host/dir "
       "maps it"},
      {"E:\\CHAT\\",
       "E:\\CHAT\\ names drive E:, and no setting maps that drive: "
       "VOSTREL_DRIVE_E=/host/dir maps it"},
      {"C:\\BBS", ""},
      {"/srv/bbs", ""},
      {"BBS\\NODE1", ""},
      {"1:\\BBS", ""},
  };
  for (const auto& [dosPath, text] : cases) EXPECT_EQ(pc::UnmappedDriveText(dosPath), text);
  unsetenv("VOSTREL_DRIVE_E");
}

}  // namespace
