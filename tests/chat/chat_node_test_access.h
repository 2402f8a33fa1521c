#pragma once
// The one way into a chat node's state for tests that must put it into a state that no entry
// point makes (another node's record as this node last saw it, a scroll position, a figure in
// mid-walk, the turn before an exchange). Everything a test only reads goes through the node's
// const accessors instead.

#include <cstddef>
#include <cstdint>

#include "chat/chat_node.h"

namespace chat {

struct ChatNodeTestAccess {
  static ChatConfig& Config(ChatNode& node) { return node.chatConfig; }
  static NodeRecord& Record(ChatNode& node, int index) {
    return node.records.at(static_cast<std::size_t>(index));
  }
  static ChatWindow& Window(ChatNode& node, int window) {
    return node.windows.at(static_cast<std::size_t>(window));
  }
  static Editor& LineEditor(ChatNode& node) { return node.editor; }
  static SysopChat& SysopChatState(ChatNode& node) { return node.sysopChat; }
  static Figure& FigureState(ChatNode& node) { return node.figure; }
  // The join has begun, as Start marks it, for a start that sets the node up step by step.
  static void MarkChatBegun(ChatNode& node) { node.chatBegun = true; }
  // The next turn runs the exchange.
  static void ExchangeNextTurn(ChatNode& node) {
    node.editor.pollCounter = static_cast<std::int16_t>(node.chatConfig.pollTurns - 1);
  }
};

}  // namespace chat
