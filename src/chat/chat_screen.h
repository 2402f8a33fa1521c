#pragma once
// The split screen: one window per node stacked in one box of 80 columns, the window buffers,
// and the three drawing operations.

#include <array>
#include <cstdint>

#include "pc/text.h"

namespace chat {

struct ChatWindow {
  std::array<pc::Text<78>, 11> lines;  // 1 to 10
  std::array<pc::Text<78>, 11> shown;  // 1 to 10
  std::int16_t currentLine = 1;
  std::int16_t lastLiveSlot = 1;
  pc::Text<30> shownName;
  std::uint16_t shownChannel = 0;
  bool dirty = false;
};

struct ChatScreen {
  std::array<ChatWindow, 7> windows;  // 1 to 6
  std::int16_t windowLines = 0;
};

extern ChatScreen chatScreen;
inline std::array<ChatWindow, 7>& windows = chatScreen.windows;

// Rows of window k: its header row and the row of its line j.
int HeaderRow(int window);
int LineRow(int window, int line);

void DrawChatScreen();
void DrawHeader(int window);
void EraseHeader(int window);
void RedrawWindow(int window);
void ScrollWindow(int window);

}  // namespace chat
