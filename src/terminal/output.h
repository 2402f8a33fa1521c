#pragma once
// Everything shown passes through here: to the caller over the port (unless local), mirrored on
// the local console. Colours and cursor moves reach the caller as ANSI sequences.

#include <cstdint>
#include <string>
#include <string_view>

namespace terminal {

void SendToCaller(std::string_view text);
void SendCharToCaller(char c);
void WriteBoth(std::string_view text);
void WriteLineBoth(std::string_view text = {});
void ClearBoth();
void MorePause();
void SetForeground(int color);
void SetBackground(int color);
void MoveCursor(int column, int row);
void SetLocalForeground(int color);
void SetLocalBackground(int color);
std::string NumberText(std::int32_t value);

}  // namespace terminal
