#pragma once
// What the parts of the cross-machine bench share: the nodes on the network bed and their
// screens, the figures they print, and the three nodes started on machine 1's link shaped so.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/cp437.h"
#include "support/child_process.h"
#include "support/console_pty.h"
#include "support/net_bed.h"
#include "support/screen_reader.h"

namespace cross_machine {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

// A key not seen by then counts as missed.
inline constexpr auto kSampleBound = std::chrono::seconds(3);

using Pty = support::ConsolePty;

// A node in local mode on a machine of the bed, its console on a pseudo-terminal. Read()
// keeps all the node wrote, for the bells and error texts counted afterwards, and the screen
// it makes (it writes UTF-8, as to a host terminal), where words are looked for.
struct Node {
  Pty console;
  support::ChildProcess process;
  mutable std::string written;
  mutable support::ScreenReader screen;
  mutable pc::Utf8ToCp437Decoder decoder;
  std::string Read() const {
    std::string more = console.Drain();
    written += more;
    std::string cp437;
    for (char c : more) {
      const int decoded = decoder.Feed(static_cast<std::uint8_t>(c));
      if (decoded >= 0) cp437 += static_cast<char>(decoded);
    }
    screen.Feed(cp437);
    return more;
  }
  // Some window line of the screen shows line, and the one below it next.
  bool ShowsLines(std::string_view line, std::string_view next) const {
    for (int row = 1; row < screen.Rows(); ++row) {
      if (screen.Row(row).find(line) != std::string::npos &&
          screen.Row(row + 1).find(next) != std::string::npos) {
        return true;
      }
    }
    return false;
  }
  bool Shows(std::string_view text) const { return ShowsRow({text}); }
  // Some row holds all of texts.
  bool ShowsRow(std::initializer_list<std::string_view> texts) const {
    for (int row = 1; row <= screen.Rows(); ++row) {
      const std::string text = screen.Row(row);
      if (std::all_of(texts.begin(), texts.end(),
                      [&](std::string_view t) { return text.find(t) != std::string::npos; })) {
        return true;
      }
    }
    return false;
  }
  Node(const support::NetBed& bed, const std::string& binary, int machine,
       const support::NodeSetup& setup)
      : process(
            {.argv = {"ip", "netns", "exec", bed.Namespace(machine), binary,
                      bed.AddNode(machine, setup)},
             .environment = {{"VOSTREL_CONSOLE", console.slave}, {"VOSTREL_SPEAKER", "none"}}}) {}
  ~Node() {
    process.Stop(std::chrono::seconds(3), [this] { Read(); });
  }
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
};

struct Figures {
  Clock::duration bound = kSampleBound;  // a sample not taken by then counts as missed
  std::vector<double> ms;
  int missed = 0;
  void Add(double v) {
    if (v < 0) {
      ++missed;
    } else {
      ms.push_back(v);
    }
  }
  void Print(const char* what) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    if (ms.empty()) {
      std::printf("  %-44s none within %lld ms (%d missed)\n", what,
                  static_cast<long long>(std::chrono::duration_cast<milliseconds>(bound).count()),
                  missed);
      return;
    }
    std::printf("  %-44s median %5.0f ms, mean %5.0f, max %5.0f; %d of %zu missed\n", what,
                ms[ms.size() / 2], sum / static_cast<double>(ms.size()), ms.back(), missed,
                ms.size() + static_cast<std::size_t>(missed));
  }
};

// Node 3, the one on machine 1.
inline support::NodeSetup FarNode() {
  return {.node = 3, .callerName = "FAR NODE", .nodeCount = 3};
}
// Node 1, on machine 0.
inline support::NodeSetup LeftNode() {
  return {.node = 1, .callerName = "LEFT NODE", .nodeCount = 3};
}

// Nodes 1 and 2 on machine 0 and node 3 on machine 1, on a chat directory emptied first.
struct ThreeNodes {
  ThreeNodes(const support::NetBed& bed, const std::string& binary)
      : emptied(bed),
        node1(bed, binary, 0, LeftNode()),
        node2(bed, binary, 0, {.node = 2, .callerName = "RIGHT NODE", .nodeCount = 3}),
        node3(bed, binary, 1, FarNode()) {}
  struct EmptyChat {
    explicit EmptyChat(const support::NetBed& bed) {
      fs::remove_all(bed.Root(0) + "/chat");
      fs::create_directories(bed.Root(0) + "/chat");
    }
  } emptied;
  Node node1, node2, node3;
};

// The bells a node rang and the error texts it wrote (the door's "Cannot ...", "Error ..." and
// "ERROR: ..."), with the first of them, to its line's end.
struct ScreenFaults {
  std::size_t bells = 0;
  std::size_t errors = 0;
  std::string first;
  explicit ScreenFaults(const std::string& written);
};

// Sets machine 1's link to shape.
bool SetLink(support::NetBed& bed, const support::LinkShape& shape);

// Starts the three nodes on machine 1's link shaped so; when they do not start there, starts
// them on a link without delay and loss and shapes it once they run. Null when neither worked.
std::unique_ptr<ThreeNodes> StartOn(support::NetBed& bed, const std::string& binary,
                                    const support::LinkShape& shape);

// Words typed on node 3 as a caller types them, counted on node 1's screen.
void PrintWordsBack(const ThreeNodes& n, int oneWayDelayMs);

// The bed of slow links the delays and the leaves run on, with the mount the README advises.
std::unique_ptr<support::NetBed> SlowLinks();

// Leaves on the slow links shaped so: node 3 on machine 1 leaves, its writes crossing the link,
// while nodes 1 and 2 read on machine 0; then node 1 on machine 0 leaves while node 3 reads across
// the link.
void RunLeaves(const std::string& binary, const std::vector<support::LinkShape>& shapes);

// At each one-way delay: a node on machine 1 pages node 3 rounds times after each pause. The
// status file is written on machine 0 and the earlier page file removed a second before each
// page, so that the share's caches of them have expired, as they have for a caller who pages now
// and then.
void RunPages(const std::string& binary, int rounds, const std::vector<int>& delays);

}  // namespace cross_machine
