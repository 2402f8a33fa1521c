#include "chat/chat_screen.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "chat/records.h"
#include "chat/chat_node.h"
#include "chat/texts.h"
#include "door/chat_door.h"
#include "pc/classic/crt.h"
#include "pc/cp437.h"
#include "pc/text.h"

namespace chat {

namespace {

constexpr int kBoxColumns = 80;
constexpr int kInnerColumns = 78;
constexpr int kTextColumn = 2;
constexpr int kHeaderColumn = 3;
constexpr int kLastTextColumn = 79;  // column 80 holds the right border
constexpr int kHintRow = 24;
// From column 3 this reaches column 54: a name of up to 30 characters and two line characters
// leave 20 for the label, the channel number and the blank.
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
std::string Horizontal(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += kHorizontal.view();
  return s;
}

std::string BorderRow(std::string_view left, std::string_view right) {
  return std::string(left) + Horizontal(kInnerColumns) + std::string(right);
}

// Text from another node's record may hold anything; control characters would move the cursor
// or reach the caller's terminal as commands, so they are shown as blanks.
std::string Showable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Without the cast, CP437 characters above 127 could count as negative and be blanked too.
    if (static_cast<unsigned char>(c) < ' ') c = ' ';
  }
  return out;
}

}  // namespace

void ChatNode::WindowRows() {
  const std::string row = std::string(kVertical.view()) + pc::Repeat(' ', kInnerColumns) +
                          std::string(kVertical.view());
  // A row fills all 80 columns and carries no line end, so the next one starts by wrapping; a row
  // of another width would shift everything below it.
  for (int i = 0; i < windowLines; ++i) door.WriteBoth(row);
}

void ChatNode::BottomRow() {
  door.SetForeground(kLightBlue);
  door.WriteBoth(kBottomLeft);
  door.SetForeground(kMagenta);
  door.WriteBoth("\"");
  const std::string_view command = Say(texts::kHelpCommand);
  door.SetForeground(kYellow);
  door.WriteBoth(command);
  door.SetForeground(kMagenta);
  door.WriteBoth("\" ");
  const std::string_view hint = Say(texts::kHelpHint);
  door.SetForeground(kLightGreen);
  door.WriteBoth(hint);
  // "╚══ " and the quotes take 7 columns; then a blank, the line up to column 79, the corner.
  const std::size_t used = 4 + 1 + command.size() + 2 + hint.size() + 1;
  door.SetForeground(kLightBlue);
  // The subtraction is unsigned, so command and hint together may take at most 71 characters. With
  // 2 and 20, used is 30 and 49 line characters fill columns 31 to 79.
  door.WriteBoth(" " + Horizontal(kBoxColumns - 1 - used) + std::string(kBottomRight.view()));
}

// The sysop's row below the box, on the local screen only: a grey bar, with the ALT-C hint while
// a caller is connected.
void ChatNode::LocalHintRow() {
  pc::Window(1, 1, kBoxColumns, door.ScreenRows());
  door.UpdateStatusLine();
  HintBar(door.BaudRate() != 0 ? Say(texts::kSysopHint) : std::string_view());
  door.SetLocalBackground(kBlack);
}

// The colours are set before ClrEol because it fills the row with the current background. Cursor
// and colours stay changed afterwards; restoring them is up to the caller.
void ChatNode::HintBar(std::string_view text) {
  pc::GotoXY(1, kHintRow);
  door.SetLocalBackground(kLightGrey);
  door.SetLocalForeground(kBlack);
  pc::ClrEol();
  pc::Write(text);
}

void ChatNode::ShowLocalHint(std::string_view text) {
  const int column = pc::WhereX();
  const int row = pc::WhereY();
  const int fore = door.LocalForeground();
  const int back = door.LocalBackground();
  HintBar(text);
  door.SetLocalForeground(fore);
  door.SetLocalBackground(back);
  pc::GotoXY(column, row);
}

// With 3 lines per window, the headers of windows 1, 2 and 3 are on rows 1, 5 and 9.
int ChatNode::HeaderRow(int window) const { return (window - 1) * (windowLines + 1) + 1; }

int ChatNode::LineRow(int window, int line) const {
  return (window - 1) * windowLines + window + line;
}

void ChatNode::DrawChatScreen() {
  for (ChatWindow& window : windows) window.headerColumns = 0;  // the frame has no header yet
  door.ClearBoth();
  // From the clear on, the caller's line carries only what changes on the chat's screen.
  door.KeepScreenAsState();
  door.SetForeground(kLightBlue);
  door.WriteBoth(BorderRow(kTopLeft, kTopRight));
  WindowRows();
  for (int window = 2; window <= chatConfig.nodeCount; ++window) {
    door.WriteBoth(BorderRow(kSeparatorLeft, kSeparatorRight));
    WindowRows();
  }
  BottomRow();
  door.SetForeground(kCyan);
  door.WriteLineBoth(pc::Repeat(' ', 14) + programTitle.str());
  LocalHintRow();
}

void ChatNode::DrawHeader(int window) {
  ChatWindow& w = windows[window];
  const std::string name = Showable(w.shownName);
  const std::string_view label = Say(texts::kChannelLabel);
  door.MoveCursor(kHeaderColumn, HeaderRow(window));
  door.SetForeground(kLightRed);
  door.WriteBoth(name);
  door.SetForeground(kLightBlue);
  door.WriteBoth(Horizontal(2));
  door.SetForeground(kGreen);
  door.WriteBoth(label);
  door.SetForeground(kLightRed);
  door.WriteNumber(w.shownChannel);
  door.WriteBoth(" ");
  // A longer header drawn before (another name, a wider channel number) would show behind this
  // one: the border takes its place again.
  const std::size_t columns =
      name.size() + 2 + label.size() + std::to_string(w.shownChannel).size() + 1;
  if (w.headerColumns > columns) {
    door.SetForeground(kLightBlue);
    door.WriteBoth(Horizontal(w.headerColumns - columns));
  }
  w.headerColumns = static_cast<std::uint8_t>(columns);
  ReturnToTypingPosition();
}

void ChatNode::EraseHeader(int window) {
  door.MoveCursor(kHeaderColumn, HeaderRow(window));
  door.SetForeground(kLightBlue);
  door.WriteBoth(Horizontal(kErasedHeaderLength));
  windows[window].headerColumns = 0;
  ReturnToTypingPosition();
}

void ChatNode::RedrawWindow(int window) {
  // Changed headers of all windows are drawn here, even when the requested window is clean or its
  // index is out of range.
  for (int i = 1; i <= chatConfig.nodeCount && IsRecordIndex(i); ++i) DrawHeaderWhenChanged(i);
  if (!IsRecordIndex(window)) return;
  ChatWindow& w = windows[window];
  if (!w.dirty) return;
  door.SetForeground(kWhite);
  w.dirty = false;
  for (int j = 1; j <= windowLines; ++j) {
    const pc::Text<78>& line = w.lines[j];
    pc::Text<78>& shown = w.shown[j];
    if (line != shown) {
      door.MoveCursor(kTextColumn, LineRow(window, j));
      door.WriteBoth(Showable(line));
      // A longer line covers the old text by itself. When 4 characters replace 10, 7 blanks go to
      // columns 6 to 12; a full line of 78 leaves room for none.
      if (line.size() <= shown.size()) {
        // Just enough blanks to cover the old text, never over the right border.
        const std::size_t end = kTextColumn + line.size();  // the first column after the text
        const std::size_t room = end <= kLastTextColumn ? kLastTextColumn + 1 - end : 0;
        door.WriteBoth(pc::Repeat(' ', std::min(shown.size() - line.size() + 1, room)));
      }
    }
    shown = line;
    ReturnToTypingPosition();
  }
}

// The line just past the window moves up into view, so currentLine may be windowLines + 1 on
// entry. The buffer ends at index 10, which limits windowLines to 9.
void ChatNode::ScrollWindow(int window) {
  ChatWindow& w = windows[window];
  const int last = windowLines;
  for (int j = 1; j <= last; ++j) w.lines[j] = w.lines[j + 1];
  w.lines[last + 1] = pc::Repeat(' ', 73);
  w.dirty = true;
  --w.currentLine;
  // Only the own window holds the typing cursor. Its row must follow the text before RedrawWindow
  // returns the cursor there.
  if (window == chatConfig.ownNode) --editor.cursorRow;
  RedrawWindow(window);
}

}  // namespace chat
