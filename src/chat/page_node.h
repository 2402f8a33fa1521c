#pragma once
// Paging the caller on another node through a page file for the BBS.

#include <optional>
#include <string_view>

namespace chat {

void PageNode();
// Ends a dialogue in line 2 of the own window: the typing position goes to the window's last
// line, the current line with it, and the window is redrawn.
void DialogueWindowEnd();
// Fills every line of the own window with blanks, for a dialogue in line 2.
void ClearDialogueWindow();
// Puts the text into line 2 of the own window (none: line 2 keeps what it shows) and ends the
// dialogue step.
void ShowDialogueLine(std::optional<std::string_view> text);
// The German text for language 1, the English one for language 2, none for any other.
std::optional<std::string_view> GermanOrEnglish(std::string_view german, std::string_view english);

}  // namespace chat
