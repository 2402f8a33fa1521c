#include "chat/whos_online.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/chat_node.h"
#include "chat/texts.h"
#include "pc/classic/dos.h"
#include "pc/cp437.h"
#include "pc/dos/files.h"

namespace chat {
namespace {

constexpr std::size_t kNameFieldLength = 31;
constexpr int kMaxExtensionDigits = 4;

// The node number a status file's extension names; 0 when it is not a decimal number.
int NodeNumberOf(std::string_view fileName) {
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return 0;
  const std::string_view extension = fileName.substr(dot + 1);
  if (extension.empty() || extension.size() > kMaxExtensionDigits) return 0;
  int number = 0;
  for (char c : extension) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

// What a caller does, by activity code; no text for any other code.
std::string_view ChatNode::ActivityText(int code) const {
  switch (code) {
    case 0:
      return Say(texts::kActivityAvailable);
    case 1:
      return Say(texts::kActivityNotAvailable);
    case 2:
      return Say(texts::kActivityTransfer);
    case 3:
      return Say(texts::kActivityMessages);
    case 4:
      return Say(texts::kActivityDoor);
    default:
      return {};
  }
}

std::string ChatNode::WorkDir() const { return chatConfig.bbsDir + "\\mwork\\"; }

namespace {

// The status as the open file holds it; the name field ends early at a line end, and the code is
// then that line end's character.
NodeStatus StatusFrom(pc::TextFile& file) {
  NodeStatus status;
  const std::string field = file.ReadString(kNameFieldLength);
  const std::size_t nul = field.find('\0');
  status.name = nul == std::string::npos ? std::string() : field.substr(0, nul + 1);
  status.activityCode = static_cast<unsigned char>(file.ReadChar());
  file.Close();
  return status;
}

}  // namespace

std::vector<std::string> ChatNode::StatusFileNames(int node) const {
  return {"whoson." + std::to_string(node), "WHOSON." + std::to_string(node)};
}

// Each name's open is the one look at the whole path: the share answers it with the file's
// lookup, its open and one read.
std::optional<NodeStatus> ChatNode::ReadStatusByName(int node) const {
  for (const std::string& name : StatusFileNames(node)) {
    pc::TextFile file;
    if (file.ResetByName(WorkDir() + name) == pc::kDosOk) return StatusFrom(file);
  }
  return std::nullopt;
}

NodeStatus StatusFromContents(std::string contents) {
  pc::TextFile file;
  file.ResetFromContents(std::move(contents));
  return StatusFrom(file);
}

bool ReadNodeStatus(const std::string& dosPath, NodeStatus& status) {
  pc::TextFile file;
  if (file.Reset(dosPath) != pc::kDosOk) return false;
  status = StatusFrom(file);
  return true;
}

bool BbsFilesAnswer() { return pc::ShareSilentMs() < pc::ShareSilentBoundMs(); }

void ChatNode::ListWhosOnline() {
  const int nodeCount = chatConfig.nodeCount;
  const int own = chatConfig.ownNode;
  const std::string workDir = WorkDir();

  // The table by node number; a node without a readable file has no entry.
  std::vector<std::optional<NodeStatus>> table(nodeCount > 0 ? nodeCount + 1 : 1);
  int taken = 0;
  pc::SearchRec found;
  for (int rc = pc::FindFirst(workDir + "whoson.*", pc::kAnyFile, found);
       rc == pc::kDosOk && taken < nodeCount; rc = pc::FindNext(found)) {
    if ((found.attributes & (pc::kDirectory | pc::kVolumeId)) != 0) continue;
    const int node = NodeNumberOf(found.name);
    if (node < 1 || node > nodeCount) continue;
    NodeStatus status;
    if (!ReadNodeStatus(workDir + found.name, status)) continue;
    table[node] = std::move(status);
    ++taken;
  }
  // A listing may be old: a node it did not show is looked up by name as well.
  for (int node = 1; node <= nodeCount && taken < nodeCount; ++node) {
    if (table[node]) continue;
    table[node] = ReadStatusByName(node);
    if (table[node]) ++taken;
  }

  // A node not found while the files do not answer is not known to wait for a caller.
  const std::string_view notFound =
      BbsFilesAnswer() ? Say(texts::kWaitingForCaller) : Say(texts::kFilesNoAnswer);
  ChatWindow& window = windows[own];
  const int lastLine = static_cast<int>(window.lines.size()) - 1;
  int line = 1;
  for (int node = 1; node <= nodeCount && line <= lastLine; ++node) {
    const std::string number = std::to_string(node);
    if (!table[node]) {
      window.lines[line++] = std::string(Say(texts::kNodeLabel)) + number + std::string(notFound);
      continue;
    }
    if (node == own) continue;
    if (const auto label = SayOrNone(texts::kNodeLabel)) {
      window.lines[line] = std::string(*label) + number + " : " + table[node]->name +
                           std::string(ActivityText(table[node]->activityCode));
    }
    ++line;
  }

  window.currentLine = static_cast<std::int16_t>(nodeCount);
  editor.cursorColumn = 2;
  editor.cursorRow = static_cast<std::int16_t>(LineRow(own, nodeCount));
  window.dirty = true;
  RedrawWindow(own);
}

}  // namespace chat
