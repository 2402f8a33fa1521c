// The network bed's own links (support/net_bed.h): the delay a slow link lays on each frame,
// between machine 1 or 2 and machine 0 and across both links, and changed while the bed stands;
// the share of packets a lossy machine drops, either way. Datagrams go between sockets made in
// the machines' namespaces, so nothing but the bed's own network is used.

#include "support/net_bed.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

namespace {

using support::NetBed;
using Clock = std::chrono::steady_clock;

// A socket in a machine of the bed, bound to the machine's address (any port), closed with it.
class BedSocket {
 public:
  BedSocket(const NetBed& bed, int machine) : fd_(bed.OpenSocket(machine, SOCK_DGRAM)) {
    sockaddr_in address = Address(NetBed::Address(machine), 0);
    const int buffer = 1 << 20;  // room for every datagram of a burst
    if (fd_ >= 0 && (setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer) != 0 ||
                     bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)) {
      close(fd_);
      fd_ = -1;
    }
    socklen_t size = sizeof address;
    if (fd_ >= 0) getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    self_ = address;
  }
  ~BedSocket() {
    if (fd_ >= 0) close(fd_);
  }
  BedSocket(const BedSocket&) = delete;
  BedSocket& operator=(const BedSocket&) = delete;

  bool Open() const { return fd_ >= 0; }
  bool SendTo(const BedSocket& to, char byte) const {
    return sendto(fd_, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&to.self_),
                  sizeof to.self_) == 1;
  }
  // Waits up to waitMs for a datagram; its first byte, or -1 when none came. An echo goes back
  // to the sender.
  int Receive(int waitMs, bool echo = false) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, waitMs) <= 0) return -1;
    char byte = 0;
    sockaddr_in from{};
    socklen_t size = sizeof from;
    if (recvfrom(fd_, &byte, 1, 0, reinterpret_cast<sockaddr*>(&from), &size) != 1) return -1;
    if (echo) sendto(fd_, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&from), size);
    return static_cast<unsigned char>(byte);
  }

 private:
  static sockaddr_in Address(const std::string& ip, int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
    return a;
  }
  int fd_;
  sockaddr_in self_{};
};

// The shortest of a few round trips from one socket to another that echoes, in ms; negative
// when a probe got no answer within two seconds.
double ShortestRoundTrip(const BedSocket& from, const BedSocket& to) {
  double shortest = 1e9;
  for (int probe = 0; probe < 5; ++probe) {
    const char tag = static_cast<char>('a' + probe);
    const auto start = Clock::now();
    if (!from.SendTo(to, tag) || to.Receive(2000, /*echo=*/true) != tag ||
        from.Receive(2000) != tag) {
      return -1;
    }
    shortest =
        std::min(shortest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return shortest;
}

// A round trip crosses each link's delay twice. The ceiling, half a link's delay or so above
// the floor, tells a delay laid on twice or one that stays after it was lifted; a probe on an
// idle bed comes back within a few ms of the floor.
constexpr double kSlackMs = 40;

TEST(NetBedTest, SlowLinksHoldEachFrameBackByTheirDelay) {
  NetBed bed(support::kDefaultMount, support::LinkShape{.oneWayDelayMs = 60});
  ASSERT_TRUE(bed.error().empty()) << bed.error();
  struct Case {
    const char* what;
    int from, to;
    int delay1, delay2;  // of machine 1's and machine 2's links
    double floorMs;
  };
  const Case cases[] = {
      {"machine 1 to 0 as built", 1, 0, 60, -1, 120},
      {"machine 2 to 0 as built", 2, 0, -1, 60, 120},
      {"machine 1 to 0, a longer delay set", 1, 0, 150, 0, 300},
      {"machine 1 to 2, across both links", 1, 2, 30, 50, 160},
      {"machine 1 to 0, the delay lifted", 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [machine, delay] : {std::pair{1, c.delay1}, std::pair{2, c.delay2}}) {
      if (delay >= 0) {
        ASSERT_TRUE(bed.SetDelay(machine, delay)) << bed.error();
      }
    }
    const BedSocket from(bed, c.from), to(bed, c.to);
    ASSERT_TRUE(from.Open() && to.Open());
    const double ms = ShortestRoundTrip(from, to);
    std::printf("[ bed ] %s: round trip %.1f ms\n", c.what, ms);
    ASSERT_GE(ms, 0) << "a probe got no answer";
    EXPECT_GE(ms, c.floorMs - 1);  // wirefilter counts in whole ms
    EXPECT_LT(ms, c.floorMs + kSlackMs);
  }
  EXPECT_FALSE(bed.SetDelay(0, 10)) << "machine 0 has no link of its own to delay";
}

TEST(NetBedTest, ABridgeHasNoDelayToSet) {
  NetBed bed;
  ASSERT_TRUE(bed.error().empty()) << bed.error();
  EXPECT_FALSE(bed.SetDelay(1, 10));
  EXPECT_NE(bed.error().find("slow links"), std::string::npos) << bed.error();
}

// Datagrams from one socket to another, one at a time, each given a moment to arrive before the
// next goes, the receiver read as they come (so that neither a socket buffer nor the user-space
// switches of a slow link drop any on a busy host); how many arrived.
int Delivered(const BedSocket& from, const BedSocket& to, int count) {
  int arrived = 0;
  for (int i = 0; i < count; ++i) {
    from.SendTo(to, 'x');
    if (to.Receive(2) >= 0) ++arrived;
    while (to.Receive(0) >= 0) ++arrived;
  }
  while (to.Receive(500) >= 0) ++arrived;  // the last ones, until the link is quiet
  return arrived;
}

TEST(NetBedTest, ALossyMachineDropsAboutTheAskedShareEitherWay) {
  struct Case {
    const char* what;
    bool slowLinks;
    int percent;
    bool intoMachine;  // sent from machine 0 to the lossy machine 1, else from machine 1
  };
  const Case cases[] = {
      {"bridge, out of the machine", false, 30, false},
      {"bridge, into the machine", false, 30, true},
      {"slow link, out of the machine", true, 20, false},
      {"slow link, no loss", true, 0, true},
  };
  constexpr int kCount = 1000;
  // Four standard deviations of the count at 30 %: a sound bed fails this about once in ten
  // thousand runs.
  constexpr int kTolerance = 60;
  std::unique_ptr<NetBed> bridge, slow;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<NetBed>& bed = c.slowLinks ? slow : bridge;
    if (!bed) {
      bed = c.slowLinks ? std::make_unique<NetBed>(support::kDefaultMount, support::LinkShape{})
                        : std::make_unique<NetBed>();
      ASSERT_TRUE(bed->error().empty()) << bed->error();
    }
    ASSERT_TRUE(bed->SetLoss(1, c.percent)) << bed->error();
    const BedSocket lossy(*bed, 1), other(*bed, 0);
    ASSERT_TRUE(lossy.Open() && other.Open());
    const int arrived =
        c.intoMachine ? Delivered(other, lossy, kCount) : Delivered(lossy, other, kCount);
    std::printf("[ bed ] %s at %d %%: %d of %d arrived\n", c.what, c.percent, arrived, kCount);
    const int expected = kCount * (100 - c.percent) / 100;
    EXPECT_GE(arrived, expected - (c.percent > 0 ? kTolerance : 0));
    EXPECT_LE(arrived, expected + (c.percent > 0 ? kTolerance : 0));
  }
}

}  // namespace
