#pragma once
// The shared chat file CHAT.DAT: one 194-byte record per node, the join step, and the writes
// of a participant's line through the two-slot protocol, and keeping the node in the file
// the path names.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "pc/dos/files.h"
#include "pc/text.h"

namespace chat {

struct NodeRecord {
  std::uint8_t active = 0;
  pc::Text<30> name;
  std::uint16_t channel = 0;
  pc::Text<78> slot1;
  pc::Text<78> slot2;
  std::uint16_t liveSlot = 0;
};
static_assert(sizeof(NodeRecord) == 194);
static_assert(offsetof(NodeRecord, active) == 0);
static_assert(offsetof(NodeRecord, name) == 1);
static_assert(offsetof(NodeRecord, channel) == 32);
static_assert(offsetof(NodeRecord, slot1) == 34);
static_assert(offsetof(NodeRecord, slot2) == 113);
static_assert(offsetof(NodeRecord, liveSlot) == 192);

inline constexpr std::uint16_t kRecordSize = sizeof(NodeRecord);
inline constexpr int kRecordCount = 6;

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

// The open CHAT.DAT and what the join learnt for it; the records are the node's. On a share the
// exchange never waits for the file: its reads, writes and checks run as calls it looks at
// later (pc::FileCall), and it shows what has come back.
struct ChatFile {
  pc::RecordFile file;
  bool sysopAvailable = false;
  NodeRecord clearedOwnRecord;  // what a fatal signal writes over the own record
  int openError = 0;            // the DOS error of the last open or re-open (0: it opened)
  int readError = 0;            // the DOS error of the latest read of the others (0: it worked)
  int writeError = 0;           // the DOS error of the latest record write (0: it went out)
  bool failing = false;  // a failure was said in the own window and the file has not worked since
  pc::FileCall othersRead;          // the read of records 1 to 5 under way
  FileReopen reopen;                // after the file was lost or replaced
  FileCheck check;                  // path, length and own record
  NodeRecord checkedOwnRecord;      // the own record as it was when the check began
  bool checkHeldOwnWrites = false;  // no write of the own record was on its way then
  pc::FileCall ownRead;             // the own-record check's read under way
  NodeRecord ownReadRecord;         // the own record as it was when that read began
  std::array<pc::FileCall, kRecordCount + 1> writes;  // each record's latest write, until taken
};

// The slot a liveSlot value names (1: slot1, anything else: slot2) and the other one.
pc::Text<78>& LiveSlotText(NodeRecord& record);
pc::Text<78>& OtherSlotText(NodeRecord& record);

// The writer's slot after Enter: 1 and 2 take turns.
inline void SwitchSlot(std::int16_t& slot) { slot = slot == 1 ? 2 : 1; }

// True for the indexes 1 to 6 of the in-memory records.
bool IsRecordIndex(int index);
// Attempts of the registration write before the join gives up, and the pause between two.
inline constexpr int kRegistrationAttempts = 50;
inline constexpr std::uint16_t kRegistrationRetryMs = 20;
// How long what a refused join told the caller stays up before the run ends.
inline constexpr std::uint16_t kRefusalShownMs = 3000;
// The chat's upkeep of its files while it runs (a re-open after a loss, the check that a file is
// gone) waits no longer than this for its calls, all of them together: the caller's echo goes
// on, and what did not come back in time is tried again at the next exchange or beat.
inline constexpr std::uint64_t kUpkeepWaitMs = 100;
// On a local disk the node watches CHAT.DAT (pc::WatchRecordFile) and reads the others in the
// turn after a write has landed. The longest that takes, which its beat tells the writers in
// place of its exchange interval: a key's pause for an escape sequence (20 ms), in which the
// writes that land are read together after it, and the watch's look while the node is busy
// (4 ms), with room.
inline constexpr std::uint32_t kChangeReactionMs = 50;

}  // namespace chat
