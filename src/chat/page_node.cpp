// Paging the caller on another node through a page file for the BBS, and the dialogue steps in
// line 2 of the own window that the pages share.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/chat_node.h"
#include "chat/texts.h"
#include "chat/whos_online.h"
#include "door/chat_door.h"
#include "pc/classic/dos.h"
#include "pc/classic/log.h"
#include "pc/cp437.h"
#include "pc/dos/dos_error.h"
#include "pc/dos/files.h"
#include "pc/text.h"

namespace chat {
namespace {

constexpr int kDialogueLine = 2;

// Whatever ends the dialogue, the status reads it did not take are dropped, so that none of them
// holds up the calls after it.
class DropAtEnd {
 public:
  explicit DropAtEnd(std::vector<pc::FileCall>& calls) : calls_(calls) {}
  ~DropAtEnd() {
    for (pc::FileCall& call : calls_) pc::DropCall(call);
    calls_.clear();
  }
  DropAtEnd(const DropAtEnd&) = delete;
  DropAtEnd& operator=(const DropAtEnd&) = delete;

 private:
  std::vector<pc::FileCall>& calls_;
};

// The status a read of a node's file gave: nothing for no file; a file found and not read keeps
// the code -1.
std::optional<NodeStatus> StatusFromRead(const pc::FileCallResult& read) {
  if (read.rc == pc::kFileNotFound || read.rc == pc::kPathNotFound) return std::nullopt;
  if (read.rc != pc::kDosOk) return NodeStatus{};
  return StatusFromContents(read.bytes);
}

}  // namespace

std::vector<pc::FileCall> ChatNode::StartStatusReads() const {
  const int nodeCount = std::max<int>(chatConfig.nodeCount, 0);
  std::vector<int> nodes;
  std::vector<std::vector<std::string>> files;
  for (int node = 1; node <= nodeCount; ++node) {
    if (node == chatConfig.ownNode) continue;
    nodes.push_back(node);
    files.push_back(StatusFileNames(node));
  }
  std::vector<pc::FileCall> calls = pc::StartReadTextFiles(WorkDir(), files);
  std::vector<pc::FileCall> byNode(static_cast<std::size_t>(nodeCount) + 1);
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    byNode[static_cast<std::size_t>(nodes[i])] = std::move(calls[i]);
  }
  return byNode;
}

// The page file's names in the BBS's work directory: page.nnn as the door writes it, and
// PAGE.nnn, which is replaced when it is there (as a BBS may write it), so that an earlier page is
// never left beside a new one. Both are looked up by name, so that a cached directory listing
// cannot hide them.
std::vector<std::string> ChatNode::PageFileNames(int node) const {
  std::string digits = std::to_string(node);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return {"page." + digits, "PAGE." + digits};
}

// Creates the page file anew (replacing an earlier page), its line and CR LF in one write; the
// BBS shows the line to the caller. The call runs while the node goes on.
void ChatNode::StartPageFile(int node) {
  std::string line;
  if (const auto text = SayOrNone(texts::kPageFileLine)) {
    line = records[chatConfig.ownNode].name.str() + std::string(*text) + "\r\n";
  }
  pageFiles.push_back(
      {node, pc::StartWriteTextFile(WorkDir(), PageFileNames(node), std::move(line))});
}

void ChatNode::TakePageFileResults() {
  std::erase_if(pageFiles, [this](const PageFileWrite& page) {
    const std::optional<pc::FileCallResult> result = pc::CallResult(page.call);
    if (!result) return false;
    if (result->rc != pc::kDosOk) {
      const std::string text = std::string(Say(texts::kPageFileNotWritten)) +
                               std::to_string(page.node) + ": " + pc::DosErrorText(result->rc);
      ShowOwnWindowLine(text);
      pc::LogFault(text);
    }
    return true;
  });
}

void ChatNode::ShowDialogueLine(std::optional<std::string_view> text) {
  if (text) windows[chatConfig.ownNode].lines[kDialogueLine] = *text;
  DialogueWindowEnd();
}

void ChatNode::ClearDialogueWindow() {
  ChatWindow& window = windows[chatConfig.ownNode];
  for (int line = 1; line <= windowLines && line < static_cast<int>(window.lines.size()); ++line) {
    window.lines[line] = pc::Repeat(' ', 67);
  }
}

// The typing row follows the current line, so that the next typed line starts where the
// window's current line is (with four windows this is the row of line nodeCount as well).
void ChatNode::DialogueWindowEnd() {
  const int own = chatConfig.ownNode;
  ChatWindow& window = windows[own];
  window.currentLine = windowLines;
  editor.cursorColumn = 2;
  editor.cursorRow = static_cast<std::int16_t>(LineRow(own, windowLines));
  window.dirty = true;
  RedrawWindow(own);
}

MaybeStop ChatNode::PageNode() {
  ClearDialogueWindow();
  ShowDialogueLine(Say(texts::kPageWhich));
  // While the caller chooses, the status files of the nodes that may be chosen are read: on a
  // share their round trips then pass before the key rather than after it.
  statusReads = StartStatusReads();
  const DropAtEnd dropReads(statusReads);

  const std::optional<char> key = door.GetKey();
  if (!key) return door.PendingStop();
  const int node = *key >= '0' && *key <= '9' ? *key - '0' : 0;
  if (node < 1 || node > chatConfig.nodeCount || node == chatConfig.ownNode) {
    ShowDialogueLine(SayOrNone(texts::kPageWrongNode));
    return std::nullopt;
  }

  // Only the chosen node's read is of use now; it is waited for while the share answers.
  for (std::size_t other = 0; other < statusReads.size(); ++other) {
    if (other != static_cast<std::size_t>(node)) pc::DropCall(statusReads[other]);
  }
  const std::optional<pc::FileCallResult> read =
      pc::AwaitCallResult(statusReads[static_cast<std::size_t>(node)]);
  if (!read) {
    if (MaybeStop stop = door.PendingStop()) return stop;
    ShowDialogueLine(SayOrNone(texts::kPageNoAnswer));
    return std::nullopt;
  }

  // A status file not found, or found and not read, while the BBS's files do not answer says
  // nothing of the node: the caller is told so instead.
  const std::optional<NodeStatus> status = StatusFromRead(*read);
  if (!status) {
    ShowDialogueLine(BbsFilesAnswer() ? SayOrNone(texts::kPageNobody)
                                      : SayOrNone(texts::kPageNoAnswer));
    return std::nullopt;
  }
  // A status file that cannot be read keeps the code -1: such a caller is not paged.
  if (status->activityCode == -1 && !BbsFilesAnswer()) {
    ShowDialogueLine(SayOrNone(texts::kPageNoAnswer));
    return std::nullopt;
  }
  if (status->activityCode != 0) {
    ShowDialogueLine(SayOrNone(texts::kPageNotAvailable));
    return std::nullopt;
  }

  // The answer comes as soon as the node is known to be paged; the page file follows while the
  // chat goes on (on a share it takes round trips), its result taken with the node's writes.
  ShowDialogueLine(SayOrNone(texts::kPaging));
  StartPageFile(node);
  return std::nullopt;
}

}  // namespace chat
