#pragma once
// A node's record in the meeting place, as the chat sees it: whether the node is in the chat,
// its name and channel, and the two line slots with the one its line in progress is in. How a
// place stores it is the place's own (the shared file asserts its byte layout).

#include <cstdint>

#include "pc/text.h"

namespace meet {

struct NodeRecord {
  std::uint8_t active = 0;
  pc::Text<30> name;
  std::uint16_t channel = 0;
  pc::Text<78> slot1;
  pc::Text<78> slot2;
  std::uint16_t liveSlot = 0;
};

// The records 1 to 6: windows 1 to 4, the record after the last window the sysop's.
inline constexpr int kRecordCount = 6;
// The records the exchange reads: 1 to 5.
inline constexpr int kLastReadRecord = 5;

// True for the indexes 1 to 6 of the records.
inline bool IsRecordIndex(int index) { return index >= 1 && index <= kRecordCount; }

// A freed record, as the leave step leaves it: name and slots blank, active 0; channel and
// liveSlot keep their values.
inline void BlankRecord(NodeRecord& record) {
  record.name = pc::Repeat(' ', 30);
  record.slot1 = pc::Repeat(' ', 78);
  record.slot2 = pc::Repeat(' ', 78);
  record.active = 0;
}

// A record as a new place holds it.
inline NodeRecord EmptyRecord() {
  NodeRecord record;
  BlankRecord(record);
  record.channel = 1;
  record.liveSlot = 1;
  return record;
}

}  // namespace meet
