#pragma once
// A record of a node in the chat, as the meeting place's tests write it.

#include <string>

#include "meet/node_record.h"

namespace meet_test {

inline meet::NodeRecord Record(const std::string& name, const std::string& line) {
  meet::NodeRecord record = meet::EmptyRecord();
  record.active = 1;
  record.name = name;
  record.slot1 = line;
  return record;
}

}  // namespace meet_test
