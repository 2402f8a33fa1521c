#pragma once
// Who's online: the callers in the chat and the BBS's whoson. files, listed in the own window.

#include <string>

namespace chat {

// A node status file as the BBS writes it (mwork\whoson.N): a name field of 31 characters
// ending in a NUL, the activity code as one character, two more characters not used here.
struct NodeStatus {
  std::string name;       // the name field's characters up to and including its first NUL
  int activityCode = -1;  // the character after the name field; -1 when nothing was read
};

// Reads a node status file; false (and the status unchanged) when it cannot be opened or read.
bool ReadNodeStatus(const std::string& dosPath, NodeStatus& status);
// The status a node status file's contents hold, the file read whole by a call of its own.
NodeStatus StatusFromContents(std::string contents);

// False while the BBS's files do not answer: the share has been silent beyond its bound, so a
// file that was not found may well be there.
bool BbsFilesAnswer();

}  // namespace chat
