#pragma once
// The shared file CHAT.DAT: one 194-byte record per node, and the upkeep of a file kept open
// that others may replace, cut or lose.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "meet/node_record.h"
#include "pc/dos/files.h"

namespace meet::file {

static_assert(sizeof(NodeRecord) == 194);
static_assert(offsetof(NodeRecord, active) == 0);
static_assert(offsetof(NodeRecord, name) == 1);
static_assert(offsetof(NodeRecord, channel) == 32);
static_assert(offsetof(NodeRecord, slot1) == 34);
static_assert(offsetof(NodeRecord, slot2) == 113);
static_assert(offsetof(NodeRecord, liveSlot) == 192);

inline constexpr std::uint16_t kRecordSize = sizeof(NodeRecord);
inline constexpr std::string_view kChatFileName = "CHAT.DAT";

// The checks of an open file that others may replace, cut or lose (pc::StartRecordFileCheck):
// at every look on a local disk, on a share kShareCheckIntervalMs after the last one came back
// (a slow link makes them rarer, not more), and at the next look once dueMs is 0 (after an
// error).
struct FileCheck {
  pc::FileCall call;        // the check under way
  std::uint64_t dueMs = 0;  // when the next one begins; kDueAfterThis while one is under way
  static constexpr std::uint64_t kDueAfterThis = UINT64_MAX;
};
inline constexpr std::uint64_t kShareCheckIntervalMs = 3000;
// Begins the check when it is due and none is under way; what it gave once it is back.
std::optional<pc::FileCallResult> CheckWhenDue(FileCheck& check, const pc::RecordFile& file,
                                               std::string_view dosPath, std::uint32_t minRecords,
                                               std::uint32_t recordNo);

// The open again of a file kept open, after it was lost or replaced: where the file was last
// found on a share, the open runs in the background and each look takes it once it is back, so
// the caller's echo never waits for it.
struct FileReopen {
  pc::FileCall call;     // the open under way
  bool onShare = false;  // where the file was when it was last open
};
// Opens the file; one that does not exist yet is made by create (or opened when another
// process made it meanwhile). The DOS error of the open or the creation.
int OpenOrCreate(pc::RecordFile& file, std::string_view dosPath, std::uint16_t recordSize,
                 const std::function<int()>& create);
// Closes the file when it is open and opens the path again; a file that is gone is made again
// by create. Empty while the open is under way; then the DOS error of the open or the creation.
std::optional<int> ReopenWhenBack(FileReopen& reopen, pc::RecordFile& file,
                                  std::string_view dosPath, std::uint16_t recordSize,
                                  const std::function<int()>& create);

// The file's upkeep while the chat runs (a re-open after a loss, the check that a file is gone)
// waits no longer than this for its calls, all of them together: the caller's echo goes on, and
// what did not come back in time is tried again at the next exchange or beat.
inline constexpr std::uint64_t kUpkeepWaitMs = 100;
// On a local disk the node watches CHAT.DAT (pc::WatchRecordFile) and reads the others in the
// turn after a write has landed. The longest that takes, which its beat tells the writers in
// place of its exchange interval: a key's pause for an escape sequence (20 ms), in which the
// writes that land are read together after it, and the watch's look while the node is busy
// (4 ms), with room.
inline constexpr std::uint32_t kChangeReactionMs = 50;

}  // namespace meet::file
