#pragma once
// Who's online: the BBS's whoson. files listed in the own window.

#include <cstdint>
#include <string>

namespace chat {

// A node status file as the BBS writes it.
struct NodeStatus {
  std::string name;          // up to and including the first NUL of the name field
  int activityCode = -1;     // the character after the name field
};

// Reads a node status file (mwork\whoson.N); false when it cannot be opened.
bool ReadNodeStatus(const std::string& dosPath, NodeStatus& status);

void ListWhosOnline();

}  // namespace chat
