// Paging the caller on another node through a page file for the BBS, and the dialogue steps in
// line 2 of the own window that the pages share.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chat/chat_node.h"
#include "chat/texts.h"
#include "chat/whos_online.h"
#include "door/door_session.h"
#include "pc/classic/dos.h"
#include "pc/cp437.h"
#include "pc/dos/files.h"
#include "pc/text.h"

namespace chat {
namespace {

constexpr int kDialogueLine = 2;

}  // namespace

// The page file's path. An earlier page file in upper case (as a BBS may write it) is looked
// up by name, so that it is replaced even where a cached directory listing does not show it.
std::string ChatNode::PageFileName(int node) const {
  std::string digits = std::to_string(node);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  const std::string workDir = WorkDir();
  const std::string written = workDir + "page." + digits;
  const std::string upper = workDir + "PAGE." + digits;
  if (!pc::FileExistsByName(written) && pc::FileExistsByName(upper)) return upper;
  return written;
}

// Creates the page file anew (replacing an earlier page); the BBS shows its line to the caller.
void ChatNode::WritePageFile(int node) {
  pc::TextFile file;
  if (file.Rewrite(PageFileName(node)) != pc::kDosOk) return;
  const std::string name = records[chatConfig.ownNode].name.str();
  if (const auto text = SayOrNone(texts::kPageFileLine)) file.WriteLine(name + std::string(*text));
  file.Close();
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

  const std::optional<char> key = door.GetKey();
  if (!key) return door.PendingStop();
  const int node = *key >= '0' && *key <= '9' ? *key - '0' : 0;
  if (node < 1 || node > chatConfig.nodeCount || node == chatConfig.ownNode) {
    ShowDialogueLine(SayOrNone(texts::kPageWrongNode));
    return std::nullopt;
  }

  // A status file not found, or found and not read, while the BBS's files do not answer says
  // nothing of the node: the caller is told so instead.
  const std::optional<std::string> statusFile = FindNodeStatusFile(node);
  if (!statusFile) {
    ShowDialogueLine(BbsFilesAnswer() ? SayOrNone(texts::kPageNobody)
                                      : SayOrNone(texts::kPageNoAnswer));
    return std::nullopt;
  }
  // A status file that cannot be read keeps the code -1: such a caller is not paged.
  NodeStatus status;
  if (!ReadNodeStatus(*statusFile, status) && !BbsFilesAnswer()) {
    ShowDialogueLine(SayOrNone(texts::kPageNoAnswer));
    return std::nullopt;
  }
  if (status.activityCode != 0) {
    ShowDialogueLine(SayOrNone(texts::kPageNotAvailable));
    return std::nullopt;
  }

  ShowDialogueLine(SayOrNone(texts::kPaging));
  // The caller sees the answer while the page file is written (on a share, round trips).
  door.UpdateCallerScreen(door::DoorSession::ScreenUpdate::Whole);
  WritePageFile(node);
  return std::nullopt;
}

}  // namespace chat
