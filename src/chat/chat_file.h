#pragma once
// The shared chat file CHAT.DAT: one 194-byte record per node, the join step, and the writes
// of a participant's line through the two-slot protocol, and keeping the node in the file
// the path names.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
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

struct ChatFile {
  std::array<NodeRecord, 7> records;  // 1 to 6; 0 is written blank once and never used
  pc::RecordFile file;
  bool sysopAvailable = false;
  NodeRecord clearedOwnRecord;  // what a fatal signal writes over the own record
};

extern ChatFile chatFile;
inline std::array<NodeRecord, 7>& records = chatFile.records;

inline constexpr std::uint16_t kRecordSize = sizeof(NodeRecord);
inline constexpr int kRecordCount = 6;

// The slot a liveSlot value names (1: slot1, anything else: slot2) and the other one.
pc::Text<78>& LiveSlotText(NodeRecord& record);
pc::Text<78>& OtherSlotText(NodeRecord& record);

// True for the indexes 1 to 6 of the in-memory records.
bool IsRecordIndex(int index);
// CHAT.DAT's path: chatDir followed by the file name.
std::string ChatFilePath();

// Attempts of the registration write before the join gives up, and the pause between two.
inline constexpr int kRegistrationAttempts = 50;
inline constexpr std::uint16_t kRegistrationRetryMs = 20;

void JoinChat();
// Creates CHAT.DAT with six cleared records and leaves it open; the DOS error of the creation.
int CreateChatFile();
void WriteRecord(int index);  // errors ignored; nothing for an index outside 1 to 6
void WriteOwnLine(std::string_view text);
void WriteSysopLine(std::string_view text);
// Frees a record as the leave step does: name and slots blank, active 0; channel and liveSlot
// keep their values. Written at once, errors ignored.
void ClearRecord(int index);
void CloseChatFile();

// Keeping the node in the file that the path names, when CHAT.DAT is deleted, replaced, cut
// short or lost with its share while the node runs.

// One record of the open file into record; the DOS error of the read. After a read that
// failed because the open file is gone, the file is re-opened (ReopenChatFile); the record
// keeps what the failed read left in it.
int ReadChatRecord(int index, NodeRecord& record);
// Re-opens CHAT.DAT into the same RecordFile (creating it with empty records, as at the join,
// when it is missing), brings it to six records and writes the own record there again (and
// the sysop's, when the sysop is in the chat).
void ReopenChatFile();
// At every exchange: re-opens when the path no longer names the open file; a file shorter than six
// records is brought back to six.
void KeepChatFile();
// Writes the own record again when the file no longer holds it as it is in memory (another
// node freed it, or the file was cut).
void KeepOwnRecord();

}  // namespace chat
