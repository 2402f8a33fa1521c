#include "chat/chat_screen.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "chat/chat_config.h"
#include "chat/chat_file.h"
#include "chat/chat_loop.h"
#include "door/door_state.h"
#include "pc/classic/crt.h"
#include "pc/cp437.h"
#include "pc/text.h"
#include "terminal/output.h"
#include "terminal/time_status.h"

namespace chat {

ChatScreen chatScreen;

namespace {

constexpr int kBoxColumns = 80;
constexpr int kInnerColumns = 78;
constexpr int kTextColumn = 2;
constexpr int kHeaderColumn = 3;
constexpr int kLastTextColumn = 79;  // column 80 holds the right border
constexpr int kHintRow = 24;
constexpr std::size_t kErasedHeaderLength = 52;

enum Color : int {
  kBlack = 0,
  kGreen = 2,
  kCyan = 3,
  kMagenta = 5,
  kLightGrey = 7,
  kLightBlue = 9,
  kLightGreen = 10,
  kLightRed = 12,
  kYellow = 14,
  kWhite = 15,
};

constexpr auto kTopLeft = pc::Cp437("╔");
constexpr auto kTopRight = pc::Cp437("╗");
constexpr auto kSeparatorLeft = pc::Cp437("╠");
constexpr auto kSeparatorRight = pc::Cp437("╣");
constexpr auto kBottomLeft = pc::Cp437("╚══ ");
constexpr auto kBottomRight = pc::Cp437("╝");
constexpr auto kVertical = pc::Cp437("║");
constexpr auto kHorizontal = pc::Cp437("═");
constexpr auto kGermanHelpHint = pc::Cp437("- für Online Hilfe");
constexpr auto kGermanSysopHint = pc::Cp437(" ALT-C für starten/beenden des Sysopchats");

bool German() { return chatConfig.language == kGerman; }

std::string Horizontal(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += kHorizontal.view();
  return s;
}

void BorderRow(std::string_view left, std::string_view right) {
  terminal::WriteBoth(std::string(left) + Horizontal(kInnerColumns) + std::string(right));
}

void WindowRows() {
  const std::string row = std::string(kVertical.view()) + pc::Repeat(' ', kInnerColumns) +
                          std::string(kVertical.view());
  for (int i = 0; i < chatScreen.windowLines; ++i) terminal::WriteBoth(row);
}

void BottomRow() {
  terminal::SetForeground(kLightBlue);
  terminal::WriteBoth(kBottomLeft);
  terminal::SetForeground(kMagenta);
  terminal::WriteBoth("\"");
  const std::string_view command = German() ? "/Hilfe" : "/Help";
  terminal::SetForeground(kYellow);
  terminal::WriteBoth(command);
  terminal::SetForeground(kMagenta);
  terminal::WriteBoth("\" ");
  const std::string_view hint = German() ? kGermanHelpHint.view() : "- for Online Help";
  terminal::SetForeground(kLightGreen);
  terminal::WriteBoth(hint);
  // "╚══ " and the quotes take 7 columns; then a blank, the line up to column 79, the corner.
  const std::size_t used = 4 + 1 + command.size() + 2 + hint.size() + 1;
  terminal::SetForeground(kLightBlue);
  terminal::WriteBoth(" " + Horizontal(kBoxColumns - 1 - used) + std::string(kBottomRight.view()));
}

// The sysop's row below the box, on the local screen only: a grey bar, with the ALT-C hint while
// a caller is connected.
void LocalHintRow() {
  door::DoorState& door = door::doorState;
  pc::Window(1, 1, kBoxColumns, door.screenRows);
  terminal::UpdateStatusLine();
  pc::GotoXY(1, kHintRow);
  terminal::SetLocalBackground(kLightGrey);
  terminal::SetLocalForeground(kBlack);
  pc::ClrEol();
  if (door.baudRate != 0) {
    pc::Write(German() ? kGermanSysopHint.view() : " ALT-C to enter/leave  sysopchat");
  }
  terminal::SetLocalBackground(kBlack);
}

// Text from another node's record may hold anything; control characters would move the cursor
// or reach the caller's terminal as commands, so they are shown as blanks.
std::string Showable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < ' ') c = ' ';
  }
  return out;
}

}  // namespace

int HeaderRow(int window) { return (window - 1) * (chatScreen.windowLines + 1) + 1; }

int LineRow(int window, int line) { return (window - 1) * chatScreen.windowLines + window + line; }

void DrawChatScreen() {
  terminal::ClearBoth();
  terminal::SetForeground(kLightBlue);
  BorderRow(kTopLeft, kTopRight);
  WindowRows();
  for (int window = 2; window <= chatConfig.nodeCount; ++window) {
    BorderRow(kSeparatorLeft, kSeparatorRight);
    WindowRows();
  }
  BottomRow();
  terminal::SetForeground(kCyan);
  terminal::WriteLineBoth(pc::Repeat(' ', 14) + chatProgram.programTitle.str());
  LocalHintRow();
}

void DrawHeader(int window) {
  const ChatWindow& w = windows[window];
  terminal::MoveCursor(kHeaderColumn, HeaderRow(window));
  terminal::SetForeground(kLightRed);
  terminal::WriteBoth(Showable(w.shownName));
  terminal::SetForeground(kLightBlue);
  terminal::WriteBoth(Horizontal(2));
  terminal::SetForeground(kGreen);
  terminal::WriteBoth(German() ? " Kanal " : " Channel ");
  terminal::SetForeground(kLightRed);
  door::doorState.doorText.WriteNumber(w.shownChannel);
  terminal::WriteBoth(" ");
  ReturnToTypingPosition();
}

void EraseHeader(int window) {
  terminal::MoveCursor(kHeaderColumn, HeaderRow(window));
  terminal::SetForeground(kLightBlue);
  terminal::WriteBoth(Horizontal(kErasedHeaderLength));
  ReturnToTypingPosition();
}

void RedrawWindow(int window) {
  for (int i = 1; i <= chatConfig.nodeCount && IsRecordIndex(i); ++i) {
    const NodeRecord& record = records[i];
    ChatWindow& w = windows[i];
    if (record.active != 0 && (record.name != w.shownName || record.channel != w.shownChannel)) {
      w.shownName = record.name;
      w.shownChannel = record.channel;
      DrawHeader(i);
    }
  }
  if (!IsRecordIndex(window)) return;
  ChatWindow& w = windows[window];
  if (!w.dirty) return;
  terminal::SetForeground(kWhite);
  w.dirty = false;
  for (int j = 1; j <= chatScreen.windowLines; ++j) {
    const pc::Text<78>& line = w.lines[j];
    pc::Text<78>& shown = w.shown[j];
    if (line != shown) {
      terminal::MoveCursor(kTextColumn, LineRow(window, j));
      terminal::WriteBoth(Showable(line));
      if (line.size() <= shown.size()) {
        // Just enough blanks to cover the old text, never over the right border.
        const std::size_t end = kTextColumn + line.size();  // the first column after the text
        const std::size_t room = end <= kLastTextColumn ? kLastTextColumn + 1 - end : 0;
        terminal::WriteBoth(pc::Repeat(' ', std::min(shown.size() - line.size() + 1, room)));
      }
    }
    shown = line;
    ReturnToTypingPosition();
  }
}

void ScrollWindow(int window) {
  ChatWindow& w = windows[window];
  const int last = chatScreen.windowLines;
  for (int j = 1; j <= last; ++j) w.lines[j] = w.lines[j + 1];
  w.lines[last + 1] = pc::Repeat(' ', 73);
  w.dirty = true;
  --w.currentLine;
  if (window == chatConfig.ownNode) --editor.cursorRow;
  RedrawWindow(window);
}

}  // namespace chat
