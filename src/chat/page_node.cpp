#include "chat/page_node.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "chat/chat_config.h"
#include "chat/chat_file.h"
#include "chat/chat_loop.h"
#include "chat/chat_screen.h"
#include "chat/whos_online.h"
#include "pc/classic/dos.h"
#include "pc/cp437.h"
#include "pc/text.h"
#include "terminal/input.h"

namespace chat {
namespace {

constexpr auto kGermanNotAvailable =
    pc::Cp437("Dieser User ist im Momment zum Chat nicht verfügbar.");
constexpr auto kGermanPageLine = pc::Cp437(" möchte mit dir chatten.");
constexpr int kDialogueLine = 2;

// The page file's path. An earlier page file in upper case (as a BBS may write it) is looked
// up by name, so that it is replaced even where a cached directory listing does not show it.
std::string PageFileName(int node) {
  std::string digits = std::to_string(node);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  const std::string workDir = chatConfig.bbsDir.str() + "\\mwork\\";
  const std::string written = workDir + "page." + digits;
  const std::string upper = workDir + "PAGE." + digits;
  if (!pc::FileExistsByName(written) && pc::FileExistsByName(upper)) return upper;
  return written;
}

// Creates the page file anew (replacing an earlier page); the BBS shows its line to the caller.
void WritePageFile(int node) {
  pc::TextFile file;
  if (file.Rewrite(PageFileName(node)) != pc::kDosOk) return;
  const std::string name = records[chatConfig.ownNode].name.str();
  if (const auto text = GermanOrEnglish(kGermanPageLine, " would like to chat with you.")) {
    file.WriteLine(name + std::string(*text));
  }
  file.Close();
}

}  // namespace

std::optional<std::string_view> GermanOrEnglish(std::string_view german, std::string_view english) {
  if (chatConfig.language == kGerman) return german;
  if (chatConfig.language == kEnglish) return english;
  return std::nullopt;
}

void ShowDialogueLine(std::optional<std::string_view> text) {
  if (text) windows[chatConfig.ownNode].lines[kDialogueLine] = *text;
  DialogueWindowEnd();
}

void ClearDialogueWindow() {
  ChatWindow& window = windows[chatConfig.ownNode];
  for (int line = 1; line <= chatScreen.windowLines && line < static_cast<int>(window.lines.size());
       ++line) {
    window.lines[line] = pc::Repeat(' ', 67);
  }
}

// The typing row follows the current line, so that the next typed line starts where the
// window's current line is (with four windows this is the row of line nodeCount as well).
void DialogueWindowEnd() {
  const int own = chatConfig.ownNode;
  ChatWindow& window = windows[own];
  window.currentLine = chatScreen.windowLines;
  editor.cursorColumn = 2;
  editor.cursorRow = static_cast<std::int16_t>(LineRow(own, chatScreen.windowLines));
  window.dirty = true;
  RedrawWindow(own);
}

void PageNode() {
  ClearDialogueWindow();
  ShowDialogueLine(chatConfig.language == kGerman ? "Welche Line soll gerufen werden?? "
                                                  : "Page which node??");

  const char key = terminal::GetKey();
  const int node = key >= '0' && key <= '9' ? key - '0' : 0;
  if (node < 1 || node > chatConfig.nodeCount || node == chatConfig.ownNode) {
    ShowDialogueLine(GermanOrEnglish("Falsche Line Nummer!", "Incorrect Node number !"));
    return;
  }

  const std::optional<std::string> statusFile = FindNodeStatusFile(node);
  if (!statusFile) {
    ShowDialogueLine(
        GermanOrEnglish("Niemand auf dieser Line...", "There is no one on this node..."));
    return;
  }
  // A status file that cannot be read keeps the code -1: such a caller is not paged.
  NodeStatus status;
  ReadNodeStatus(*statusFile, status);
  if (status.activityCode != 0) {
    ShowDialogueLine(
        GermanOrEnglish(kGermanNotAvailable, "This user is not avilable for chat now."));
    return;
  }

  ShowDialogueLine(
      GermanOrEnglish("Rufe anderen User. Das kann jetzt etwas dauern. Bitte warten....",
                      "Page other user. This may take a while. Be patient...."));
  WritePageFile(node);
}

}  // namespace chat
