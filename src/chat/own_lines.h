#pragma once
// The lines a node writes into a record of the meeting place on their way there: the participant's own
// record, and during sysop chat the sysop's (own_lines.cpp).

#include <cstdint>
#include <deque>
#include <string_view>

#include "meet/pending.h"
#include "pc/text.h"

namespace chat {

// A slot switch tells the readers that a line is finished; two switches between two of a
// reader's exchanges would lose a line there, so the record switches only once every reader
// has had time to read the last switch. What cannot go into the record yet waits here, in
// order.
struct OwnLines {
  std::deque<pc::Text<78>> held;  // finished lines the record does not show yet, oldest first
  pc::Text<78> typing;            // the line in progress, while it waits for a switch
  bool typingWaits = false;
  bool liveFinished = false;     // the record's live slot holds a finished line
  bool switched = false;         // the record has switched slots since the join
  std::uint64_t switchedMs = 0;  // when the last switch was seen in the file
  meet::Pending<int> switchWrite;  // the last switch's write, until it has landed
};

class ChatNode;

// A record whose lines the node writes, as the writes through OwnLines see it.
struct LineWriter {
  int index;           // the record
  std::int16_t& slot;  // the slot its line in progress goes to
  OwnLines& lines;
  void (ChatNode::*write)(std::string_view text);  // into the slot, with liveSlot set to it
};

}  // namespace chat
