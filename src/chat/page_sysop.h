#pragma once
// Paging the sysop with a two-tone call on the local speaker.

namespace chat {

void PageSysop();

}  // namespace chat
