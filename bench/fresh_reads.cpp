// What a fresh read costs: the exchange's read of the others' records of CHAT.DAT (records 1 to
// 5 of 194 bytes, in one call that the exchange looks at later), in processor time of the whole
// process (the file workers included) and in elapsed time per exchange, on a local disk:
//
// 1. plain pread on the file's descriptor, without the DOS file service;
// 2. StartReadRecords on a local disk (the page cache, at once on the caller's thread);
// 3. StartReadRecords as on a network share that takes O_DIRECT (an aligned direct read on the
//    reads' lane);
// 4. StartReadRecords as on a share that refuses O_DIRECT (cached pages dropped, then a plain
//    read).
// Here the read is waited for, in steps of 100 us; the exchange instead looks again later.
//
// Usage: bench_fresh_reads [DIRECTORY-ON-A-LOCAL-DISK] [exchanges]

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "pc/classic/dos.h"
#include "pc/machine.h"

namespace {

constexpr std::uint16_t kRecordSize = 194;
constexpr int kRecords = 6;
constexpr std::uint32_t kFirstRead = 1;  // the others' records: 1 to 5
constexpr std::uint32_t kReadCount = 5;

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

enum class Way { kPread, kPageCache, kDirect, kDropCache };

// Runs the exchanges one way; false when the way is not available on this file system.
bool Measure(const char* label, Way way, const std::string& path, int exchanges) {
  pc::RecordFile file;
  if (pc::OpenRecordFile(file, path, kRecordSize) != pc::kDosOk) return false;
  if (file.directFd >= 0) close(file.directFd);
  file.directFd = -1;
  file.onShare = way == Way::kDirect || way == Way::kDropCache;
  if (way == Way::kDirect) {
    file.directFd = open(path.c_str(), O_RDWR | O_DIRECT | O_CLOEXEC);
    if (file.directFd < 0) {
      std::printf("%-46s  no O_DIRECT on this file system\n", label);
      pc::CloseRecordFile(file);
      return false;
    }
  }
  char records[kRecordSize * kReadCount];
  int errors = 0;
  const auto exchange = [&] {
    if (way == Way::kPread) {
      if (pread(file.fd, records, sizeof records, off_t{kRecordSize} * kFirstRead) !=
          static_cast<ssize_t>(sizeof records)) {
        ++errors;
      }
      return;
    }
    const pc::FileCall read = pc::StartReadRecords(file, kFirstRead, kReadCount);
    std::optional<pc::FileCallResult> result;
    while (!(result = pc::CallResult(read))) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    if (result->rc != pc::kDosOk) ++errors;
  };
  for (int warm = 0; warm < 50; ++warm) exchange();
  const double cpuBefore = CpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  for (int n = 0; n < exchanges; ++n) exchange();
  const double cpu = CpuSeconds() - cpuBefore;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  std::printf("%-46s  processor %7.2f us  elapsed %7.2f us  per exchange%s\n", label,
              cpu / exchanges * 1e6, wall / exchanges * 1e6,
              errors != 0 ? "  (with read errors)" : "");
  pc::CloseRecordFile(file);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir =
      argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path();
  const int exchanges = argc > 2 ? std::atoi(argv[2]) : 5000;
  // The file calls run on a machine, as in the door: on its real clock.
  pc::Machine machine(/*fakeClock=*/false);
  pc::SetCurrentMachine(&machine);
  const std::string path = (dir / ("vostrel-bench-" + std::to_string(getpid()) + ".dat")).string();
  {
    std::ofstream out(path, std::ios::binary);
    const std::string records(static_cast<std::size_t>(kRecordSize) * kRecords, '\0');
    out << records;
  }
  std::printf("records %u to %u of %d bytes in one read, %d exchanges, file %s\n", kFirstRead,
              kFirstRead + kReadCount - 1, kRecordSize, exchanges, path.c_str());
  Measure("plain pread, no file service", Way::kPread, path, exchanges);
  Measure("StartReadRecords, local disk (page cache)", Way::kPageCache, path, exchanges);
  Measure("StartReadRecords, fresh: O_DIRECT", Way::kDirect, path, exchanges);
  Measure("StartReadRecords, fresh: dropped cache + plain read", Way::kDropCache, path, exchanges);
  std::filesystem::remove(path);
  return 0;
}
