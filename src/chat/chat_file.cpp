#include "chat/chat_file.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "chat/chat_node.h"
#include "chat/texts.h"
#include "door/command_line.h"
#include "door/stop.h"
#include "pc/classic/crt.h"
#include "pc/classic/dos.h"
#include "pc/classic/log.h"
#include "pc/classic/system.h"
#include "pc/cp437.h"
#include "pc/dos/program.h"
#include "pc/text.h"
#include "terminal/console_helpers.h"
#include "terminal/output.h"

namespace chat {

namespace {

constexpr std::string_view kChatFileName = "CHAT.DAT";
constexpr std::uint16_t kNodeDatSize = 251;
constexpr std::size_t kSysopAvailableByte = 115;
constexpr std::int16_t kMaxWindows = 4;
constexpr std::int16_t kMinWindows = 2;

void BlankRecord(NodeRecord& record) {
  record.name = pc::Repeat(' ', 30);
  record.slot1 = pc::Repeat(' ', 78);
  record.slot2 = pc::Repeat(' ', 78);
  record.active = 0;
}

// A record as a new file holds it.
NodeRecord EmptyRecord() {
  NodeRecord record;
  BlankRecord(record);
  record.channel = 1;
  record.liveSlot = 1;
  return record;
}

}  // namespace

// The BBS keeps the sysop's availability in one byte of node.dat. A file that is missing or
// too short to hold that byte counts as "not available".
bool ChatNode::ReadSysopAvailable() const {
  pc::RecordFile nodeDat;
  if (pc::OpenRecordFile(nodeDat, chatConfig.bbsDir + "\\node.dat", kNodeDatSize) != pc::kDosOk) {
    return false;
  }
  std::array<std::uint8_t, kNodeDatSize> bytes{};
  pc::ReadRecord(nodeDat, 0, bytes.data());  // a short read leaves the rest 0
  pc::CloseRecordFile(nodeDat);
  return bytes[kSysopAvailableByte] == 1;
}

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

// Opens CHAT.DAT, creating it when it does not exist yet; the DOS error of the open or the
// creation.
int ChatNode::OpenChatFile() {
  const int rc =
      OpenOrCreate(chatFile.file, ChatFilePath(), kRecordSize, [this] { return CreateChatFile(); });
  chatFile.openError = rc;
  WatchChatFile();
  return rc;
}

void ChatNode::WatchChatFile() { pc::WatchRecordFile(chatFile.file); }

int ChatNode::ChatFileError(int rc) const {
  return rc == pc::kFileNotOpen && chatFile.openError != pc::kDosOk ? chatFile.openError : rc;
}

// The own record must reach the file, or the others never see this node. A write that keeps
// failing (no chat directory, no access, a full disk) is given up after a bounded number of
// attempts, with the reason on the local screen.
MaybeStop ChatNode::RegisterOwnRecord() {
  int rc = pc::kDosOk;
  for (int attempt = 1; attempt <= kRegistrationAttempts; ++attempt) {
    if (attempt > 1 && !door.Pause(kRegistrationRetryMs)) return door.PendingStop();
    rc = chatFile.file.IsOpen() ? pc::kDosOk : OpenChatFile();
    if (rc == pc::kDosOk) {
      rc = pc::WriteRecord(chatFile.file, static_cast<std::uint32_t>(chatConfig.ownNode),
                           &records[chatConfig.ownNode]);
    }
    if (rc == pc::kDosOk) return std::nullopt;
  }
  return RefuseJoin(Say(texts::kChatNotAvailable),
                    "Cannot write " + ChatFilePath() + ": " +
                        pc::FileErrorText(ChatFilePath(), rc, pc::FileAccess::kReadWrite));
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

std::optional<pc::FileCallResult> CheckWhenDue(FileCheck& check, const pc::RecordFile& file,
                                               std::string_view dosPath, std::uint32_t minRecords,
                                               std::uint32_t recordNo) {
  if (!check.call.Started()) {
    if (pc::ClockMs() < check.dueMs) return std::nullopt;
    check.dueMs = FileCheck::kDueAfterThis;
    check.call = pc::StartRecordFileCheck(file, dosPath, minRecords, recordNo);
  }
  std::optional<pc::FileCallResult> result = pc::CallResult(check.call);
  if (!result) return std::nullopt;
  check.call = {};
  // An error meanwhile made the next one due at once.
  if (check.dueMs == FileCheck::kDueAfterThis) {
    check.dueMs = file.onShare ? pc::ClockMs() + kShareCheckIntervalMs : 0;
  }
  return result;
}

int OpenOrCreate(pc::RecordFile& file, std::string_view dosPath, std::uint16_t recordSize,
                 const std::function<int()>& create) {
  int rc = pc::OpenRecordFile(file, dosPath, recordSize);
  if (rc != pc::kFileNotFound) return rc;
  rc = create();
  // Another node made it in the meantime: that one is opened.
  if (rc == pc::kFileExists) rc = pc::OpenRecordFile(file, dosPath, recordSize);
  return rc;
}

std::optional<int> ReopenWhenBack(FileReopen& reopen, pc::RecordFile& file,
                                  std::string_view dosPath, std::uint16_t recordSize,
                                  const std::function<int()>& create) {
  if (file.IsOpen()) {
    reopen.onShare = file.onShare;
    pc::CloseRecordFile(file);
  }
  if (!reopen.call.Started()) {
    reopen.call = pc::StartOpenRecordFile(dosPath, recordSize, reopen.onShare);
  }
  std::optional<int> rc = pc::FinishOpen(reopen.call, file);
  if (!rc || *rc != pc::kFileNotFound) return rc;
  rc = create();
  if (*rc != pc::kFileExists) return rc;
  // Another node made it in the meantime: that one is opened.
  reopen.call = pc::StartOpenRecordFile(dosPath, recordSize, reopen.onShare);
  return pc::FinishOpen(reopen.call, file);
}

bool IsRecordIndex(int index) { return index >= 1 && index <= kRecordCount; }

std::string ChatNode::ChatFilePath() const {
  return chatConfig.chatDir + std::string(kChatFileName);
}

int ChatNode::CreateChatFile() {
  // Six cleared records at positions 0 to 5; record 0 is never used again. They are made
  // here rather than taken from memory, which holds the other nodes when the file is made
  // again during the chat.
  static_assert(sizeof(NodeRecord) == kRecordSize);
  std::array<NodeRecord, kRecordCount> empty;
  empty.fill(EmptyRecord());
  return pc::CreateRecordFileWith(chatFile.file, ChatFilePath(), kRecordSize, empty.data(),
                                  kRecordCount);
}

MaybeStop ChatNode::JoinChat() {
  door.SetAltKeyHandler('C', [this] { ToggleSysopChat(); });
  door.SetAltKeyHandler('R', [this] { SysopReturnsCaller(); });
  sysopChat.sysopChatOn = false;
  chatFile.sysopAvailable = false;
  if (chatConfig.sysopInChat) chatFile.sysopAvailable = ReadSysopAvailable();
  chatName = ChooseChatName();
  if (auto stop = CheckNodeNumbers()) return stop;

  pc::Randomize();
  ResetFigure();
  windowLines = chatConfig.nodeCount == 2 ? 8 : (chatConfig.nodeCount == 3 ? 6 : 4);
  ResetRecordsAndWindows();

  if (auto stop = chatConfig.autoWindow ? ClaimFreeWindow() : RefuseHeldWindow()) return stop;
  if (!chatFile.file.IsOpen()) OpenChatFile();  // the claim opens it to look at the windows
  pc::ExtendRecordFile(chatFile.file, kRecordCount);
  const int own = chatConfig.ownNode;
  NodeRecord& record = records[own];
  record.active = 1;
  record.name = chatName.view();
  record.channel = 1;
  if (const auto text = SayOrNone(texts::kEntersChat))
    record.slot1 = chatName.str() + std::string(*text);
  if (auto stop = RegisterOwnRecord()) return stop;
  chatFile.clearedOwnRecord = record;
  BlankRecord(chatFile.clearedOwnRecord);
  pc::SetCrashWrite(&chatFile.file, static_cast<std::uint32_t>(own), &chatFile.clearedOwnRecord);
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

// The write is queued; on a share it lands later, and its result is taken at the next
// exchange, or here when it has come back already (always on a local disk).
void ChatNode::WriteRecord(int index) {
  if (!IsRecordIndex(index)) return;
  chatFile.writes[index] =
      pc::QueueWriteRecord(chatFile.file, static_cast<std::uint32_t>(index), &records[index]);
  TakeWriteResult(index);
}

void ChatNode::TakeWriteResult(int index) {
  const std::optional<pc::FileCallResult> result = pc::CallResult(chatFile.writes[index]);
  if (!result) return;
  const pc::ShortFileWaits upkeep(kUpkeepWaitMs);
  chatFile.writes[index] = {};
  int rc = result->rc;
  if (rc != pc::kDosOk) chatFile.check.dueMs = 0;  // the file's checks come at once
  // The file was lost (a share that went away): the node enters it again, with this record.
  if (rc != pc::kDosOk && chatFile.file.IsOpen() && pc::RecordFileGone(chatFile.file)) {
    ReopenChatFile();
    rc = chatFile.file.IsOpen() ? pc::kDosOk : pc::kFileNotOpen;
    // The re-open wrote the own record; another one goes out again, its result taken later.
    if (index != chatConfig.ownNode && chatFile.file.IsOpen()) {
      chatFile.writes[index] =
          pc::QueueWriteRecord(chatFile.file, static_cast<std::uint32_t>(index), &records[index]);
    }
  }
  chatFile.writeError = ChatFileError(rc);
}

void ChatNode::TakeWriteResults() {
  for (int index = 1; index <= kRecordCount; ++index) TakeWriteResult(index);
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
  if (chatFile.file.IsOpen()) pc::CloseRecordFile(chatFile.file);
  WatchChatFile();  // the file is closed: nothing is watched
}

int ChatNode::ReadChatRecord(int index, NodeRecord& record) {
  const auto position = static_cast<std::uint32_t>(index);
  const int rc = pc::ReadRecord(chatFile.file, position, &record);
  // A file that is not open at all (a re-open failed) is tried again by the next exchange, once.
  if (rc == pc::kDosOk || rc == pc::kDiskReadError || !chatFile.file.IsOpen() ||
      !pc::RecordFileGone(chatFile.file)) {
    return rc;
  }
  ReopenChatFile();
  return rc;
}

// The node enters the file the path names again, with its records; on a share the exchanges
// look for the open until it is back.
void ChatNode::ReopenChatFile() {
  chatFile.othersRead = {};
  chatFile.check = {};
  chatFile.ownRead = {};
  const std::optional<int> rc = ReopenWhenBack(chatFile.reopen, chatFile.file, ChatFilePath(),
                                               kRecordSize, [this] { return CreateChatFile(); });
  if (!rc) return;
  chatFile.openError = *rc;
  // The file the path names now is watched; the read after the re-open sees what landed there
  // before.
  WatchChatFile();
  if (*rc != pc::kDosOk) return;  // tried again at the next exchange
  pc::ExtendRecordFile(chatFile.file, kRecordCount);
  const int own = chatConfig.ownNode;
  WriteRecord(own);
  const int sysop = chatConfig.nodeCount;
  if (chatConfig.sysopInChat && IsRecordIndex(sysop) && sysop != own) WriteRecord(sysop);
}

// On a local disk at every exchange, on a share kShareCheckIntervalMs after the last one and at
// once after an error: the checks run as one call, and the node acts on them when they are back.
// A share may give a replaced file the old one's number, so there the file the path names must
// also hold the own record as it was when the check began.
void ChatNode::KeepChatFile() {
  if (!chatFile.file.IsOpen() || chatFile.reopen.call.Started()) {
    ReopenChatFile();
    return;
  }
  const int own = chatConfig.ownNode;
  if (!chatFile.check.call.Started()) {
    TakeWriteResult(own);
    if (chatFile.reopen.call.Started()) return;  // the write found the file gone
    chatFile.checkedOwnRecord = records[own];
    chatFile.checkHeldOwnWrites = !chatFile.writes[own].Started();
  }
  const std::optional<pc::FileCallResult> result = CheckWhenDue(
      chatFile.check, chatFile.file, ChatFilePath(), kRecordCount, static_cast<std::uint32_t>(own));
  if (!result) return;
  // The record tells only when every write of it had landed when the check began and none was
  // made while it ran: the check runs beside the writes, so it may read the record before or
  // after a later one.
  const bool recordTells = chatFile.file.onShare && result->rc == pc::kDosOk &&
                           chatFile.checkHeldOwnWrites &&
                           std::memcmp(&records[own], &chatFile.checkedOwnRecord, kRecordSize) == 0;
  const bool replaced =
      result->rc == pc::kFileNotFound ||
      (recordTells &&
       (result->bytes.size() != kRecordSize ||
        std::memcmp(result->bytes.data(), &chatFile.checkedOwnRecord, kRecordSize) != 0));
  if (replaced) ReopenChatFile();
}

// Twice a second: the own record read back, and written again when the file no longer holds it
// as it was when the read began. No read goes out while a write of it is still on its way.
void ChatNode::KeepOwnRecord() {
  const int own = chatConfig.ownNode;
  if (!IsRecordIndex(own) || !chatFile.file.IsOpen()) return;
  if (!chatFile.ownRead.Started()) {
    TakeWriteResult(own);
    if (chatFile.writes[own].Started()) return;
    chatFile.ownReadRecord = records[own];
    chatFile.ownRead = pc::StartReadRecords(chatFile.file, static_cast<std::uint32_t>(own), 1,
                                            pc::ReadLane::kUpkeep);
  }
  const std::optional<pc::FileCallResult> result = pc::CallResult(chatFile.ownRead);
  if (!result) return;
  chatFile.ownRead = {};
  const bool held = result->rc == pc::kDosOk && result->bytes.size() == kRecordSize &&
                    std::memcmp(result->bytes.data(), &chatFile.ownReadRecord, kRecordSize) == 0;
  // A record changed since the read began has a write of its own on the way.
  if (!held && std::memcmp(&records[own], &chatFile.ownReadRecord, kRecordSize) == 0) {
    WriteRecord(own);
  }
}

}  // namespace chat
