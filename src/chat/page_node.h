#pragma once
// Paging the caller on another node through a page file for the BBS.

namespace chat {

void PageNode();
// Puts the own window's typing position after a dialogue in line 2.
void DialogueWindowEnd();

}  // namespace chat
