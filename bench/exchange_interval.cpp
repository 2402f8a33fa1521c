// A node's exchange interval while its own participant types: a local node at speed 1 (an
// exchange every 200 ms) whose console is a pseudo-terminal held here, typed into at 0, 10, 30
// and 100 keys per second (words, a finished line every 30 keys). The other window's record is
// written here, as another node would write it: its line changes as soon as the node's console
// has shown it, so each change shown is one exchange, and the time between two is its interval.
//
// Usage: bench_exchange_interval PATH-TO-VOSTREL [seconds per rate]

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat/records.h"
#include "support/bbs_fixture.h"
#include "support/child_process.h"
#include "support/console_pty.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kStopBound = std::chrono::seconds(10);

// The other node's record with its line made of one letter the typing never uses.
void WriteOtherRecord(const std::string& chatDat, char letter) {
  chat::NodeRecord record;
  record.active = 1;
  record.name = "BENCH OTHER";
  record.channel = 1;
  record.slot1 = std::string(12, letter);
  record.slot2 = "";
  record.liveSlot = 1;
  const int fd = open(chatDat.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (pwrite(fd, &record, sizeof record, 2 * static_cast<off_t>(sizeof record)) !=
      static_cast<ssize_t>(sizeof record)) {
    std::fprintf(stderr, "the other record could not be written\n");
  }
  close(fd);
}

void Measure(const std::string& binary, int keysPerSecond, int seconds) {
  const support::BbsFixture bbs;
  const std::string config = bbs.AddNode({.node = 1, .callerName = "TYPING NODE", .speed = 1});
  support::ConsolePty console;
  support::ChildProcess node(support::ChildSetup{
      .argv = {binary, config},
      .environment = {{"VOSTREL_CONSOLE", console.slave}, {"VOSTREL_SPEAKER", "none"}}});
  const std::string chatDat = bbs.ChatDat();
  for (int i = 0; i < 20 && !std::filesystem::exists(chatDat); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // past the start-up
  console.Drain();

  const char letters[2] = {'Q', 'Z'};
  int shown = 0;
  WriteOtherRecord(chatDat, letters[0]);
  std::string output;
  std::vector<double> intervals;
  Clock::time_point lastShown{};
  const auto start = Clock::now();
  const auto end = start + std::chrono::seconds(seconds);
  auto nextKey = start;
  int typed = 0;
  while (Clock::now() < end) {
    const auto now = Clock::now();
    if (keysPerSecond > 0 && now >= nextKey) {
      nextKey += std::chrono::microseconds(1000000 / keysPerSecond);
      ++typed;
      console.Type(typed % 30 == 0 ? '\r' : (typed % 6 == 0 ? ' ' : 'k'));
    }
    pollfd p{console.master, POLLIN, 0};
    poll(&p, 1, 1);
    output += console.Drain();
    const std::string token(4, letters[shown % 2]);
    if (output.find(token) == std::string::npos) continue;
    const auto seen = Clock::now();
    if (shown > 0) {
      intervals.push_back(std::chrono::duration<double, std::milli>(seen - lastShown).count());
    }
    lastShown = seen;
    output.clear();
    ++shown;
    WriteOtherRecord(chatDat, letters[shown % 2]);
  }
  node.Stop(kStopBound);
  if (intervals.empty()) {
    std::printf("%3d keys/s: no exchange seen\n", keysPerSecond);
    return;
  }
  std::sort(intervals.begin(), intervals.end());
  double sum = 0;
  for (const double v : intervals) sum += v;
  std::printf("%3d keys/s: %zu exchanges, interval median %.0f ms, mean %.0f ms, max %.0f ms\n",
              keysPerSecond, intervals.size() + 1, intervals[intervals.size() / 2],
              sum / static_cast<double>(intervals.size()), intervals.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PATH-TO-VOSTREL [seconds per rate]\n", argv[0]);
    return 2;
  }
  const std::string binary = argv[1];
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 6;
  std::printf("exchange interval at speed 1 (200 ms) while the node's own participant types:\n");
  for (const int rate : {0, 10, 30, 100}) Measure(binary, rate, seconds);
  return 0;
}
