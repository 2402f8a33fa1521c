// The join: the caller's window checked, claimed or refused, the own record registered in the
// meeting place, and the two-slot writes of the lines into the records the node writes.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chat/chat_node.h"
#include "chat/meeting_place_choice.h"
#include "chat/texts.h"
#include "door/command_line.h"
#include "door/node_dat.h"
#include "door/stop.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/classic/log.h"
#include "pc/classic/system.h"
#include "pc/dos/files.h"
#include "pc/text.h"
#include "terminal/console_helpers.h"
#include "terminal/output.h"

namespace chat {

namespace {

constexpr std::int16_t kMaxWindows = 4;
constexpr std::int16_t kMinWindows = 2;

}  // namespace

std::string ChatNode::ChooseChatName() const {
  if (chatConfig.useAlias == "N" || chatConfig.useAlias == "n") return door.CallerName();
  return door.CallerAlias();
}

door::Stop ChatNode::RefuseJoin(std::string_view text) { return RefuseJoin(text, text); }

// No window is left for the caller: the caller reads when to come back, and the log which of
// the BBS's nodes was turned away.
door::Stop ChatNode::RefuseFullChat(int callerWindows) {
  const std::string count = terminal::NumberText(callerWindows);
  const std::string callerLine =
      std::string(Say(texts::kChatFull)) + count + std::string(Say(texts::kChatFullEnd));
  const std::uint32_t bbsNode = OwnBbsNode();
  return RefuseJoin(callerLine,
                    "The chat is full: all " + count + " windows are taken; " +
                        (bbsNode != 0 ? "BBS node " + std::to_string(bbsNode) + " turned away"
                                      : "turned away (the BBS gives no node number)"));
}

door::Stop ChatNode::RefuseJoin(std::string_view callerLine, std::string_view reason) {
  if (reason != callerLine) pc::WriteLine(reason);
  door.WriteLineBoth(callerLine);
  pc::LogStop(reason);
  return door::Stop{door::StopReason::Refused};
}

// Node counts and node numbers the layout has no place for, and a node on the sysop's window,
// stop the join (through the exit stop) before the chat file is touched.
MaybeStop ChatNode::CheckNodeNumbers() {
  const std::int16_t nodeCount = chatConfig.nodeCount;
  const std::int16_t ownNode = chatConfig.ownNode;
  if (nodeCount > kMaxWindows) return RefuseJoin("Maximal 4 Nodes allowed");
  if (nodeCount < kMinWindows) return RefuseJoin("At least 2 Nodes needed");
  // The claim of a free window keeps within the windows a caller may take.
  if (chatConfig.autoWindow) return std::nullopt;
  const std::string count = terminal::NumberText(nodeCount);
  if (ownNode < 1 || ownNode > nodeCount) {
    // Said alike whether --node or line 8 gives the number: the caller reads what the local
    // screen and the log say, in the caller's language.
    const std::string number = terminal::NumberText(ownNode);
    const std::optional<std::int16_t> fromCommandLine = door::ProgramCommandLine().node;
    const auto text = [&](bool german) {
      const auto form = [german](const Bilingual& t) {
        return std::string(german ? t.german : t.english);
      };
      return form(texts::kWindowOutside) + number + form(texts::kOutsideWindows) + count +
             (fromCommandLine ? " (--node " + number + ")" : form(texts::kFromLine8));
    };
    return RefuseJoin(text(German()), text(false));
  }
  // With the sysop in the chat, his record and window are the last one: a caller there would
  // chat under his name, and his lines would overwrite the caller's.
  if (chatConfig.sysopInChat && ownNode == nodeCount) {
    std::string text = "window " + count + " is the sysop's when line 15 is Y: give this node a " +
                       "window from 1 to " + terminal::NumberText(nodeCount - 1);
    if (nodeCount < kMaxWindows)
      text += ", or raise line 6 to " + terminal::NumberText(nodeCount + 1);
    return RefuseJoin(text);
  }
  return std::nullopt;
}

void ChatNode::ResetRecordsAndWindows() {
  for (int i = 1; i <= kRecordCount; ++i) {
    records[i] = EmptyRecord();
    ChatWindow& window = windows[i];
    window.dirty = false;
    window.lastLiveSlot = 1;
    window.currentLine = 1;
    window.shownName.Clear();
    for (auto& line : window.lines) line.Clear();
    for (auto& line : window.shown) line.Clear();
  }
}

// The own record must reach the file, or the others never see this node. A write that keeps
// failing (no chat directory, no access, a full disk) is given up after a bounded number of
// attempts, with the reason on the local screen.
MaybeStop ChatNode::RegisterOwnRecord() {
  int rc = pc::kDosOk;
  for (int attempt = 1; attempt <= kRegistrationAttempts; ++attempt) {
    if (attempt > 1 && !door.Pause(kRegistrationRetryMs)) return door.PendingStop();
    rc = Place().WriteRecordNow(chatConfig.ownNode, records[chatConfig.ownNode]);
    if (rc == pc::kDosOk) return std::nullopt;
  }
  return RefuseJoin(Say(texts::kChatNotAvailable),
                    "Cannot write " + Place().Name() + ": " + Place().ErrorDetail(rc));
}

void ChatNode::EnterSysopRecord() {
  const int sysop = chatConfig.nodeCount;
  NodeRecord& record = records[sysop];
  record.active = 1;
  record.name = chatConfig.sysopFirstName.str() + " " + chatConfig.sysopLastName.str();
  record.channel = 1;
  record.slot1 = AvailabilityText();
  WriteRecord(sysop);
}

void ChatNode::WriteSlotLine(int index, std::int16_t slot, std::string_view text) {
  if (!IsRecordIndex(index)) return;
  NodeRecord& record = records[index];
  (slot == 1 ? record.slot1 : record.slot2) = text;
  record.liveSlot = static_cast<std::uint16_t>(slot);
  WriteRecord(index);
}

pc::Text<78>& LiveSlotText(NodeRecord& record) {
  return record.liveSlot == 1 ? record.slot1 : record.slot2;
}

pc::Text<78>& OtherSlotText(NodeRecord& record) {
  return record.liveSlot == 1 ? record.slot2 : record.slot1;
}

MaybeStop ChatNode::JoinChat() {
  door.SetAltKeyHandler('C', [this] { ToggleSysopChat(); });
  door.SetAltKeyHandler('R', [this] { SysopReturnsCaller(); });
  sysopChat.sysopChatOn = false;
  sysopAvailable = false;
  if (chatConfig.sysopInChat) sysopAvailable = door::SysopAvailable(chatConfig.bbsDir);
  chatName = ChooseChatName();
  if (auto stop = CheckNodeNumbers()) return stop;

  pc::Randomize();
  ResetFigure();
  windowLines = chatConfig.nodeCount == 2 ? 8 : (chatConfig.nodeCount == 3 ? 6 : 4);
  ResetRecordsAndWindows();

  if (auto stop = chatConfig.autoWindow ? ClaimFreeWindow() : RefuseHeldWindow()) return stop;
  meet::MeetingPlace& place = Place();
  if (!place.IsOpen()) place.Open();  // the claim enters it to look at the windows
  place.MakeRoom();
  const int own = chatConfig.ownNode;
  NodeRecord& record = records[own];
  record.active = 1;
  record.name = chatName.view();
  record.channel = 1;
  if (const auto text = SayOrNone(texts::kEntersChat))
    record.slot1 = chatName.str() + std::string(*text);
  if (auto stop = RegisterOwnRecord()) return stop;
  NodeRecord cleared = record;
  meet::BlankRecord(cleared);
  Place().TakeOwnRecords(own, chatConfig.sysopInChat ? chatConfig.nodeCount : 0, cleared);
  StartBeating();
  if (chatConfig.sysopInChat) EnterSysopRecord();

  editor.leaveRequested = false;
  editor.inputLine.Clear();
  sysopChat.sysopLine.Clear();
  editor.ownSlot = 1;
  editor.pollCounter = 1;
  DrawChatScreen();

  editor.cursorColumn = 2;
  editor.cursorRow = static_cast<std::int16_t>(LineRow(own, 1));
  sysopChat.sysopSlot = 1;
  sysopChat.sysopColumn = 2;
  sysopChat.sysopRow = static_cast<std::int16_t>(LineRow(chatConfig.nodeCount, 1));
  return std::nullopt;
}

void ChatNode::WriteRecord(int index) {
  if (!IsRecordIndex(index)) return;
  Place().WriteRecord(index, records[index]);
}

void ChatNode::TakeWriteResults() {
  Place().TakeWriteResults();
  TakePageFileResults();
}

void ChatNode::WriteOwnLine(std::string_view text) {
  WriteSlotLine(chatConfig.ownNode, editor.ownSlot, text);
}

void ChatNode::WriteSysopLine(std::string_view text) {
  WriteSlotLine(chatConfig.nodeCount, sysopChat.sysopSlot, text);
}

void ChatNode::ClearRecord(int index) {
  if (!IsRecordIndex(index)) return;
  BlankRecord(records[index]);
  WriteRecord(index);
}

void ChatNode::CloseChatFile() {
  StopBeating();
  if (meetingPlace) meetingPlace->Close();
}

int ChatNode::ReadChatRecord(int index, NodeRecord& record) {
  return Place().ReadRecordNow(index, record);
}

meet::MeetingPlace& ChatNode::Place() {
  if (!meetingPlace) meetingPlace = MakeMeetingPlace(chatConfig);
  return *meetingPlace;
}

}  // namespace chat
