#include "chat/whos_online.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/chat_config.h"
#include "chat/chat_loop.h"
#include "chat/chat_screen.h"
#include "pc/classic/dos.h"
#include "pc/cp437.h"

namespace chat {
namespace {

constexpr std::size_t kNameFieldLength = 31;
constexpr int kMaxExtensionDigits = 4;

constexpr auto kGermanAvailable = pc::Cp437("═ Verfügbar für Chat. ");
constexpr auto kGermanNotAvailable = pc::Cp437("═ Nicht verfügbar für Chat. ");
constexpr auto kGermanTransfer = pc::Cp437("═ Übertraegt File(s). ");
constexpr auto kGermanMessages = pc::Cp437("═ Gibt Nachricht(en) ein. ");
constexpr auto kGermanDoor = pc::Cp437("═ Ist in einer Door. ");
constexpr auto kEnglishAvailable = pc::Cp437("═ Available for für Chat. ");
constexpr auto kEnglishNotAvailable = pc::Cp437("═ Not available for Chat. ");
constexpr auto kEnglishTransfer = pc::Cp437("═ Transfering File(s). ");
constexpr auto kEnglishMessages = pc::Cp437("═ Enters message(s). ");
constexpr auto kEnglishDoor = pc::Cp437("═ Is in a door. ");

// What a caller does, by activity code; no text for any other code.
std::string_view ActivityText(int code) {
  const bool german = chatConfig.language == kGerman;
  switch (code) {
    case 0:
      return german ? kGermanAvailable.view() : kEnglishAvailable.view();
    case 1:
      return german ? kGermanNotAvailable.view() : kEnglishNotAvailable.view();
    case 2:
      return german ? kGermanTransfer.view() : kEnglishTransfer.view();
    case 3:
      return german ? kGermanMessages.view() : kEnglishMessages.view();
    case 4:
      return german ? kGermanDoor.view() : kEnglishDoor.view();
    default:
      return {};
  }
}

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

std::string WorkDir() { return chatConfig.bbsDir.str() + "\\mwork\\"; }

std::optional<std::string> StatusFileByName(int node) {
  for (const std::string_view stem : {"whoson.", "WHOSON."}) {
    const std::string path = WorkDir() + std::string(stem) + std::to_string(node);
    if (pc::FileExistsByName(path)) return path;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FindNodeStatusFile(int node) {
  if (auto path = StatusFileByName(node)) return path;
  pc::SearchRec found;
  if (pc::FindFirst(WorkDir() + "whoson." + std::to_string(node), pc::kAnyFile, found) !=
          pc::kDosOk ||
      (found.attributes & (pc::kDirectory | pc::kVolumeId)) != 0) {
    return std::nullopt;
  }
  return WorkDir() + found.name;
}

bool ReadNodeStatus(const std::string& dosPath, NodeStatus& status) {
  pc::TextFile file;
  if (file.Reset(dosPath) != pc::kDosOk) return false;
  // The name field ends early at a line end; the code is then that line end's character.
  const std::string field = file.ReadString(kNameFieldLength);
  const std::size_t nul = field.find('\0');
  status.name = nul == std::string::npos ? std::string() : field.substr(0, nul + 1);
  status.activityCode = static_cast<unsigned char>(file.ReadChar());
  file.Close();
  return true;
}

void ListWhosOnline() {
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
    NodeStatus status;
    const std::optional<std::string> path = StatusFileByName(node);
    if (!path || !ReadNodeStatus(*path, status)) continue;
    table[node] = std::move(status);
    ++taken;
  }

  ChatWindow& window = windows[own];
  const int lastLine = static_cast<int>(window.lines.size()) - 1;
  int line = 1;
  for (int node = 1; node <= nodeCount && line <= lastLine; ++node) {
    const std::string number = std::to_string(node);
    if (!table[node]) {
      window.lines[line++] = chatConfig.language == kGerman
                                 ? "Line " + number + " : Wartet auf Anrufer"
                                 : "Node " + number + " : Waiting for caller";
      continue;
    }
    if (node == own) continue;
    if (chatConfig.language == kGerman || chatConfig.language == kEnglish) {
      const std::string_view label = chatConfig.language == kGerman ? "Line " : "Node ";
      window.lines[line] = std::string(label) + number + " : " + table[node]->name +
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
