#pragma once
// The channel command for the participant and for the sysop.

namespace chat {

void ChangeChannel();
void SysopChangeChannel();

}  // namespace chat
