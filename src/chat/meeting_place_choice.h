#pragma once
// The meeting place the chat's configuration names: the one place the chat names an
// implementation.

#include <memory>

#include "chat/chat_config.h"
#include "meet/meeting_place.h"

namespace chat {

// The shared files in the chat directory.
std::unique_ptr<meet::MeetingPlace> MakeMeetingPlace(const ChatConfig& config);

}  // namespace chat
