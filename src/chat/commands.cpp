#include "chat/commands.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "chat/channels.h"
#include "chat/chat_config.h"
#include "chat/chat_file.h"
#include "chat/chat_loop.h"
#include "chat/chat_screen.h"
#include "chat/page_node.h"
#include "chat/page_sysop.h"
#include "chat/whos_online.h"
#include "pc/text.h"
#include "terminal/console_helpers.h"
#include "terminal/output.h"

namespace chat {
namespace {

constexpr std::array<std::string_view, 12> kEnglishCommands = {
    "/CHANNEL", "/PAGE", "/USER", "/END", "/HELP", "/SYSOP", "/C", "/P", "/U", "/E", "/H", "/S"};
constexpr std::array<std::string_view, 12> kGermanCommands = {
    "/KANAL", "/RUFE", "/USER", "/ENDE", "/HILFE", "/SYSOP", "/K", "/R", "/U", "/E", "/H", "/S"};

constexpr std::array<std::string_view, 6> kEnglishHelp = {"/HELP = This screen",
                                                          "/PAGE = Page another user",
                                                          "/END = Leave chat",
                                                          "/USER = Whos online",
                                                          "/CHANNEL = Switch to private channel",
                                                          "/SYSOP = Page Sysop"};
constexpr std::array<std::string_view, 6> kGermanHelp = {
    "/HILFE = Dieser Screen", "/RUFE = Rufe User in Chat",           "/ENDE = Chat verlassen",
    "/USER = Wer ist Online", "/KANAL = In privaten Kanal wechseln", "/SYSOP = Rufe Sysop"};
constexpr std::size_t kHelpLineLength = 38;

bool StartsWith(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

bool IsOneOf(std::string_view line, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (line == name) return true;
  }
  return false;
}

// "/" followed by the sysop's first name, with anything after it. An empty name would make
// every command line a sysop page, so it pages no one.
bool NamesSysop(std::string_view line) {
  const std::string_view name = chatConfig.sysopFirstNameUpper;
  return !name.empty() && StartsWith(line, "/" + std::string(name));
}

bool Accepted(std::string_view line) {
  bool accepted = false;
  for (std::string_view name : kEnglishCommands) accepted = accepted || StartsWith(line, name);
  for (std::string_view name : kGermanCommands) accepted = accepted || StartsWith(line, name);
  if (!chatFile.sysopAvailable && StartsWith(line, "/S")) accepted = false;
  return accepted || NamesSysop(line);
}

// The answer to a refused command, as a line of the own window. On the window's last line the
// window scrolls in the main loop.
void ShowUnrecognized() {
  ChatWindow& window = windows[chatConfig.ownNode];
  const std::string_view message = chatConfig.language == kGerman
                                       ? "Unbekannter Befehl (versuchs mal mit /Hilfe)."
                                       : "Unrecognized command (try /HELP).";
  terminal::MoveCursor(2, editor.cursorRow);
  window.lines[window.currentLine] = message;
  if (window.currentLine < chatScreen.windowLines) {
    window.dirty = true;
    ++window.currentLine;
  } else {
    ++window.currentLine;
    window.lines[window.currentLine] = pc::Repeat(' ', 15);
  }
  editor.cursorColumn = 2;
  ++editor.cursorRow;
  terminal::MoveCursor(2, editor.cursorRow);
}

std::string HelpLine(std::size_t k) {
  const std::string_view text =
      chatConfig.language == kGerman ? kGermanHelp[k - 1] : kEnglishHelp[k - 1];
  std::string line(text);
  line.resize(kHelpLineLength, ' ');
  return line;
}

}  // namespace

void RunCommand() {
  editor.inputLine = terminal::UpperCase(editor.inputLine);
  if (!Accepted(editor.inputLine)) {
    ShowUnrecognized();
    editor.inputLine.Clear();
  }
  // Every matching command runs, in this order.
  const std::string line = editor.inputLine.str();
  if (IsOneOf(line, {"/END", "/ENDE", "/E"})) editor.leaveRequested = true;
  if (IsOneOf(line, {"/HELP", "/H", "/HILFE"})) ShowHelp();
  if (IsOneOf(line, {"/USER", "/U"})) ListWhosOnline();
  if (IsOneOf(line, {"/PAGE", "/P", "/RUFE", "/R"})) PageNode();
  if (chatFile.sysopAvailable && IsOneOf(line, {"/SYSOP", "/S"})) PageSysop();
  if (NamesSysop(line)) PageSysop();
  if (IsOneOf(line, {"/CHANNEL", "/C", "/KANAL", "/K"})) ChangeChannel();
  editor.inputLine.Clear();
}

void ShowHelp() {
  const int own = chatConfig.ownNode;
  ChatWindow& window = windows[own];
  window.lines[1] = HelpLine(1) + HelpLine(2);
  window.lines[2] = HelpLine(3) + HelpLine(4);
  window.lines[3] = chatConfig.sysopInChat ? HelpLine(5) + HelpLine(6) : HelpLine(5);
  for (int j = 4; j <= chatScreen.windowLines; ++j) window.lines[j] = pc::Repeat(' ', 67);
  window.dirty = true;
  window.currentLine = 4;
  editor.cursorColumn = 2;
  editor.cursorRow = static_cast<std::int16_t>(LineRow(own, 4));
  RedrawWindow(own);
}

}  // namespace chat
