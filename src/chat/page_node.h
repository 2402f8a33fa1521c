#pragma once
// Paging the caller on another node through a page file for the BBS.

namespace chat {

void PageNode();
// Ends a dialogue in line 2 of the own window: the typing position goes to the window's last
// line, the current line with it, and the window is redrawn.
void DialogueWindowEnd();
// Fills every line of the own window with blanks, for a dialogue in line 2.
void ClearDialogueWindow();

}  // namespace chat
