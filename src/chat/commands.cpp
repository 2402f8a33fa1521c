// The chat commands: one table of every command with its names in both languages, its line in
// the help and what it does; the filter, the dispatch and the help.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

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
  int helpPlace;  // its place in the help's list, 1 to 6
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
       node.editor.leaveRequested = true;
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

std::string ChatNode::HelpLine(int place) const {
  std::string line;
  for (const Command& command : kCommands) {
    if (command.helpPlace == place) line = Say(command.help);
  }
  line.resize(kHelpLineLength, ' ');
  return line;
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
  window.lines[1] = HelpLine(1) + HelpLine(2);
  window.lines[2] = HelpLine(3) + HelpLine(4);
  window.lines[3] = chatConfig.sysopInChat ? HelpLine(5) + HelpLine(6) : HelpLine(5);
  for (int j = 4; j <= windowLines; ++j) window.lines[j] = pc::Repeat(' ', 67);
  window.dirty = true;
  window.currentLine = 4;
  editor.cursorColumn = 2;
  editor.cursorRow = static_cast<std::int16_t>(LineRow(own, 4));
  RedrawWindow(own);
}

}  // namespace chat
