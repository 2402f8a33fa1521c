// The watch on an open record file: on a local disk a change that another process makes ends
// the machine's sleep as soon as it has landed; a sleep without one runs to its deadline; a file
// the path names after a replacement is followed once it is watched again; a file on a share is
// not watched.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>

#include "pc/classic/dos.h"
#include "pc/machine.h"
#include "support/child_process.h"
#include "support/sshfs_share.h"
#include "support/virtual_pc.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kSize = 4;
// Far beyond any wake-up: a sleep that lasts this long was not woken.
constexpr std::uint64_t kNeverMs = 10000;

// A change made by a process of its own, a little after it starts, so that the sleep has begun.
void ChangeFromAnotherProcess(const std::function<void()>& change) {
  support::ChildProcess child([&change] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    change();
    return 0;
  });
  ASSERT_TRUE(child.WaitForExit(std::chrono::seconds(10)));
}

void WriteAt(const std::string& path, off_t offset) {
  const int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(pwrite(fd, "abcd", kSize, offset), kSize);
  fsync(fd);
  close(fd);
}

class FileWatchTest : public ::testing::Test {
 protected:
  FileWatchTest() { dir.Write("CHAT.DAT", std::string(4 * kSize, '\0')); }
  ~FileWatchTest() override {
    if (file.IsOpen()) pc::CloseRecordFile(file);
    pc::SetCurrentMachine(previous_);
  }
  std::string Path() const { return (dir.path() / "CHAT.DAT").string(); }
  // The file the path names opened and watched, with no change noted yet.
  void OpenAndWatch() {
    if (file.IsOpen()) pc::CloseRecordFile(file);
    ASSERT_EQ(pc::OpenRecordFile(file, Path(), kSize), pc::kDosOk);
    ASSERT_TRUE(pc::WatchRecordFile(file));
    ASSERT_TRUE(pc::RecordFileWatched());
    pc::TakeRecordFileChange();
  }
  // Sleeps up to ms on the machine's clock, woken by a change the watch saw; the ms slept.
  std::uint64_t SleepForChange(std::uint64_t ms) {
    const std::uint64_t startUs = machine.clock.NowUs();
    EXPECT_TRUE(machine.SleepUntil(startUs + ms * 1000, [] { return pc::RecordFileChanged(); }));
    return (machine.clock.NowUs() - startUs) / 1000;
  }

  support::TempDir dir;
  pc::Machine machine{/*fakeClock=*/false};
  pc::Machine* previous_ = pc::SetCurrentMachine(&machine);
  pc::RecordFile file;
};

TEST_F(FileWatchTest, AChangeByAnotherProcessEndsTheSleepOnceItHasLanded) {
  struct Case {
    const char* name;
    void (*change)(const std::string& path);
  };
  const Case cases[] = {
      {"a record written", [](const std::string& path) { WriteAt(path, 2 * kSize); }},
      {"the file cut short", [](const std::string& path) { truncate(path.c_str(), kSize); }},
      {"the name deleted", [](const std::string& path) { unlink(path.c_str()); }},
      {"another file renamed over it",
       [](const std::string& path) {
         const std::string other = path + ".new";
         const int fd = open(other.c_str(), O_CREAT | O_WRONLY, 0644);
         close(fd);
         std::rename(other.c_str(), path.c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dir.Write("CHAT.DAT", std::string(4 * kSize, '\0'));
    OpenAndWatch();
    const std::string path = Path();
    std::thread changer([&] { ChangeFromAnotherProcess([&] { c.change(path); }); });
    const std::uint64_t sleptMs = SleepForChange(kNeverMs);
    changer.join();
    EXPECT_TRUE(pc::RecordFileChanged());
    EXPECT_LT(sleptMs, kNeverMs / 2);
  }
}

// Reads and looks at the file (every node's exchange and checks) are no changes: they would
// wake every other node at every exchange.
TEST_F(FileWatchTest, WithoutAChangeTheSleepRunsToItsDeadline) {
  OpenAndWatch();
  const std::string path = Path();
  std::thread reader([&] {
    ChangeFromAnotherProcess([&] {
      const int fd = open(path.c_str(), O_RDONLY);
      char bytes[kSize];
      EXPECT_EQ(pread(fd, bytes, kSize, 0), kSize);
      struct stat st {};
      fstat(fd, &st);
      stat(path.c_str(), &st);
      close(fd);
    });
  });
  EXPECT_GE(SleepForChange(400), 400u);
  reader.join();
  EXPECT_FALSE(pc::RecordFileChanged());
}

// The chat opens the path again when its file was replaced, and watches what it opened: the new
// file's changes wake it, the old one's no longer do.
TEST_F(FileWatchTest, TheFileThePathNamesAfterAReplacementIsFollowedOnceWatchedAgain) {
  OpenAndWatch();
  const pc::RecordFile old{.fd = dup(file.fd), .recordSize = kSize};
  dir.Write("CHAT.NEW", std::string(4 * kSize, '\0'));
  fs::rename(dir.path() / "CHAT.NEW", Path());
  EXPECT_LT(SleepForChange(kNeverMs), kNeverMs / 2);
  OpenAndWatch();

  EXPECT_EQ(pwrite(old.fd, "abcd", kSize, 0), kSize);
  EXPECT_GE(SleepForChange(300), 300u);
  EXPECT_FALSE(pc::RecordFileChanged()) << "a write to the file the path no longer names";
  close(old.fd);

  const std::string path = Path();
  std::thread writer([&] { ChangeFromAnotherProcess([&] { WriteAt(path, kSize); }); });
  EXPECT_LT(SleepForChange(kNeverMs), kNeverMs / 2);
  writer.join();
}

TEST_F(FileWatchTest, AFileOnAShareIsNotWatched) {
  OpenAndWatch();
  pc::RecordFile onShare = file;
  onShare.onShare = true;
  EXPECT_FALSE(pc::WatchRecordFile(onShare));
  EXPECT_FALSE(pc::RecordFileWatched());
  EXPECT_EQ(pwrite(file.fd, "abcd", kSize, 0), kSize);
  EXPECT_GE(SleepForChange(300), 300u);
  EXPECT_FALSE(pc::RecordFileChanged());
}

// A fake clock has no wait on descriptors: the watch is looked at every few milliseconds of its
// time. The own writes are changes as well.
TEST_F(FileWatchTest, OnAFakeClockAChangeIsSeenWithinAFewMilliseconds) {
  support::VirtualPc vpc;
  ASSERT_EQ(pc::OpenRecordFile(file, Path(), kSize), pc::kDosOk);
  ASSERT_TRUE(pc::WatchRecordFile(file));
  pc::TakeRecordFileChange();
  ASSERT_EQ(pc::WriteRecord(file, 1, "abcd"), pc::kDosOk);
  const std::uint64_t startUs = vpc.machine.clock.NowUs();
  EXPECT_TRUE(vpc.machine.SleepUntil(startUs + 1000000, [] { return pc::RecordFileChanged(); }));
  EXPECT_LE(vpc.machine.clock.NowUs() - startUs, 5000u);
  pc::CloseRecordFile(file);
}

// A node on another machine writes through the share; the share's server writes it on this
// machine's disk, where it is a local write like any other.
TEST_F(FileWatchTest, AWriteThatTheSharesServerLandsWakesTheLocalWatch) {
  fs::create_directories(dir.path() / "served");
  dir.Write("served/CHAT.DAT", std::string(4 * kSize, '\0'));
  const support::SshfsShare share((dir.path() / "served").string(), (dir.path() / "mnt").string());
  if (!share.Available()) GTEST_SKIP() << share.Reason();
  ASSERT_EQ(pc::OpenRecordFile(file, (dir.path() / "served" / "CHAT.DAT").string(), kSize),
            pc::kDosOk);
  ASSERT_TRUE(pc::WatchRecordFile(file));
  pc::TakeRecordFileChange();
  const std::string remote = (dir.path() / "mnt" / "CHAT.DAT").string();
  std::thread writer([&] { ChangeFromAnotherProcess([&] { WriteAt(remote, kSize); }); });
  EXPECT_LT(SleepForChange(kNeverMs), kNeverMs / 2);
  writer.join();
  EXPECT_TRUE(pc::RecordFileChanged());
  pc::CloseRecordFile(file);
}

}  // namespace
