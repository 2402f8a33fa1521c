#pragma once
// The records of the meeting place as the chat uses them: the two-slot protocol's slots, and
// the join's bounds.

#include <cstdint>

#include "meet/node_record.h"
#include "pc/text.h"

namespace chat {

using meet::BlankRecord;
using meet::EmptyRecord;
using meet::IsRecordIndex;
using meet::kRecordCount;
using NodeRecord = meet::NodeRecord;

// The slot a liveSlot value names (1: slot1, anything else: slot2) and the other one.
pc::Text<78>& LiveSlotText(NodeRecord& record);
pc::Text<78>& OtherSlotText(NodeRecord& record);

// The writer's slot after Enter: 1 and 2 take turns.
inline void SwitchSlot(std::int16_t& slot) { slot = slot == 1 ? 2 : 1; }

// Attempts of the registration write before the join gives up, and the pause between two.
inline constexpr int kRegistrationAttempts = 50;
inline constexpr std::uint16_t kRegistrationRetryMs = 20;
// How long what a refused join told the caller stays up before the run ends.
inline constexpr std::uint16_t kRefusalShownMs = 3000;

}  // namespace chat
