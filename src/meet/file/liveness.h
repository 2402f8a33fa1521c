#pragma once
// Which nodes of the chat still run. Every node beats in CHATLIVE.DAT, a side file next to
// CHAT.DAT with one record per window: a counter that moves twice a second, with the node's
// process id and start time, its machine and the name its chat record carries. A node whose
// beat stopped (judged by the observer's own clock), or whose process is gone on the
// observer's machine (its id free, a zombie's, or another process's), is freed by the nodes
// still running. A chat record without a beat of this program is never freed. The same beat
// lets a node refuse a window that a running node holds, and tells the others the BBS's number
// of the node, which who's online shows.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "meet/file/chat_file.h"
#include "meet/node_record.h"
#include "pc/dos/files.h"
#include "pc/text.h"

namespace meet::file {

struct LivenessRecord {
  std::array<char, 4> magic{};   // kLivenessMagic in a record of a node that runs
  std::uint32_t beat = 0;        // moves with every heartbeat
  std::uint32_t pid = 0;         // the process on its machine
  std::uint32_t session = 0;     // drawn at random by every run
  pc::Text<30> name;             // the name in the node's record of CHAT.DAT
  pc::Text<48> machine;          // the writer's machine (pc::HostMachineName)
  std::uint64_t startTicks = 0;  // the process's start (pc::HostProcessStartTicks); 0: unknown
  std::uint32_t exchangeMs = 0;  // the node's exchange interval; 0: unknown
  std::uint32_t bbsNode = 0;     // the BBS's number of the node; 0: unknown (an earlier run)
};
static_assert(sizeof(LivenessRecord) == 112);
static_assert(offsetof(LivenessRecord, beat) == 4);
static_assert(offsetof(LivenessRecord, pid) == 8);
static_assert(offsetof(LivenessRecord, session) == 12);
static_assert(offsetof(LivenessRecord, name) == 16);
static_assert(offsetof(LivenessRecord, machine) == 47);
static_assert(offsetof(LivenessRecord, startTicks) == 96);
static_assert(offsetof(LivenessRecord, exchangeMs) == 104);
static_assert(offsetof(LivenessRecord, bbsNode) == 108);

inline constexpr std::string_view kLivenessFileName = "CHATLIVE.DAT";
inline constexpr std::array<char, 4> kLivenessMagic = {'V', 'L', 'I', 'V'};
// The magic of a node that is leaving: its cleared chat record may not have landed yet, and a
// node that sees this beat frees the record when it is still taken.
inline constexpr std::array<char, 4> kLeavingMagic = {'V', 'B', 'Y', 'E'};
inline constexpr std::uint16_t kLivenessRecordSize = sizeof(LivenessRecord);
// How often a node beats and looks at the others' beats.
inline constexpr std::uint64_t kBeatIntervalMs = 500;
// A beat that has not moved for this long on the observer's clock belongs to a stopped node.
// It leaves room for a share's caches and for a node held up in a dialogue for a while.
inline constexpr std::uint64_t kStoppedAfterMs = 20000;
// The exchange interval at the fastest speed (1). A beat that tells less is a node's that wakes
// on change (kChangeReactionMs).
inline constexpr std::uint64_t kFastestExchangeMs = 200;
// How long a joining node watches the beat of a node that holds its window.
inline constexpr std::uint64_t kJoinWatchMs = 3000;
// How long a node that claims a free window (auto) watches the window's beat record before it
// takes the window: a node that chose the same window at the same moment shows there meanwhile,
// on a share too, and one of the two moves on.
inline constexpr std::uint64_t kClaimWatchMs = 1000;
// A claim's beat record counts 0; a node in the chat beats from 1 on, so that it never gives way
// to a node that claims its window.
inline constexpr std::uint32_t kClaimBeat = 0;

// What an observer last saw of one window's beat, by its own clock.
struct ObservedBeat {
  bool seen = false;
  std::uint32_t session = 0;
  std::uint32_t beat = 0;
  std::uint64_t sinceMs = 0;  // when this value was first seen
};

// How a window looks to a node that wants a free one.
enum class WindowUse : std::uint8_t {
  kFree,     // no record in use and no beat; a leaving beat; a beat whose process is gone
  kBeating,  // a beat that may still move: watched before the window counts as free
  kHeld,     // a record in use without a beat of this program: never taken
};

// One look at the windows by a node that claims one: CHAT.DAT's records and the side file's
// beats, each from one read, and what they make of each window (1 to 6).
struct WindowLook {
  std::array<NodeRecord, 7> records{};
  std::array<LivenessRecord, 7> beats{};
  std::array<WindowUse, 7> uses{};
};

// The side file's records as one read of it gave them.
struct Beats {
  std::array<LivenessRecord, 7> records{};  // a record not read whole stays empty
  std::size_t readWhole = 0;                // records 0 to readWhole - 1 were read whole
};

// On a share the node never waits for the side file while it chats: the file is read whole in
// one call, whose records the next beat looks at, and the own beat's writes are queued.
struct Liveness {
  pc::RecordFile file;
  pc::FileCall beatsRead;  // the read of the whole file under way
  FileCheck check;         // that the path still names the file
  FileReopen reopen;       // after it was replaced
  bool beating = false;    // the own record is being written
  LivenessRecord own;
  std::uint32_t session = 0;  // drawn once in a run, by the claim or the first beat
  // The node chose its window itself (auto): a beat that finds another run there goes on with
  // its look, and the chat takes another window after it.
  bool windowChosen = false;
  std::uint32_t ownExchangeMs = 0;  // the own exchange interval, as the beat tells it
  std::string machine;
  std::uint64_t dueMs = 0;       // clock time of the next beat
  std::uint64_t lastLookMs = 0;  // clock time of the last look at the others
  std::array<ObservedBeat, 7> observed;
  std::array<std::uint32_t, 7> exchangeMs{};  // each other node's interval, as its beat said
  std::array<std::uint32_t, 7> bbsNodes{};    // each other node's BBS number, as its beat said
};

bool IsLivenessRecord(const LivenessRecord& record);
bool IsLeavingRecord(const LivenessRecord& record);

}  // namespace meet::file
