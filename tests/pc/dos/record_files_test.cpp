#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pc/classic/dos.h"
#include "support/drive_c.h"
#include "support/virtual_pc.h"

namespace {

namespace fs = std::filesystem;
using RecordFileTest = support::RecordDriveCTest;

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

}  // namespace
