// The chat commands: one table of every command with its names in both languages, its line in
// the help and what it does; the filter, the dispatch and the help.

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/chat_node.h"
#include "chat/texts.h"
#include "door/stop.h"
#include "pc/text.h"
#include "terminal/console_helpers.h"

namespace chat {
namespace {

struct Command {
  // The English name and its short form, the German name and its short form.
  std::array<std::string_view, 4> names;
  Bilingual help;
  int helpPlace;  // its place in the help's list, from 1
  // Runs only while the sysop is available for chat; a line that names the sysop ("/" and his
  // first name) pages him as well, right after this command.
  bool pagesSysop;
  MaybeStop (*run)(ChatNode& node);
};

// In the order in which they run; only one command's names match a line, but a line that
// names the sysop may run a second one.
constexpr std::array<Command, 6> kCommands = {{
    {{"/END", "/E", "/ENDE", "/E"},
     texts::kEndHelp,
     3,
     false,
     [](ChatNode& node) -> MaybeStop {
       node.RequestLeave();
       return std::nullopt;
     }},
    {{"/HELP", "/H", "/HILFE", "/H"},
     texts::kHelpHelp,
     1,
     false,
     [](ChatNode& node) -> MaybeStop {
       node.ShowHelp();
       return std::nullopt;
     }},
    {{"/USER", "/U", "/USER", "/U"},
     texts::kUserHelp,
     4,
     false,
     [](ChatNode& node) -> MaybeStop {
       node.ListWhosOnline();
       return std::nullopt;
     }},
    {{"/PAGE", "/P", "/RUFE", "/R"},
     texts::kPageHelp,
     2,
     false,
     [](ChatNode& node) { return node.PageNode(); }},
    {{"/SYSOP", "/S", "/SYSOP", "/S"},
     texts::kSysopHelp,
     6,
     true,
     [](ChatNode& node) { return node.PageSysop(); }},
    {{"/CHANNEL", "/C", "/KANAL", "/K"},
     texts::kChannelHelp,
     5,
     false,
     [](ChatNode& node) { return node.ChangeChannel(); }},
}};

constexpr std::size_t kHelpLineLength = 38;

bool StartsWith(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

bool IsNameOf(const Command& command, std::string_view line) {
  for (std::string_view name : command.names) {
    if (line == name) return true;
  }
  return false;
}

}  // namespace

constexpr const Command& kChannelCommand = kCommands[5];
static_assert(kChannelCommand.names[0] == "/CHANNEL");

bool IsChannelCommand(std::string_view line) { return IsNameOf(kChannelCommand, line); }

std::vector<std::string> HelpRows(std::vector<std::pair<int, std::string>> placedTexts) {
  std::stable_sort(placedTexts.begin(), placedTexts.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < placedTexts.size(); i += 2) {
    std::string row = placedTexts[i].second;
    row.resize(kHelpLineLength, ' ');
    if (i + 1 < placedTexts.size()) {
      std::string second = placedTexts[i + 1].second;
      second.resize(kHelpLineLength, ' ');
      row += second;
    }
    rows.push_back(row);
  }
  return rows;
}

// "/" followed by the sysop's first name, with anything after it. An empty name would make
// every command line a sysop page, so it pages no one.
bool ChatNode::NamesSysop(std::string_view line) const {
  const std::string_view name = chatConfig.sysopFirstNameUpper;
  return !name.empty() && StartsWith(line, "/" + std::string(name));
}

// A line that begins with the name of a command it may run (in either language).
bool ChatNode::Accepted(std::string_view line) const {
  for (const Command& command : kCommands) {
    if (command.pagesSysop && !sysopAvailable) continue;
    for (std::string_view name : command.names) {
      if (StartsWith(line, name)) return true;
    }
  }
  return NamesSysop(line);
}

// The answer to a refused command, as a line of the own window. On the window's last line the
// window scrolls in the main loop.
void ChatNode::ShowUnrecognized() {
  ChatWindow& window = windows[chatConfig.ownNode];
  door.MoveCursor(2, editor.cursorRow);
  window.lines[window.currentLine] = Say(texts::kUnrecognized);
  if (window.currentLine < windowLines) {
    window.dirty = true;
    ++window.currentLine;
  } else {
    ++window.currentLine;
    window.lines[window.currentLine] = pc::Repeat(' ', 15);
  }
  editor.cursorColumn = 2;
  ++editor.cursorRow;
  door.MoveCursor(2, editor.cursorRow);
}

MaybeStop ChatNode::RunCommand() {
  editor.inputLine = terminal::UpperCase(editor.inputLine);
  if (!Accepted(editor.inputLine)) {
    ShowUnrecognized();
    editor.inputLine.Clear();
  }
  const std::string line = editor.inputLine.str();
  for (const Command& command : kCommands) {
    if (IsNameOf(command, line) && (!command.pagesSysop || sysopAvailable)) {
      if (auto stop = command.run(*this)) return stop;
    }
    if (command.pagesSysop && NamesSysop(line)) {
      if (auto stop = command.run(*this)) return stop;
    }
  }
  editor.inputLine.Clear();
  return std::nullopt;
}

void ChatNode::ShowHelp() {
  const int own = chatConfig.ownNode;
  ChatWindow& window = windows[own];
  // The sysop's page is in the list while the sysop may be paged in the chat.
  std::vector<std::pair<int, std::string>> placed;
  for (const Command& command : kCommands) {
    if (!command.pagesSysop || chatConfig.sysopInChat)
      placed.emplace_back(command.helpPlace, Say(command.help));
  }
  const std::vector<std::string> rows = HelpRows(std::move(placed));
  const int below = static_cast<int>(rows.size()) + 1;
  for (int j = 1; j < below; ++j) window.lines[j] = rows[static_cast<std::size_t>(j - 1)];
  for (int j = below; j <= windowLines; ++j) window.lines[j] = pc::Repeat(' ', 67);
  window.dirty = true;
  window.currentLine = static_cast<std::int16_t>(below);
  editor.cursorColumn = 2;
  editor.cursorRow = static_cast<std::int16_t>(LineRow(own, below));
  RedrawWindow(own);
}

}  // namespace chat
