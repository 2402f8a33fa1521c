/*
 * Builds a file-backed meeting place from the configured chat directory alone; the caller owns it.
 */
#include "chat/meeting_place_choice.h"

#include <memory>

#include "meet/file/file_place.h"

namespace chat {

std::unique_ptr<meet::MeetingPlace> MakeMeetingPlace(const ChatConfig& config) {
  return std::make_unique<meet::file::FilePlace>(config.chatDir);
}

}  // namespace chat
