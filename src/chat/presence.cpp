// The node's presence in the meeting place as the chat sees it: the join's check of a fixed
// window and the claim on auto, the beat in the main loop and in a dialogue's key wait, what
// the others' beats tell (the BBS's node numbers, the readers' intervals), and the way out.

#include <cstdint>
#include <optional>
#include <string>

#include "chat/chat_node.h"
#include "door/command_line.h"
#include "door/chat_door.h"
#include "door/stop.h"
#include "pc/classic/log.h"
#include "terminal/output.h"

namespace chat {

meet::Pause ChatNode::PlacePause() {
  return [this](std::uint16_t ms) { return door.Pause(ms); };
}

meet::NodeFacts ChatNode::OwnFacts() const {
  return {chatName.str(),
          static_cast<std::uint32_t>(chatConfig.pollTurns > 0 ? chatConfig.pollTurns : 0),
          OwnBbsNode()};
}

door::Stop ChatNode::Refuse() {
  return RefuseJoin("Node " + terminal::NumberText(chatConfig.ownNode) +
                    " is already in the chat: another running node has the same node number");
}

MaybeStop ChatNode::RefuseHeldWindow() {
  switch (Place().CheckWindow(chatConfig.ownNode, PlacePause())) {
    case meet::WindowCheck::kFree:
      return std::nullopt;
    case meet::WindowCheck::kStopped:
      return door.PendingStop();
    case meet::WindowCheck::kHeld:
      break;
  }
  return Refuse();
}

void ChatNode::TakeWindow(int window, int last) {
  chatConfig.ownNode = static_cast<std::int16_t>(window);
  // Where the BBS gives no number of its own, the log names the node by its window, as it does
  // a window given by number.
  if (OwnBbsNode() == 0) {
    pc::SetLogSubject(window, door.CallerName());
  }
  pc::LogEvent("Window " + terminal::NumberText(window) + " of " + terminal::NumberText(last) +
               ", the lowest free one");
}

MaybeStop ChatNode::ClaimFreeWindow() {
  const int last = chatConfig.sysopInChat ? chatConfig.nodeCount - 1 : chatConfig.nodeCount;
  // No window is the node's until the claim has one (a join again after a lost window included):
  // a refused join's leave step then touches no record.
  chatConfig.ownNode = 0;
  const meet::Claim claim = Place().ClaimWindow(last, OwnFacts(), PlacePause(), [](int window) {
    pc::LogEvent("Window " + terminal::NumberText(window) +
                 " was claimed by another node at the same moment: trying another");
  });
  switch (claim.outcome) {
    case meet::ClaimOutcome::kTaken:
      TakeWindow(claim.window, last);
      return std::nullopt;
    case meet::ClaimOutcome::kStopped:
      return door.PendingStop();
    case meet::ClaimOutcome::kFull:
      break;
  }
  return RefuseFullChat(last);
}

void ChatNode::StartBeating() {
  Place().StartBeats(chatConfig.ownNode, chatConfig.autoWindow, OwnFacts());
  door.SetKeyWaitDuty({[this] { KeyWaitWork(); }, [this] { return KeyWaitDueMs(); }});
}

// A freed node's header goes at once, not only at the next exchange. Another run on the own
// window: a window the node chose itself is left at the next turn, for another one (a
// dialogue's key wait that found it goes on meanwhile); a window given by number is refused.
MaybeStop ChatNode::BeatWhenDue(bool look) {
  const meet::BeatOutcome beat = Place().BeatWhenDue(look);
  for (const auto& [index, record] : beat.freed) records[index] = record;
  if (!beat.freed.empty()) RefreshHeaders();
  if (!beat.windowTaken) return std::nullopt;
  if (chatConfig.autoWindow) {
    windowLost = true;
    return std::nullopt;
  }
  CloseChatFile();  // the leave step must not empty the record the other run wrote
  return Refuse();
}

MaybeStop ChatNode::LeaveLostWindow() {
  if (!windowLost) return std::nullopt;
  // The record and the beat are the other run's now: the leave step must not touch them.
  Place().DropCrashRecord();
  CloseChatFile();
  pc::LogEvent("Window " + terminal::NumberText(chatConfig.ownNode) +
               " was taken by another node at the same moment: taking another window");
  return door::Stop{door::StopReason::Refused};
}

MaybeStop ChatNode::LivenessTick() {
  if (auto stop = BeatWhenDue(/*look=*/true)) return stop;
  return LeaveLostWindow();
}

void ChatNode::KeepBeating() {
  if (BeatWhenDue(/*look=*/false)) door.RaiseStop(door::StopReason::Refused);
}

void ChatNode::MarkLeaving() { Place().MarkLeaving(); }

void ChatNode::KeepLeavingBeat() { Place().KeepLeavingBeat(); }

std::uint64_t ChatNode::SlowestReaderMs(int index, std::uint64_t unknownMs) const {
  return meetingPlace ? meetingPlace->SlowestReaderMs(index, records, unknownMs) : 0;
}

void ChatNode::LearnReaderIntervals() { Place().LearnReaderIntervals(records, PlacePause()); }

// The number the BBS gives this node, where it tells one (the drop file or --bbs-node); 0 where
// it does not.
std::uint32_t ChatNode::OwnBbsNode() const {
  const bool told = door.NodeFromDropFile() || door::ProgramCommandLine().bbsNode.has_value();
  return told ? door.NodeNumber() : 0;
}

std::uint32_t ChatNode::BbsNodeNumber(int window) const {
  std::uint32_t told = 0;
  if (window == chatConfig.ownNode) {
    told = OwnBbsNode();
  } else if (meetingPlace) {
    told = meetingPlace->BbsNodeOf(window);
  }
  return told != 0 ? told : static_cast<std::uint32_t>(window);
}

std::uint64_t ChatNode::LivenessDueMs() const {
  return meetingPlace ? meetingPlace->BeatDueMs() : UINT64_MAX;
}

void ChatNode::StopBeating() {
  door.SetKeyWaitDuty({});
  if (meetingPlace) meetingPlace->StopBeats();
}

}  // namespace chat
