#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "support/drive_c.h"
#include "support/stalled_file.h"
#include "support/virtual_pc.h"

namespace {

namespace fs = std::filesystem;
using RecordFileTest = support::RecordDriveCTest;

std::size_t OpenDescriptorCount() {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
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

// Calls waited for that are given up while still queued behind a stuck one: a read is taken out
// and never runs once the share answers again; a write still lands.
TEST_F(RecordFileTest, ACallGivenUpWhileQueuedIsNotRunButAWriteSoGivenUpLands) {
  const support::StalledFile page(At("Bbs/MWork/page.3"));
  const support::StalledFile status(At("Bbs/MWork/whoson.2"));
  ASSERT_TRUE(page.Made() && status.Made());
  dir.Write("Bbs/chat.dat", "....1111");
  pc::RecordFile file;
  ASSERT_EQ(pc::OpenRecordFile(file, "C:\\BBS\\CHAT.DAT", kSize), pc::kDosOk);
  file.onShare = true;

  // The ordered lane is stuck in a page file nobody waits for.
  const pc::FileCall first = pc::StartWriteTextFile("C:\\BBS\\MWORK", {"page.3"}, "JOHN\r\n");
  pc::TextFile text;
  EXPECT_EQ(text.Reset("C:\\BBS\\MWORK\\WHOSON.2"), pc::kDriveNotReady);
  EXPECT_EQ(page.TakeWrite(std::chrono::seconds(10)), "JOHN\r\n");
  EXPECT_EQ(pc::FinishWrites(pc::kExitWriteBoundMs), 0u);
  ASSERT_TRUE(pc::CallResult(first).has_value());
  EXPECT_FALSE(status.ReaderCame()) << "the read given up ran after all";
  EXPECT_FALSE(text.IsOpen());

  const pc::FileCall second = pc::StartWriteTextFile("C:\\BBS\\MWORK", {"page.3"}, "MARY\r\n");
  EXPECT_EQ(pc::WriteRecord(file, 1, "aaaa"), pc::kDriveNotReady);
  EXPECT_EQ(dir.Read("Bbs/chat.dat"), "....1111");
  EXPECT_EQ(page.TakeWrite(std::chrono::seconds(10)), "MARY\r\n");
  EXPECT_EQ(pc::FinishWrites(pc::kExitWriteBoundMs), 0u);
  EXPECT_EQ(dir.Read("Bbs/chat.dat"), "....aaaa") << "the write given up was carried out";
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

}  // namespace
