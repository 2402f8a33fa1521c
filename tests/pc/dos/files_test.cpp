#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/dos/dos_error.h"
#include "support/file_permissions.h"
#include "support/stalled_file.h"
#include "support/virtual_pc.h"

namespace {

namespace fs = std::filesystem;

// A temporary directory that is also drive C:, with a small BBS tree in mixed case.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.Write("Bbs/MWork/WhoSon.1", "");
    dir.Write("Bbs/node.DAT", "");
    setenv("VOSTREL_DRIVE_C", dir.str().c_str(), 1);
    unsetenv("VOSTREL_DRIVE_D");
  }
  void TearDown() override { unsetenv("VOSTREL_DRIVE_C"); }
  std::string At(const std::string& relative) const { return (dir.path() / relative).string(); }

  support::VirtualPc vpc;  // the machine whose file service runs the calls
  support::TempDir dir;
};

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
    EXPECT_EQ(pc::HostPath(dir.str() + c.dosPath), At(c.expected)) << c.dosPath;
  }
}

TEST_F(FilesTest, DriveLettersMapThroughTheirSetting) {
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
  dir.Write("Bbs/data", "lower");
  dir.Write("Bbs/DATA", "upper");
  EXPECT_EQ(pc::HostPath(dir.str() + "/BBS/data"), At("Bbs/data"));
  EXPECT_EQ(pc::HostPath(dir.str() + "/BBS/DATA"), At("Bbs/DATA"));
}

TEST_F(FilesTest, RelativePathsStartAtTheCurrentDirectory) {
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(pc::HostPath("bbs\\NODE.dat"), "Bbs/node.DAT");
  pc::TextFile text;
  EXPECT_EQ(text.Reset("BBS\\Node.Dat"), pc::kDosOk);
  fs::current_path(before);
}

// A text file opened by name has its last component taken as written (the directory may differ
// in case), so that a cached listing plays no part in finding it.
TEST_F(FilesTest, ATextFileOpenedByNameTakesItsNameAsWritten) {
  dir.Write("Bbs/MWork/WhoSon.1", "one");
  struct Case {
    std::string dosPath;
    int rc;
  };
  const std::vector<Case> cases = {
      {"C:\\Bbs\\MWork\\WhoSon.1", pc::kDosOk},
      {"C:\\BBS\\MWORK\\WhoSon.1", pc::kDosOk},
      {"C:\\BBS\\MWORK\\whoson.1", pc::kFileNotFound},
      {"C:\\BBS\\NONE\\WhoSon.1", pc::kPathNotFound},
      {"C:\\BBS\\MWork", pc::kAccessDenied},  // a directory
      {"D:\\WhoSon.1", pc::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosPath);
    pc::TextFile text;
    EXPECT_EQ(text.ResetByName(c.dosPath), c.rc);
    EXPECT_EQ(text.IsOpen(), c.rc == pc::kDosOk);
    if (c.rc == pc::kDosOk) {
      EXPECT_EQ(text.ReadLine(), "one");
    }
  }
  pc::TextFile text;
  EXPECT_EQ(text.Reset("C:\\BBS\\MWORK\\whoson.1"), pc::kDosOk) << "any case";
}

// A text file written in the background: the first of its names that is there is replaced,
// else the first is created; the text goes in whole.
TEST_F(FilesTest, ATextFileWrittenInTheBackgroundReplacesTheFirstNameThere) {
  struct Case {
    const char* name;
    std::vector<std::string> existing;  // in Bbs/MWork, each holding "old page\r\nmore\r\n"
    std::string text;
    std::set<std::string> after;  // the files of MWork but WhoSon.1 afterwards
    std::string written;          // the file that holds the text
  };
  const std::vector<Case> cases = {
      {"none there: the first is created", {}, "JOHN\r\n", {"page.3"}, "page.3"},
      {"the second there", {"PAGE.3"}, "JOHN\r\n", {"PAGE.3"}, "PAGE.3"},
      {"both there: the first", {"page.3", "PAGE.3"}, "JOHN\r\n", {"page.3", "PAGE.3"}, "page.3"},
      {"another spelling, found as a creation finds it",
       {"Page.3"},
       "JOHN\r\n",
       {"Page.3"},
       "Page.3"},
      {"no text: an empty file", {"PAGE.3"}, "", {"PAGE.3"}, "PAGE.3"},
  };
  const std::string old = "old page\r\nmore\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(At("Bbs/MWork"))) {
      if (entry.path().filename() != "WhoSon.1") fs::remove(entry.path());
    }
    for (const std::string& name : c.existing) dir.Write("Bbs/MWork/" + name, old);
    const pc::FileCall call =
        pc::StartWriteTextFile("C:\\BBS\\MWORK", {"page.3", "PAGE.3"}, c.text);
    EXPECT_EQ(pc::FinishWrites(pc::kExitWriteBoundMs), 0u);
    ASSERT_TRUE(pc::CallResult(call).has_value());
    EXPECT_EQ(pc::CallResult(call)->rc, pc::kDosOk);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(At("Bbs/MWork"))) {
      if (entry.path().filename() != "WhoSon.1") names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, c.after);
    EXPECT_EQ(dir.Read("Bbs/MWork/" + c.written), c.text);
    for (const std::string& name : c.after) {
      if (name != c.written) {
        EXPECT_EQ(dir.Read("Bbs/MWork/" + name), old) << name;
      }
    }
  }
}

TEST_F(FilesTest, ATextFileThatCannotBeWrittenInTheBackgroundGivesItsError) {
  fs::create_directories(At("Bbs/MWork/page.3"));
  struct Case {
    std::string dosDirectory;
    int rc;
  };
  const std::vector<Case> cases = {
      {"D:\\", pc::kPathNotFound},
      {"C:\\BBS\\NONE", pc::kPathNotFound},
      {"C:\\BBS\\MWORK", pc::kAccessDenied},  // a directory in its place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosDirectory);
    const pc::FileCall call = pc::StartWriteTextFile(c.dosDirectory, {"page.3"}, "JOHN\r\n");
    EXPECT_EQ(pc::FinishWrites(pc::kExitWriteBoundMs), 0u);
    ASSERT_TRUE(pc::CallResult(call).has_value());
    EXPECT_EQ(pc::CallResult(call)->rc, c.rc);
  }
}

// Text files read in the background, a call for each: found by its names as written, else by a
// search for the first name (without regard to case); a directory or no file is no file.
TEST_F(FilesTest, TextFilesReadInTheBackgroundAreFoundByTheirNamesOrASearch) {
  dir.Write("Bbs/MWork/WhoSon.1", "one\r\n");
  dir.Write("Bbs/MWork/whoson.2", "two");
  dir.Write("Bbs/MWork/WHOSON.3", "three");
  dir.Write("Bbs/MWork/whoson.5", "five");
  dir.Write("Bbs/MWork/WHOSON.5", "FIVE");
  fs::create_directories(At("Bbs/MWork/whoson.4"));
  struct Case {
    const char* name;
    std::vector<std::string> names;
    int rc;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"the first name", {"whoson.2", "WHOSON.2"}, pc::kDosOk, "two"},
      {"the second name", {"whoson.3", "WHOSON.3"}, pc::kDosOk, "three"},
      {"both there: the first", {"whoson.5", "WHOSON.5"}, pc::kDosOk, "five"},
      {"another spelling, found by a search", {"whoson.1", "WHOSON.1"}, pc::kDosOk, "one\r\n"},
      {"a directory is no file", {"whoson.4", "WHOSON.4"}, pc::kFileNotFound, ""},
      {"no file", {"whoson.6", "WHOSON.6"}, pc::kFileNotFound, ""},
  };
  std::vector<std::vector<std::string>> files;
  for (const Case& c : cases) files.push_back(c.names);
  // The directory as written differs from the disk's in case: it is matched.
  const std::vector<pc::FileCall> calls = pc::StartReadTextFiles("C:\\BBS\\MWORK", files);
  ASSERT_EQ(calls.size(), cases.size());
  EXPECT_EQ(pc::FinishWrites(pc::kExitWriteBoundMs), 0u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::optional<pc::FileCallResult> result = pc::CallResult(calls[i]);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->rc, cases[i].rc);
    EXPECT_EQ(result->bytes, cases[i].bytes);
  }

  const std::vector<std::pair<std::string, int>> directories = {
      {"C:\\BBS\\NONE", pc::kFileNotFound},
      {"D:\\MWORK", pc::kPathNotFound},
  };
  for (const auto& [directory, rc] : directories) {
    const std::vector<pc::FileCall> none = pc::StartReadTextFiles(directory, {{"whoson.2"}});
    EXPECT_EQ(pc::FinishWrites(pc::kExitWriteBoundMs), 0u);
    ASSERT_TRUE(pc::CallResult(none.at(0)).has_value()) << directory;
    EXPECT_EQ(pc::CallResult(none.at(0))->rc, rc) << directory;
  }
}

// The files of one call are read side by side: a file that does not answer holds back no other,
// and waiting for its call ends when the share has been silent for the bound, the read going
// on; it comes back once the share answers.
TEST_F(FilesTest, EachFileReadInTheBackgroundComesBackOnItsOwn) {
  dir.Write("Bbs/MWork/WhoSon.1", "one");
  const support::StalledFile stalled(At("Bbs/MWork/whoson.2"));
  ASSERT_TRUE(stalled.Made());
  const std::vector<pc::FileCall> calls =
      pc::StartReadTextFiles("C:\\BBS\\MWORK", {{"whoson.2"}, {"WhoSon.1"}});
  const std::uint64_t startMs = vpc.machine.clock.NowMs();
  const std::optional<pc::FileCallResult> other = pc::AwaitCallResult(calls[1]);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->bytes, "one");
  EXPECT_EQ(vpc.machine.clock.NowMs(), startMs) << "it did not wait for the stalled file";

  EXPECT_FALSE(pc::AwaitCallResult(calls[0]).has_value());
  EXPECT_GE(vpc.machine.clock.NowMs() - startMs, pc::kShareSilentMinMs);
  EXPECT_FALSE(pc::CallResult(calls[0]).has_value());

  ASSERT_TRUE(stalled.GiveRead("two", std::chrono::seconds(5)));
  EXPECT_EQ(pc::FinishWrites(pc::kExitWriteBoundMs), 0u);
  ASSERT_TRUE(pc::CallResult(calls[0]).has_value());
  EXPECT_EQ(pc::CallResult(calls[0])->bytes, "two");
}

// A read dropped while it waits behind a call the share holds up is never run: once the share
// answers, the calls after it come back and its file is never opened.
TEST_F(FilesTest, AReadDroppedBeforeItBeginsIsNotRun) {
  const support::StalledFile page(At("Bbs/MWork/page.3"));
  const support::StalledFile status(At("Bbs/MWork/whoson.2"));
  ASSERT_TRUE(page.Made() && status.Made());
  const pc::FileCall write = pc::StartWriteTextFile("C:\\BBS\\MWORK", {"page.3"}, "JOHN\r\n");
  std::vector<pc::FileCall> reads = pc::StartReadTextFiles("C:\\BBS\\MWORK", {{"whoson.2"}});
  pc::DropCall(reads[0]);
  EXPECT_FALSE(reads[0].Started());
  const pc::FileCall later = pc::StartWriteTextFile("C:\\BBS\\MWORK", {"later.txt"}, "x");

  EXPECT_EQ(page.TakeWrite(std::chrono::seconds(10)), "JOHN\r\n");
  EXPECT_EQ(pc::FinishWrites(pc::kExitWriteBoundMs), 0u);
  ASSERT_TRUE(pc::CallResult(later).has_value()) << "the dropped read held up the calls after it";
  EXPECT_EQ(dir.Read("Bbs/MWork/later.txt"), "x");
  EXPECT_FALSE(status.ReaderCame()) << "the dropped read ran";
}

class RecordFileTest : public FilesTest {
 protected:
  static constexpr std::uint16_t kSize = 4;
};

TEST_F(RecordFileTest, RecordsGoToTheirOffsetsAndReadBack) {
  pc::RecordFile file;
  ASSERT_EQ(pc::CreateRecordFileWith(file, "C:\\BBS\\CHAT.DAT", kSize, "", 0), pc::kDosOk);
  ASSERT_EQ(pc::WriteRecord(file, 2, "cccc"), pc::kDosOk);
  ASSERT_EQ(pc::WriteRecord(file, 0, "aaaa"), pc::kDosOk);
  EXPECT_EQ(dir.Read("Bbs/CHAT.DAT"), std::string("aaaa\0\0\0\0cccc", 12));

  char record[kSize] = {};
  EXPECT_EQ(pc::ReadRecord(file, 2, record), pc::kDosOk);
  EXPECT_EQ(std::string(record, kSize), "cccc");
  EXPECT_EQ(pc::CloseRecordFile(file), pc::kDosOk);
  EXPECT_EQ(pc::CloseRecordFile(file), pc::kFileNotOpen);

  // Another opener sees the same file.
  pc::RecordFile other;
  ASSERT_EQ(pc::OpenRecordFile(other, "c:\\bbs\\chat.dat", kSize), pc::kDosOk);
  EXPECT_EQ(pc::ReadRecord(other, 0, record), pc::kDosOk);
  EXPECT_EQ(std::string(record, kSize), "aaaa");
  pc::CloseRecordFile(other);
}

// Two processes that create one file at once: the one that comes second must find the first
// one's file whole and not empty it.
TEST_F(RecordFileTest, CreatingWithRecordsNeverReplacesAnExistingFile) {
  pc::RecordFile first;
  ASSERT_EQ(pc::CreateRecordFileWith(first, "C:\\BBS\\CHAT.DAT", kSize, "aaaabbbb", 2), pc::kDosOk);
  EXPECT_EQ(dir.Read("Bbs/CHAT.DAT"), "aaaabbbb");
  ASSERT_EQ(pc::WriteRecord(first, 1, "cccc"), pc::kDosOk);

  pc::RecordFile second;
  EXPECT_EQ(pc::CreateRecordFileWith(second, "c:\\bbs\\chat.dat", kSize, "xxxxxxxx", 2),
            pc::kFileExists);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_EQ(dir.Read("Bbs/CHAT.DAT"), "aaaacccc");
  // No draft file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "Bbs")) {
    EXPECT_EQ(entry.path().filename().string().find(".new-"), std::string::npos);
  }
  pc::CloseRecordFile(first);
}

TEST_F(RecordFileTest, ShortReadIsDiskReadErrorAndKeepsTheBytesRead) {
  dir.Write("Bbs/short.dat", "aaaabb");
  pc::RecordFile file;
  ASSERT_EQ(pc::OpenRecordFile(file, "C:\\BBS\\SHORT.DAT", kSize), pc::kDosOk);
  struct Case {
    std::uint32_t recordNo;
    int error;
    std::string after;  // the record buffer after the read, which starts as "xxxx"
  };
  const std::vector<Case> cases = {
      {0, pc::kDosOk, "aaaa"}, {1, pc::kDiskReadError, "bbxx"}, {5, pc::kDiskReadError, "xxxx"}};
  for (const Case& c : cases) {
    char record[kSize] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(pc::ReadRecord(file, c.recordNo, record), c.error) << c.recordNo;
    EXPECT_EQ(std::string(record, kSize), c.after) << c.recordNo;
  }
  pc::CloseRecordFile(file);
}

TEST_F(RecordFileTest, OperationsOnAClosedFileAreFileNotOpen) {
  pc::RecordFile file;
  char record[kSize] = {};
  EXPECT_EQ(pc::ReadRecord(file, 0, record), pc::kFileNotOpen);
  EXPECT_EQ(pc::WriteRecord(file, 0, record), pc::kFileNotOpen);
}

TEST_F(RecordFileTest, OpenErrorsAreDosErrorNumbers) {
  struct Case {
    const char* dosPath;
    int error;
  };
  const std::vector<Case> cases = {
      {"C:\\BBS\\MISSING.DAT", pc::kFileNotFound},
      {"C:\\NODIR\\CHAT.DAT", pc::kPathNotFound},
      {"C:\\BBS\\NODE.DAT\\CHAT.DAT", pc::kPathNotFound},  // a file on the way
      {"C:\\BBS\\MWORK", pc::kAccessDenied},               // a directory
  };
  for (const Case& c : cases) {
    pc::RecordFile file;
    EXPECT_EQ(pc::OpenRecordFile(file, c.dosPath, kSize), c.error) << c.dosPath;
    EXPECT_FALSE(file.IsOpen()) << c.dosPath;
  }
  pc::RecordFile file;
  EXPECT_EQ(pc::CreateRecordFileWith(file, "C:\\NODIR\\CHAT.DAT", kSize, "", 0), pc::kPathNotFound);
  EXPECT_EQ(pc::CreateRecordFileWith(file, "C:\\BBS\\MWORK", kSize, "", 0), pc::kFileExists);
}

TEST_F(RecordFileTest, ReadOnlyFileIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
  const fs::path p = dir.Write("Bbs/ro.dat", "aaaa");
  fs::permissions(p, fs::perms::owner_read);
  pc::RecordFile file;
  EXPECT_EQ(pc::OpenRecordFile(file, "C:\\BBS\\RO.DAT", kSize), pc::kAccessDenied);
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(RecordFileTest, FullDiskIsDiskWriteError) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  dir.Write("Bbs/chat.dat", "....");
  pc::RecordFile file;
  ASSERT_EQ(pc::OpenRecordFile(file, "C:\\BBS\\CHAT.DAT", kSize), pc::kDosOk);
  // The disk fills up under the open file: its descriptor now writes to /dev/full.
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  ASSERT_EQ(dup2(full, file.fd), file.fd);
  close(full);
  EXPECT_EQ(pc::WriteRecord(file, 0, "aaaa"), pc::kDiskWriteError);
  pc::CloseRecordFile(file);
}

// How a record file reaches its bytes: the page cache (a local disk), an O_DIRECT descriptor
// (a share that takes it), or a plain read after dropping the cached pages (a share that
// refuses O_DIRECT). The test sets the file up for each way on its own temporary directory.
enum class ReadWay { kPageCache, kDirect, kDropCache };

struct FreshCase {
  ReadWay way;
  std::uint16_t recordSize;
};
const char* WayName(ReadWay way) {
  static constexpr const char* kWays[] = {"PageCache", "Direct", "DropCache"};
  return kWays[static_cast<int>(way)];
}
void PrintTo(const FreshCase& c, std::ostream* os) {
  *os << WayName(c.way) << ", records of " << c.recordSize << " bytes";
}

class FreshReadTest : public ::testing::TestWithParam<FreshCase> {
 protected:
  // Opens path the way the case asks; false when this file system refuses O_DIRECT.
  bool Open(pc::RecordFile& file, const std::string& path) {
    EXPECT_EQ(pc::OpenRecordFile(file, path, GetParam().recordSize), pc::kDosOk);
    if (file.directFd >= 0) close(file.directFd);
    file.directFd = -1;
    file.onShare = GetParam().way != ReadWay::kPageCache;
    if (GetParam().way == ReadWay::kDirect) {
      file.directFd = open(path.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
      if (file.directFd < 0) return false;
    }
    return true;
  }
  support::VirtualPc vpc;  // the machine whose file service runs the calls
  support::TempDir dir;
};

std::string Bytes(std::size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 7 + seed) % 251);
  return bytes;
}

// Records that straddle the 4096-byte blocks of a direct read, and a last one cut short.
TEST_P(FreshReadTest, EveryRecordReadsBackWhole) {
  const std::size_t size = GetParam().recordSize;
  const std::string contents = Bytes(3 * size + size / 2 + 1, 3);
  dir.Write("chat.dat", contents);
  pc::RecordFile file;
  if (!Open(file, dir.str() + "/chat.dat")) GTEST_SKIP() << "no O_DIRECT here";
  for (std::uint32_t recordNo = 0; recordNo < 5; ++recordNo) {
    const std::size_t offset = recordNo * size;
    const std::size_t present =
        offset < contents.size() ? std::min(size, contents.size() - offset) : 0;
    std::string record(size, 'x');
    EXPECT_EQ(pc::ReadRecord(file, recordNo, record.data()),
              present == size ? pc::kDosOk : pc::kDiskReadError)
        << recordNo;
    std::string expected = contents.substr(std::min(offset, contents.size()), present);
    expected.resize(size, 'x');  // a short read leaves the rest as it was
    EXPECT_EQ(record, expected) << "record " << recordNo;
  }
  EXPECT_EQ(pc::CloseRecordFile(file), pc::kDosOk);
}

TEST_P(FreshReadTest, WritesLandAndReadBackAndTheFdTakesARecordAtAnyTime) {
  const std::size_t size = GetParam().recordSize;
  dir.Write("chat.dat", std::string(4 * size, '.'));
  pc::RecordFile file;
  if (!Open(file, dir.str() + "/chat.dat")) GTEST_SKIP() << "no O_DIRECT here";
  std::string expected(4 * size, '.');
  for (std::uint32_t recordNo : {3u, 1u, 2u}) {
    const std::string record = Bytes(size, recordNo);
    ASSERT_EQ(pc::WriteRecord(file, recordNo, record.data()), pc::kDosOk) << recordNo;
    expected.replace(recordNo * size, size, record);
    std::string back(size, 'x');
    EXPECT_EQ(pc::ReadRecord(file, recordNo, back.data()), pc::kDosOk);
    EXPECT_EQ(back, record) << recordNo;
  }
  EXPECT_EQ(dir.Read("chat.dat"), expected);

  // The descriptor a fatal-signal handler writes through: plain, read/write, and a record
  // written on it is what the next read sees.
  const int flags = fcntl(file.fd, F_GETFL);
  EXPECT_EQ(flags & O_ACCMODE, O_RDWR);
  EXPECT_EQ(flags & O_DIRECT, 0);
  const std::string cleared(size, '\0');
  ASSERT_EQ(pwrite(file.fd, cleared.data(), size, static_cast<off_t>(size)),
            static_cast<ssize_t>(size));
  std::string back(size, 'x');
  EXPECT_EQ(pc::ReadRecord(file, 1, back.data()), pc::kDosOk);
  EXPECT_EQ(back, cleared);
  pc::CloseRecordFile(file);
}

std::vector<FreshCase> FreshCases() {
  std::vector<FreshCase> cases;
  for (ReadWay way : {ReadWay::kPageCache, ReadWay::kDirect, ReadWay::kDropCache}) {
    for (const int size : {1, 194, 4095, 4096, 4097, 5000}) {
      cases.push_back({way, static_cast<std::uint16_t>(size)});
    }
  }
  return cases;
}

std::string FreshCaseName(const ::testing::TestParamInfo<FreshCase>& info) {
  return std::string(WayName(info.param.way)) + "_" + std::to_string(info.param.recordSize);
}

INSTANTIATE_TEST_SUITE_P(Ways, FreshReadTest, ::testing::ValuesIn(FreshCases()), FreshCaseName);

std::size_t OpenDescriptorCount() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// Only a regular file opens as a record file; whatever else stands under its name (a directory,
// a FIFO, a device) is refused, a link to a regular file is followed.
TEST_F(RecordFileTest, OnlyARegularFileOpensAsARecordFile) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;
    int rc;
  };
  const std::vector<Case> cases = {
      {"a regular file", [](const std::string& p) { std::ofstream(p) << "....1111"; }, pc::kDosOk},
      {"a link to a regular file",
       [](const std::string& p) {
         std::ofstream(p + ".real") << "....1111";
         fs::create_symlink(p + ".real", p);
       },
       pc::kDosOk},
      {"a directory", [](const std::string& p) { fs::create_directory(p); }, pc::kAccessDenied},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       pc::kAccessDenied},
      {"a link to /dev/zero", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
       pc::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(At("Bbs"));
    fs::create_directories(At("Bbs"));
    c.make(At("Bbs/chat.dat"));
    pc::RecordFile file;
    EXPECT_EQ(pc::OpenRecordFile(file, "C:\\BBS\\CHAT.DAT", kSize), c.rc);
    EXPECT_EQ(file.fd >= 0, c.rc == pc::kDosOk);
    pc::CloseRecordFile(file);
  }
}

// A share that stops answering, played by a FIFO: opening it for reading blocks the service's
// worker until a writer comes.
TEST_F(RecordFileTest, AStalledCallGivesAnErrorAndLateWritesLandInTheirOrder) {
  dir.Write("Bbs/chat.dat", "....11112222");
  pc::RecordFile file;
  ASSERT_EQ(pc::OpenRecordFile(file, "C:\\BBS\\CHAT.DAT", kSize), pc::kDosOk);
  // The file stands for one on the stalled share: its calls go through the worker too (those
  // of a file on a local disk run at once).
  file.onShare = true;
  const std::size_t descriptors = OpenDescriptorCount();
  const std::string fifo = At("Bbs/stall");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  pc::TextFile stalled;
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t startUs = vpc.machine.clock.NowUs();
  EXPECT_EQ(stalled.Reset("C:\\BBS\\STALL"), pc::kDriveNotReady);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
      << "the call comes back instead of waiting for the share";
  // The share answered the lookups of the path (in the first slice), then fell silent.
  const auto silentFromTheOpen = [&] {
    const std::uint64_t waitedUs = vpc.machine.clock.NowUs() - startUs;
    return waitedUs >= pc::kShareSilentMinMs * 1000u &&
           waitedUs <= pc::kShareSilentMinMs * 1000u + 5 * pc::kTimeSliceUs;
  };
  EXPECT_TRUE(silentFromTheOpen())
      << "the share counts as silent after the bound on the machine's clock, which the wait "
         "moves a slice at a time";
  EXPECT_FALSE(stalled.IsOpen());

  // While the worker is stuck: writes are kept in order, the later write of record 1 replaces
  // the earlier one; a read is not kept and leaves the record as it was.
  EXPECT_EQ(pc::WriteRecord(file, 1, "aaaa"), pc::kDriveNotReady);
  EXPECT_EQ(pc::WriteRecord(file, 2, "cccc"), pc::kDriveNotReady);
  EXPECT_EQ(pc::WriteRecord(file, 1, "bbbb"), pc::kDriveNotReady);
  char record[kSize] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(pc::ReadRecord(file, 2, record), pc::kDriveNotReady);
  EXPECT_EQ(std::string(record, kSize), "xxxx");
  EXPECT_TRUE(silentFromTheOpen()) << "no call waits for a share silent beyond the bound";
  EXPECT_EQ(dir.Read("Bbs/chat.dat"), "....11112222");
  // Closing a second file of the share waits no more than any other call.
  pc::RecordFile other;
  ASSERT_EQ(pc::OpenRecordFile(other, "C:\\BBS\\CHAT.DAT", kSize), pc::kDriveNotReady);
  other.fd = open(At("Bbs/chat.dat").c_str(), O_RDWR | O_CLOEXEC);
  other.recordSize = kSize;
  other.onShare = true;
  EXPECT_EQ(pc::CloseRecordFile(other), pc::kDriveNotReady);

  // The share answers again.
  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  close(writer);
  int rc = pc::ReadRecord(file, 1, record);
  for (int attempt = 0; attempt < 1000 && rc == pc::kDriveNotReady; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    rc = pc::ReadRecord(file, 1, record);
  }
  EXPECT_EQ(rc, pc::kDosOk);
  EXPECT_EQ(std::string(record, kSize), "bbbb");
  EXPECT_EQ(dir.Read("Bbs/chat.dat"), "....bbbbcccc");
  EXPECT_EQ(OpenDescriptorCount(), descriptors) << "the late open gave its descriptor back";
  EXPECT_EQ(pc::CloseRecordFile(file), pc::kDosOk);
}

// The calls nobody waits for: the caller goes on at once while the share is stuck, writes of
// one record coalesce and land in their order, a read does not wait behind them, and the
// silence is told as it grows. On a local disk they are done when they return.
TEST_F(RecordFileTest, CallsThatAreNotWaitedForGoOnWhileTheShareIsStuck) {
  dir.Write("Bbs/chat.dat", "....11112222");
  pc::RecordFile local;
  ASSERT_EQ(pc::OpenRecordFile(local, "C:\\BBS\\CHAT.DAT", kSize), pc::kDosOk);
  const pc::FileCall localRead = pc::StartReadRecords(local, 1, 2);
  ASSERT_TRUE(pc::CallResult(localRead).has_value());
  EXPECT_EQ(pc::CallResult(localRead)->bytes, "11112222");
  const pc::FileCall pastTheEnd = pc::StartReadRecords(local, 2, 2);
  EXPECT_EQ(pc::CallResult(pastTheEnd)->rc, pc::kDiskReadError);
  EXPECT_EQ(pc::CallResult(pastTheEnd)->bytes, "2222");

  pc::RecordFile file = local;  // the same file, standing for one on a stuck share
  file.onShare = true;
  const std::string fifo = At("Bbs/stall");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pc::TextFile stalled;
  EXPECT_EQ(stalled.Reset("C:\\BBS\\STALL"), pc::kDriveNotReady);  // the worker stays in it
  const std::uint64_t startUs = vpc.machine.clock.NowUs();
  const pc::FileCall first = pc::QueueWriteRecord(file, 1, "aaaa");
  const pc::FileCall other = pc::QueueWriteRecord(file, 2, "cccc");
  const pc::FileCall second = pc::QueueWriteRecord(file, 1, "bbbb");
  const pc::FileCall read = pc::StartReadRecords(file, 1, 2);
  EXPECT_EQ(vpc.machine.clock.NowUs(), startUs) << "nobody waited";
  for (const pc::FileCall* call : {&first, &other, &second}) {
    EXPECT_FALSE(pc::CallResult(*call).has_value());
  }
  // The read runs beside the stuck calls, on the file as it is.
  while (!pc::CallResult(read).has_value())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pc::CallResult(read)->bytes, "11112222");
  const std::uint64_t silentBefore = pc::ShareSilentMs();
  pc::Delay(50);
  EXPECT_GE(pc::ShareSilentMs(), silentBefore + 50);
  EXPECT_EQ(pc::FinishWrites(20), 2u) << "record 1's two writes are one";

  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  close(writer);
  EXPECT_EQ(pc::FinishWrites(pc::kExitWriteBoundMs), 0u);
  const pc::FileCall after = pc::StartReadRecords(file, 1, 2);
  while (!pc::CallResult(after).has_value()) pc::Delay(1);
  EXPECT_EQ(pc::CallResult(after)->rc, pc::kDosOk);
  EXPECT_EQ(pc::CallResult(after)->bytes, "bbbbcccc");
  for (const pc::FileCall* call : {&first, &other, &second}) {
    ASSERT_TRUE(pc::CallResult(*call).has_value());
    EXPECT_EQ(pc::CallResult(*call)->rc, pc::kDosOk);
  }
  EXPECT_EQ(dir.Read("Bbs/chat.dat"), "....bbbbcccc");
  EXPECT_EQ(pc::ShareSilentMs(), 0u);
  EXPECT_EQ(pc::CloseRecordFile(local), pc::kDosOk);
}

// The checks of an open file and the upkeep's reads run beside the writes: while the writes are
// stuck behind a stalled call, they come back, on the file as it is.
TEST_F(RecordFileTest, ChecksAndUpkeepReadsGoOnWhileTheWritesAreStuck) {
  dir.Write("Bbs/chat.dat", "....11112222");
  pc::RecordFile file;
  ASSERT_EQ(pc::OpenRecordFile(file, "C:\\BBS\\CHAT.DAT", kSize), pc::kDosOk);
  file.onShare = true;
  const std::string fifo = At("Bbs/stall");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pc::TextFile stalled;
  EXPECT_EQ(stalled.Reset("C:\\BBS\\STALL"), pc::kDriveNotReady);  // the worker stays in it
  const pc::FileCall write = pc::QueueWriteRecord(file, 1, "aaaa");
  const pc::FileCall check = pc::StartRecordFileCheck(file, "C:\\BBS\\CHAT.DAT", 3, 2);
  const pc::FileCall upkeep = pc::StartReadRecords(file, 1, 1, pc::ReadLane::kUpkeep);
  const auto waitFor = [](const pc::FileCall& call) {
    for (int i = 0; i < 5000 && !pc::CallResult(call).has_value(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pc::CallResult(call);
  };
  const auto checked = waitFor(check);
  ASSERT_TRUE(checked.has_value());
  EXPECT_EQ(checked->rc, pc::kDosOk);
  EXPECT_EQ(checked->bytes, "2222") << "the record as the path's file holds it";
  const auto read = waitFor(upkeep);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->bytes, "1111");
  EXPECT_FALSE(pc::CallResult(write).has_value()) << "the write still waits behind the stall";
  EXPECT_EQ(dir.Read("Bbs/chat.dat"), "....11112222");

  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  close(writer);
  EXPECT_EQ(pc::FinishWrites(pc::kExitWriteBoundMs), 0u);
  EXPECT_EQ(dir.Read("Bbs/chat.dat"), "....aaaa2222");
  EXPECT_EQ(pc::CloseRecordFile(file), pc::kDosOk);
}

// An open that nobody waits for: on a share it runs in the background and FinishOpen hands the
// file over once it is back; for a file last found on a local disk it is done at once. An open
// whose call is dropped gives its descriptors back.
TEST_F(RecordFileTest, AnOpenInTheBackgroundHandsTheFileOverOnceItIsBack) {
  dir.Write("Bbs/chat.dat", "....11112222");
  const std::size_t descriptors = OpenDescriptorCount();
  const auto finish = [](pc::FileCall& call, pc::RecordFile& file) {
    std::optional<int> rc = pc::FinishOpen(call, file);
    for (int i = 0; i < 5000 && !rc; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      rc = pc::FinishOpen(call, file);
    }
    return rc;
  };
  struct Case {
    const char* what;
    const char* path;
    bool onShare;
    int rc;
  };
  const Case cases[] = {
      {"on a share", "C:\\BBS\\CHAT.DAT", true, pc::kDosOk},
      {"on a local disk", "C:\\BBS\\CHAT.DAT", false, pc::kDosOk},
      {"a file that is gone", "C:\\BBS\\GONE.DAT", true, pc::kFileNotFound},
      {"an unmapped drive", "Q:\\CHAT.DAT", true, pc::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc::RecordFile file;
    pc::FileCall call = pc::StartOpenRecordFile(c.path, kSize, c.onShare);
    const std::optional<int> rc = c.onShare ? finish(call, file) : pc::FinishOpen(call, file);
    ASSERT_TRUE(rc.has_value());
    EXPECT_EQ(*rc, c.rc);
    EXPECT_FALSE(call.Started()) << "the call is done with";
    EXPECT_EQ(file.IsOpen(), c.rc == pc::kDosOk);
    if (!file.IsOpen()) continue;
    char record[kSize] = {};
    EXPECT_EQ(pc::ReadRecord(file, 2, record), pc::kDosOk);
    EXPECT_EQ(std::string(record, kSize), "2222");
    EXPECT_EQ(pc::CloseRecordFile(file), pc::kDosOk);
  }
  { const pc::FileCall dropped = pc::StartOpenRecordFile("C:\\BBS\\CHAT.DAT", kSize, true); }
  EXPECT_EQ(pc::FinishWrites(pc::kExitWriteBoundMs), 0u);  // the open has run
  EXPECT_EQ(OpenDescriptorCount(), descriptors) << "the dropped open closed its file";
}

// Within a cap the calls waited for give up at its deadline, all of them together, and a stall
// does not make the calls after the cap wait less.
TEST_F(RecordFileTest, CappedWaitsEndTogetherAtTheDeadline) {
  const std::string fifo = At("Bbs/stall");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pc::TextFile stalled;
  pc::TextFile other;
  const std::uint64_t startUs = vpc.machine.clock.NowUs();
  {
    const pc::ShortFileWaits cap(100);
    EXPECT_EQ(stalled.Reset("C:\\BBS\\STALL"), pc::kDriveNotReady);
    EXPECT_EQ(other.Reset("C:\\BBS\\NODE.DAT"), pc::kDriveNotReady);  // past the deadline
  }
  const std::uint64_t waitedUs = vpc.machine.clock.NowUs() - startUs;
  EXPECT_GE(waitedUs, 100000u);
  EXPECT_LE(waitedUs, 100000u + 5 * pc::kTimeSliceUs);
  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  close(writer);
  // Without the cap a call waits while the share answers again.
  int rc = other.Reset("C:\\BBS\\NODE.DAT");
  for (int attempt = 0; attempt < 100 && rc == pc::kDriveNotReady; ++attempt) {
    rc = other.Reset("C:\\BBS\\NODE.DAT");
  }
  EXPECT_EQ(rc, pc::kDosOk);
}

// A record file on a local disk goes on while the worker is stuck on a stalled share.
TEST_F(RecordFileTest, ALocalFileIsServedWhileTheShareStalls) {
  dir.Write("Bbs/chat.dat", "....11112222");
  pc::RecordFile file;
  ASSERT_EQ(pc::OpenRecordFile(file, "C:\\BBS\\CHAT.DAT", kSize), pc::kDosOk);
  ASSERT_FALSE(file.onShare);
  const std::string fifo = At("Bbs/stall");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  pc::TextFile stalled;
  EXPECT_EQ(stalled.Reset("C:\\BBS\\STALL"), pc::kDriveNotReady);

  EXPECT_EQ(pc::WriteRecord(file, 2, "cccc"), pc::kDosOk);
  char record[kSize] = {};
  EXPECT_EQ(pc::ReadRecord(file, 2, record), pc::kDosOk);
  EXPECT_EQ(std::string(record, kSize), "cccc");
  EXPECT_EQ(dir.Read("Bbs/chat.dat"), "....1111cccc");

  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  close(writer);
  EXPECT_EQ(pc::CloseRecordFile(file), pc::kDosOk);
}

TEST(DosErrorTest, HostErrorsMapToDosNumbers) {
  const std::vector<std::pair<int, int>> cases = {
      {0, pc::kDosOk},
      {ENOENT, pc::kFileNotFound},
      {ENOTDIR, pc::kPathNotFound},
      {EACCES, pc::kAccessDenied},
      {EPERM, pc::kAccessDenied},
      {EROFS, pc::kAccessDenied},
      {EISDIR, pc::kAccessDenied},
      {EMFILE, pc::kTooManyOpenFiles},
      {ENOSPC, pc::kDiskWriteError},
      {EBADF, pc::kInvalidHandle},
      {EIO, pc::kGeneralFailure},
      {ESTALE, pc::kGeneralFailure},
      {ENOTCONN, pc::kGeneralFailure},
  };
  for (const auto& [hostErrno, dosError] : cases) {
    EXPECT_EQ(pc::DosErrorFromErrno(hostErrno), dosError) << hostErrno;
  }
}

// A share that was reconnected or lost the file: the chat must know to open it again, and
// must not take a full disk, a late call or a missing file for that.
TEST(DosErrorTest, FileGoneErrorsAreTheLostHandles) {
  const std::vector<std::pair<int, bool>> cases = {
      {EBADF, true},   {EIO, true},     {ESTALE, true}, {ENOTCONN, true},
      {ENOSPC, false}, {ENOENT, false}, {EACCES, false}};
  for (const auto& [hostErrno, gone] : cases) {
    EXPECT_EQ(pc::IsFileGoneError(pc::DosErrorFromErrno(hostErrno)), gone) << hostErrno;
  }
  for (const int dosError :
       {pc::kDosOk, pc::kDriveNotReady, pc::kDiskReadError, pc::kFileNotOpen}) {
    EXPECT_FALSE(pc::IsFileGoneError(dosError)) << dosError;
  }
}

// A drive letter without its setting is named with the setting that maps it; any other path
// says nothing.
TEST_F(FilesTest, AnUnmappedDriveIsNamedWithItsSetting) {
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

// A DOS error with what the host shows as its cause: the drive's setting, something else in the
// file's place, or whom the mode lets in (the door run as an ordinary user is kept out by the
// bits, root too while FileModesHold lives).
TEST_F(RecordFileTest, AnErrorTextSaysWhatTheHostShowsAsItsCause) {
  const support::FileModesHold modes;
  const std::string me = "; the door runs as user " + support::UserName(geteuid()) + ", group " +
                         support::GroupName(getegid());
  const std::string mine =
      ", owner " + support::UserName(geteuid()) + ", group " + support::GroupName(getegid());
  const bool root = geteuid() == 0;  // a file of another owner needs chown
  struct Case {
    const char* name;
    std::function<void(const std::string&)> make;  // given the file's host path
    const char* dosPath;
    int dosError;
    pc::FileAccess access;
    std::string text;  // after "DOS error N (meaning)"
    bool needsRoot = false;
  };
  const auto file = [](mode_t mode, uid_t owner = geteuid()) {
    return [mode, owner](const std::string& p) {
      std::ofstream(p) << "....";
      ASSERT_EQ(chmod(p.c_str(), mode), 0);
      if (owner != geteuid()) {
        ASSERT_EQ(chown(p.c_str(), owner, owner), 0);
      }
    };
  };
  const std::vector<Case> cases = {
      {"another error: no cause", file(0644), "C:\\BBS\\NONE.DAT", pc::kFileNotFound,
       pc::FileAccess::kReadWrite, ""},
      {"a drive without its setting", file(0644), "D:\\CHAT.DAT", pc::kPathNotFound,
       pc::FileAccess::kReadWrite,
       "; D:\\CHAT.DAT names drive D:, and no setting maps that drive: VOSTREL_DRIVE_D=/host/dir "
       "maps it"},
      {"a directory in the file's place", [](const std::string& p) { fs::create_directory(p); },
       "C:\\BBS\\CHAT.DAT", pc::kAccessDenied, pc::FileAccess::kRead, "; it is a directory"},
      {"a FIFO in the file's place",
       [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "C:\\BBS\\CHAT.DAT",
       pc::kAccessDenied, pc::FileAccess::kReadWrite, "; it is not an ordinary file"},
      {"a file no one may write", file(0444), "C:\\BBS\\CHAT.DAT", pc::kAccessDenied,
       pc::FileAccess::kReadWrite, "; no one may write it (mode 0444" + mine + ")" + me},
      {"a file read-only for us is read", file(0444), "C:\\BBS\\CHAT.DAT", pc::kAccessDenied,
       pc::FileAccess::kRead, ""},
      {"a file no one may read", file(0200), "C:\\BBS\\CHAT.DAT", pc::kAccessDenied,
       pc::FileAccess::kRead, "; no one may read it (mode 0200" + mine + ")" + me},
      {"another user's file", file(0644, 65534), "C:\\BBS\\CHAT.DAT", pc::kAccessDenied,
       pc::FileAccess::kReadWrite,
       "; only its owner may write it (mode 0644, owner " + support::UserName(65534) + ", group " +
           support::GroupName(65534) + ")" + me,
       true},
      {"another user's file, for its group too", file(0664, 65534), "C:\\BBS\\CHAT.DAT",
       pc::kAccessDenied, pc::FileAccess::kReadWrite,
       "; only its owner and its group may write it (mode 0664, owner " + support::UserName(65534) +
           ", group " + support::GroupName(65534) + ")" + me,
       true},
      {"a file the mode lets everyone write", file(0666), "C:\\BBS\\CHAT.DAT", pc::kAccessDenied,
       pc::FileAccess::kReadWrite, ""},
      {"a missing file in a directory no one may write to",
       [](const std::string& p) { ASSERT_EQ(chmod(fs::path(p).parent_path().c_str(), 0555), 0); },
       "C:\\BBS\\CHAT.DAT", pc::kAccessDenied, pc::FileAccess::kReadWrite,
       "; the directory @Bbs: no one may create files in it (mode 0555" + mine + ")" + me},
      {"a directory on the way no one may enter",
       [](const std::string& p) {
         fs::create_directory(p);
         std::ofstream(p + "/x.dat") << "....";
         ASSERT_EQ(chmod(p.c_str(), 0), 0);
       },
       "C:\\BBS\\CHAT.DAT\\X.DAT", pc::kAccessDenied, pc::FileAccess::kRead,
       "; the directory @Bbs/chat.dat: no one may enter it (mode 0000" + mine + ")" + me},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;
    fs::create_directories(At("Bbs"));
    c.make(At("Bbs/chat.dat"));
    std::string expected = pc::DosErrorText(c.dosError) + c.text;
    if (const std::size_t at = expected.find('@'); at != std::string::npos)
      expected.replace(at, 1, dir.str() + "/");
    EXPECT_EQ(pc::FileErrorText(c.dosPath, c.dosError, c.access), expected);
    fs::permissions(At("Bbs"), fs::perms::owner_all, fs::perm_options::add);
    if (fs::is_directory(At("Bbs/chat.dat")))
      fs::permissions(At("Bbs/chat.dat"), fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(At("Bbs"));
  }
}

TEST_F(RecordFileTest, ADescriptorClosedBehindTheFileIsAFileGoneError) {
  dir.Write("Bbs/chat.dat", "aaaabbbb");
  pc::RecordFile file;
  ASSERT_EQ(pc::OpenRecordFile(file, "C:\\BBS\\CHAT.DAT", kSize), pc::kDosOk);
  close(file.fd);
  if (file.directFd >= 0) close(file.directFd);
  char record[kSize] = {};
  EXPECT_TRUE(pc::IsFileGoneError(pc::ReadRecord(file, 1, record)));
  EXPECT_TRUE(pc::IsFileGoneError(pc::WriteRecord(file, 1, "cccc")));
  file.fd = -1;
}

struct LineCase {
  const char* name;
  std::string contents;
  std::vector<std::string> lines;  // what ReadLine gives, one call each
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class TextLineRuleTest : public ::testing::TestWithParam<LineCase> {
 protected:
  support::VirtualPc vpc;  // the machine whose file service runs the calls
  support::TempDir dir;
};

TEST_P(TextLineRuleTest, ReadLineFollowsTheLineRule) {
  const LineCase& c = GetParam();
  dir.Write("t.txt", c.contents);
  pc::TextFile file;
  ASSERT_EQ(file.Reset(dir.str() + "/T.TXT"), pc::kDosOk);
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    EXPECT_EQ(file.ReadLine(), c.lines[i]) << "line " << i + 1;
  }
  EXPECT_TRUE(file.Eof());
  EXPECT_EQ(file.ReadLine(), "") << "a missing line reads empty";
  EXPECT_EQ(file.Close(), pc::kDosOk);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TextLineRuleTest,
    ::testing::Values(
        LineCase{"CarriageReturn", "one\rtwo\r", {"one", "two"}},
        LineCase{"CarriageReturnLineFeed", "one\r\ntwo\r\n", {"one", "two"}},
        LineCase{"LastLineWithoutEnd", "one\r\ntwo", {"one", "two"}},
        LineCase{"LineFeedAlone", "one\ntwo\n", {"one", "two"}},
        LineCase{"MixedLineEnds", "one\ntwo\rthree\r\nfour", {"one", "two", "three", "four"}},
        LineCase{"LineFeedThenCarriageReturnIsTwoEnds", "one\n\rtwo", {"one", "", "two"}},
        LineCase{"OnlyOneLineFeedIsSkipped", "one\r\n\ntwo", {"one", "", "two"}},
        LineCase{"EmptyLines", "\r\n\r\nthree", {"", "", "three"}},
        LineCase{"CtrlZEndsTheFile", std::string("one\r\ntw\x1Ao\r\nthree", 15), {"one", "tw"}},
        LineCase{"CtrlZAtTheStart", std::string("\x1Aone", 4), {}}, LineCase{"EmptyFile", "", {}},
        LineCase{"ByteOrderMarkIsSkipped",
                 "\xEF\xBB\xBF"
                 "2\r\n3\r\n",
                 {"2", "3"}},
        LineCase{"ByteOrderMarkAloneIsAnEmptyFile", "\xEF\xBB\xBF", {}},
        LineCase{"OnlyTheLeadingByteOrderMarkIsSkipped",
                 "a\r\n\xEF\xBB\xBF"
                 "b",
                 {"a",
                  "\xEF\xBB\xBF"
                  "b"}},
        LineCase{"APartialMarkStays",
                 "\xEF\xBB"
                 "x",
                 {"\xEF\xBB"
                  "x"}},
        LineCase{"Cp437BytesStayAsTheyAre",
                 "Gr\x81\xE1"
                 "e\r\n",
                 {"Gr\x81\xE1"
                  "e"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(TextFileTest, ReadStringStopsBeforeTheLineEndAndReadCharTakesIt) {
  support::VirtualPc vpc;  // the machine whose file service runs the calls
  support::TempDir dir;
  // A node file: a name field cut short by a line end, then the code, as the BBS writes them.
  dir.Write("whoson.1", std::string("JOHN\0\r\n\x04"
                                    "ab",
                                    10));
  pc::TextFile file;
  ASSERT_EQ(file.Reset(dir.str() + "/WHOSON.1"), pc::kDosOk);
  EXPECT_EQ(file.ReadString(31), std::string("JOHN\0", 5));
  EXPECT_EQ(file.ReadString(31), "") << "stays before the CR";
  EXPECT_EQ(file.ReadChar(), '\r');
  EXPECT_EQ(file.ReadChar(), '\n');
  EXPECT_EQ(file.ReadChar(), '\x04');
  EXPECT_EQ(file.ReadString(1), "a");
  EXPECT_EQ(file.ReadString(5), "b");
  EXPECT_TRUE(file.Eof());
  EXPECT_EQ(file.ReadChar(), '\x1A') << "the end reads as Ctrl-Z";
}

// The read that comes back short once the file's size is read ends the file; every size reads
// whole, across the reads' chunks.
TEST(TextFileTest, AFileReadsWholeWhateverItsSize) {
  support::VirtualPc vpc;  // the machine whose file service runs the calls
  support::TempDir dir;
  for (const std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 10000u}) {
    SCOPED_TRACE(size);
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>('a' + i % 26);
    dir.Write("big.txt", bytes);
    pc::TextFile file;
    ASSERT_EQ(file.Reset(dir.str() + "/big.txt"), pc::kDosOk);
    EXPECT_EQ(file.ReadString(20000), bytes);
    EXPECT_TRUE(file.Eof());
  }
}

TEST(TextFileTest, ClosedAndMissingFilesGiveErrors) {
  support::VirtualPc vpc;  // the machine whose file service runs the calls
  support::TempDir dir;
  pc::TextFile file;
  EXPECT_EQ(file.Close(), pc::kFileNotOpen);
  EXPECT_TRUE(file.Eof());
  EXPECT_EQ(file.Reset(dir.str() + "/missing.txt"), pc::kFileNotFound);
  EXPECT_EQ(file.Reset(dir.str() + "/nodir/in.txt"), pc::kPathNotFound);
  EXPECT_FALSE(file.IsOpen());
}

class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name :
         {"WhoSon.1", "WHOSON.3", "whoson.7", "whoson", "whosonx.1", "other.txt", ".hidden"}) {
      dir.Write(std::string("MWork/") + name, "1234567");
    }
    fs::create_directory(dir.path() / "MWork" / "whoson.dir");
  }
  std::set<std::string> Find(const std::string& pattern, std::uint8_t attributes, int& error) {
    std::set<std::string> names;
    pc::SearchRec rec;
    error = pc::FindFirst(dir.str() + pattern, attributes, rec);
    int result = error;
    while (result == pc::kDosOk) {
      EXPECT_TRUE(names.insert(rec.name).second) << "found twice: " << rec.name;
      if (rec.name == "whoson.dir") {
        EXPECT_EQ(rec.attributes & pc::kDirectory, pc::kDirectory);
      } else {
        EXPECT_EQ(rec.attributes & pc::kDirectory, 0);
        EXPECT_EQ(rec.size, 7u) << rec.name;
      }
      result = pc::FindNext(rec);
    }
    if (error == pc::kDosOk) {
      EXPECT_EQ(result, pc::kNoMoreFiles);
    }
    return names;
  }
  support::VirtualPc vpc;  // the machine whose file service runs the calls
  support::TempDir dir;
};

TEST_F(FindTest, WildcardsMatchWithoutRegardToCaseAndGiveNamesAsOnDisk) {
  using Names = std::set<std::string>;
  struct Case {
    std::string pattern;
    std::uint8_t attributes;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"\\mwork\\whoson.*", pc::kArchive, {"WhoSon.1", "WHOSON.3", "whoson.7", "whoson"}},
      {"\\MWORK\\WHOSON.*",
       pc::kAnyFile,
       {"WhoSon.1", "WHOSON.3", "whoson.7", "whoson", "whoson.dir"}},
      {"/MWork/whoson.?", 0, {"WhoSon.1", "WHOSON.3", "whoson.7", "whoson"}},
      {"/MWork/W*.1", 0, {"WhoSon.1", "whosonx.1"}},
      {"/MWork/whoson", 0, {"whoson"}},
      {"/MWork/*", 0, {"whoson"}},
      {"/MWork/*.*", 0, {"WhoSon.1", "WHOSON.3", "whoson.7", "whoson", "whosonx.1", "other.txt"}},
      {"/MWork/*.*",
       pc::kHidden,
       {"WhoSon.1", "WHOSON.3", "whoson.7", "whoson", "whosonx.1", "other.txt", ".hidden"}},
  };
  for (const Case& c : cases) {
    int error = -1;
    EXPECT_EQ(Find(c.pattern, c.attributes, error), c.expected) << c.pattern;
    EXPECT_EQ(error, pc::kDosOk) << c.pattern;
  }
}

TEST_F(FindTest, NoMatchAndMissingDirectoryAreReported) {
  int error = -1;
  EXPECT_TRUE(Find("\\MWORK\\PAGE.*", pc::kAnyFile, error).empty());
  EXPECT_EQ(error, pc::kNoMoreFiles);
  EXPECT_TRUE(Find("\\NOWORK\\WHOSON.*", pc::kAnyFile, error).empty());
  EXPECT_EQ(error, pc::kPathNotFound);
}

// The match itself, on names made for it: ? takes one character or none once the name is used
// up, * any run; long patterns cross the 64-position words of the matcher.
TEST(WildcardTest, PatternsMatchAsOnDos) {
  support::VirtualPc vpc;  // the machine whose file service runs the calls
  support::TempDir dir;
  const std::string manyA(200, 'a');
  const std::string xy = std::string(70, 'x') + "y";
  const std::string x130(130, 'x');
  for (const std::string& name :
       {std::string("AB"), std::string("aXb"), std::string("abb"), std::string("a"),
        std::string("readme.txt"), std::string("ab.c.txt"), manyA, xy, x130}) {
    dir.Write(name, "");
  }
  using Names = std::set<std::string>;
  const Names shortNames = {"AB", "aXb", "abb", "a"};
  struct Case {
    std::string pattern;
    Names expected;
  };
  const std::vector<Case> cases = {
      {"a?b", {"aXb", "abb"}},
      {"ab?", {"AB", "abb"}},
      {"a*", {"AB", "aXb", "abb", "a", manyA}},
      {"a**b", {"AB", "aXb", "abb"}},
      {"*?*b", {"AB", "aXb", "abb"}},
      {"?", {"a"}},
      {"???", shortNames},
      {"*.txt", {"readme.txt", "ab.c.txt"}},
      {"ab.c.*", {"ab.c.txt"}},
      {"README.T?T", {"readme.txt"}},
      {"*.", {"AB", "aXb", "abb", "a", manyA, xy, x130}},
      {std::string(69, 'x') + "?y", {xy}},
      {std::string(63, 'x') + "*y", {xy}},
      {"*" + std::string(65, 'x') + "*y", {xy}},
      {std::string(64, 'x') + "*" + std::string(60, 'x'), {x130}},
      {std::string(130, '?'), {"AB", "aXb", "abb", "a", xy, x130}},
      // Patterns that make a backtracking match take forever on a long name.
      {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", {}},
      {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*", {manyA}},
      {"*?*?*?*?*?*?*?*?*?*?*?*?*?*?b", {}},
  };
  for (const Case& c : cases) {
    Names found;
    pc::SearchRec rec;
    int rc = pc::FindFirst(dir.str() + "/" + c.pattern, 0, rec);
    const int first = rc;
    while (rc == pc::kDosOk) {
      found.insert(rec.name);
      rc = pc::FindNext(rec);
    }
    EXPECT_EQ(rc, pc::kNoMoreFiles) << c.pattern;
    EXPECT_EQ(first, c.expected.empty() ? pc::kNoMoreFiles : pc::kDosOk) << c.pattern;
    EXPECT_EQ(found, c.expected) << c.pattern;
  }
}

TEST_F(FindTest, DriveRelativePatternSearchesTheDriveDirectory) {
  setenv("VOSTREL_DRIVE_C", (dir.path() / "MWork").c_str(), 1);
  pc::SearchRec rec;
  EXPECT_EQ(pc::FindFirst("C:OTHER.*", 0, rec), pc::kDosOk);
  EXPECT_EQ(rec.name, "other.txt");
  unsetenv("VOSTREL_DRIVE_C");
}

}  // namespace
