#include "chat/whos_online.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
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

// One line of the listing, by the BBS's number of its node: a caller in the chat (the window
// of its record), a node with a status file, or a node with neither.
struct Listed {
  std::uint32_t node = 0;
  int window = 0;          // 0: not in the chat
  std::string statusPath;  // empty: no status file
};

struct Listing {
  std::vector<Listed> nodes;  // by node number
  bool biggerBbs = false;     // node numbers beyond the windows: no lines for nodes unknown
};

bool IsListed(const std::vector<Listed>& listed, std::uint32_t node) {
  return std::any_of(listed.begin(), listed.end(),
                     [node](const Listed& entry) { return entry.node == node; });
}

// The nodes the listing names besides the own one: the callers in the chat, whatever their
// status files say, and the nodes with a status file. A BBS whose node numbers stay within the
// windows gets a line for each of its other nodes, with a file or none; a bigger one, only for
// the nodes it knows of.
Listing AssembleListing(std::vector<Listed> inChat,
                        const std::map<std::uint32_t, std::string>& files, std::uint32_t ownNode,
                        std::uint32_t nodeCount) {
  Listing listing{std::move(inChat)};
  std::vector<Listed>& nodes = listing.nodes;
  for (const auto& [node, path] : files) {
    if (node != ownNode && !IsListed(nodes, node)) nodes.push_back({node, 0, path});
  }
  listing.biggerBbs = ownNode > nodeCount ||
                      std::any_of(nodes.begin(), nodes.end(), [nodeCount](const Listed& entry) {
                        return entry.node > nodeCount;
                      });
  if (!listing.biggerBbs) {
    for (std::uint32_t node = 1; node <= nodeCount; ++node) {
      if (node != ownNode && !IsListed(nodes, node)) nodes.push_back({node, 0, {}});
    }
  }
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](const Listed& a, const Listed& b) { return a.node < b.node; });
  return listing;
}

// The listed nodes that the window shows, in room lines, their status files read.
struct Shown {
  std::vector<std::pair<const Listed*, std::optional<NodeStatus>>> nodes;
  std::size_t more = 0;      // the nodes listed that do not fit: the last line tells how many
  bool filesAnswer = true;   // the BBS's files answered the reads
  bool sayNoAnswer = false;  // a bigger BBS's last line: nodes may be missing
};

Shown PickShown(const Listing& listing, std::size_t room) {
  Shown shown;
  const std::vector<Listed>& listed = listing.nodes;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (shown.nodes.size() == room) {
      shown.more = listed.size() - i;
      break;
    }
    std::optional<NodeStatus> status;
    if (!listed[i].statusPath.empty()) {
      NodeStatus read;
      if (ReadNodeStatus(listed[i].statusPath, read)) status = std::move(read);
    }
    // A file that cannot be read: a bigger BBS lists only the nodes it knows of.
    if (listing.biggerBbs && listed[i].window == 0 && !status) continue;
    shown.nodes.emplace_back(&listed[i], std::move(status));
  }
  // Whether the files answered is known once they were read. A node not found while they do not
  // answer is not known to wait for a caller; a bigger BBS, which has no lines for such nodes,
  // says in its last line that some may be missing.
  shown.filesAnswer = BbsFilesAnswer();
  shown.sayNoAnswer = listing.biggerBbs && !shown.filesAnswer;
  const std::size_t lines = room - (shown.sayNoAnswer ? 1 : 0);
  if (shown.nodes.size() + (shown.more > 0 ? 1 : 0) > lines) {
    shown.more += shown.nodes.size() - (lines - 1);
    shown.nodes.resize(lines - 1);
  }
  return shown;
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

// The status file's path when one of its spellings is there by name alone, which no cached
// listing can hide.
std::optional<std::string> ChatNode::StatusFileByName(int node) const {
  for (const std::string& name : StatusFileNames(node)) {
    const std::string path = WorkDir() + name;
    if (pc::FileExistsByName(path)) return path;
  }
  return std::nullopt;
}

NodeStatus StatusFromContents(std::string contents) {
  pc::TextFile file;
  file.ResetFromContents(std::move(contents));
  return StatusFrom(file);
}

// The path's last component is the name as the directory holds it (found by the search or by
// name alone), so the open is the one look at the whole path.
bool ReadNodeStatus(const std::string& dosPath, NodeStatus& status) {
  pc::TextFile file;
  if (file.ResetByName(dosPath) != pc::kDosOk) return false;
  status = StatusFrom(file);
  return true;
}

bool BbsFilesAnswer() { return pc::ShareSilentMs() < pc::ShareSilentBoundMs(); }

// The status files by node number, all the BBS has; of two spellings of one number the first
// found counts.
std::map<std::uint32_t, std::string> ChatNode::StatusFiles() const {
  const std::string workDir = WorkDir();
  std::map<std::uint32_t, std::string> files;
  pc::SearchRec found;
  for (int rc = pc::FindFirst(workDir + "whoson.*", pc::kAnyFile, found); rc == pc::kDosOk;
       rc = pc::FindNext(found)) {
    if ((found.attributes & (pc::kDirectory | pc::kVolumeId)) != 0) continue;
    const int node = NodeNumberOf(found.name);
    if (node >= 1) files.try_emplace(static_cast<std::uint32_t>(node), workDir + found.name);
  }
  // A listing may be old: a node it did not show is looked up by name as well.
  for (int node = 1; node <= chatConfig.nodeCount; ++node) {
    if (files.contains(static_cast<std::uint32_t>(node))) continue;
    if (std::optional<std::string> path = StatusFileByName(node)) {
      files.emplace(static_cast<std::uint32_t>(node), std::move(*path));
    }
  }
  return files;
}

void ChatNode::ListWhosOnline() {
  const int nodeCount = chatConfig.nodeCount;
  const int own = chatConfig.ownNode;
  // The callers in the chat come from their records. The sysop's record is no BBS node's.
  std::vector<Listed> inChat;
  for (int window = 1; window <= nodeCount; ++window) {
    if (window == own || records[window].active == 0) continue;
    if (chatConfig.sysopInChat && window == nodeCount) continue;
    inChat.push_back({BbsNodeNumber(window), window, {}});
  }
  const Listing listing = AssembleListing(std::move(inChat), StatusFiles(), BbsNodeNumber(own),
                                          static_cast<std::uint32_t>(nodeCount));

  // The window's last line stays for typing.
  const Shown shown = PickShown(listing, static_cast<std::size_t>(std::max(windowLines - 1, 2)));

  const std::string_view notFound =
      shown.filesAnswer ? Say(texts::kWaitingForCaller) : Say(texts::kFilesNoAnswer);
  ChatWindow& window = windows[own];
  int line = 1;
  for (const auto& [entry, status] : shown.nodes) {
    const std::string number = std::to_string(entry->node);
    const auto label = SayOrNone(texts::kNodeLabel);
    if (entry->window != 0) {
      const NodeRecord& record = records[entry->window];
      if (label) {
        window.lines[line] = std::string(*label) + number + " : " + record.name.str() + " " +
                             std::string(Say(texts::kActivityInChat)) +
                             std::to_string(record.channel) + ". ";
      }
    } else if (status) {
      if (label) {
        window.lines[line] = std::string(*label) + number + " : " + status->name +
                             std::string(ActivityText(status->activityCode));
      }
    } else {
      window.lines[line] = std::string(Say(texts::kNodeLabel)) + number + std::string(notFound);
    }
    ++line;
  }
  if (shown.more > 0) {
    window.lines[line++] = std::string(Say(texts::kMoreNodes)) + std::to_string(shown.more) +
                           std::string(Say(texts::kMoreNodesEnd));
  }
  if (listing.biggerBbs && line == 1 && shown.filesAnswer) {
    window.lines[line++] = Say(texts::kNoOtherNode);
  }
  if (shown.sayNoAnswer) window.lines[line++] = Say(texts::kPageNoAnswer);

  window.currentLine = static_cast<std::int16_t>(line);
  editor.cursorColumn = 2;
  editor.cursorRow = static_cast<std::int16_t>(LineRow(own, line));
  window.dirty = true;
  RedrawWindow(own);
}

}  // namespace chat
