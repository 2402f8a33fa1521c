#pragma once
// The meeting place as the shared files CHAT.DAT (chat_file.cpp) and CHATLIVE.DAT
// (liveness.cpp).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "meet/file/chat_file.h"
#include "meet/file/liveness.h"
#include "meet/meeting_place.h"
#include "meet/node_record.h"
#include "pc/dos/files.h"

namespace meet::file {

// The meeting place as the shared files in the chat directory: the records in CHAT.DAT, the
// beats in CHATLIVE.DAT. On a share the node never waits for the files: their reads, writes and
// checks run as calls it looks at later (pc::FileCall), and it shows what has come back.
class FilePlace final : public MeetingPlace {
 public:
  explicit FilePlace(std::string chatDir) : chatDir_(std::move(chatDir)) {}
  FilePlace(const FilePlace&) = delete;
  FilePlace& operator=(const FilePlace&) = delete;
  ~FilePlace() override = default;

  int Open() override;
  void MakeRoom() override;
  bool IsOpen() const override { return file.IsOpen(); }
  void Close() override;
  void Forget() override;
  void TakeOwnRecords(int own, int sysop, const NodeRecord& cleared) override;
  void DropCrashRecord() override;
  int WriteRecordNow(int index, const NodeRecord& record) override;
  int ReadRecordNow(int index, NodeRecord& record) override;
  void WriteRecord(int index, const NodeRecord& record) override;
  void TakeWriteResults() override;
  Pending<int> LatestWrite(int index) const override;
  bool WriteUnderWay(int index) const override;
  int WriteError() const override { return writeError; }
  std::size_t FinishWrites(std::uint64_t boundMs) override;
  void KeepRecords() override;
  std::optional<int> TakeOthersRead(std::array<NodeRecord, 7>& records, int own) override;
  void StartOthersRead() override;
  bool OthersReadOut() const override { return othersRead.Started(); }
  int ReadError() const override { return readError; }
  bool Unanswered() const override;
  void KeepOwnRecord() override;
  WindowCheck CheckWindow(int window, const Pause& pause) override;
  Claim ClaimWindow(int last, const NodeFacts& facts, const Pause& pause,
                    const std::function<void(int window)>& gaveWay) override;
  void StartBeats(int own, bool windowChosen, const NodeFacts& facts) override;
  BeatOutcome BeatWhenDue(bool look) override;
  std::uint64_t BeatDueMs() const override;
  void MarkLeaving() override;
  void KeepLeavingBeat() override;
  void StopBeats() override;
  std::uint32_t BbsNodeOf(int window) const override;
  std::uint64_t SlowestReaderMs(int index, const std::array<NodeRecord, 7>& records,
                                std::uint64_t unknownMs) const override;
  void LearnReaderIntervals(const std::array<NodeRecord, 7>& records, const Pause& pause) override;
  void WaitForChange(std::uint32_t ms, const std::function<bool()>& wake) override;
  bool ChangeSeen() const override;
  bool ReadsMayComeLate(std::uint64_t slowestReaderMs) const override;
  bool Waiting() const override;
  bool Silent() const override;
  std::string Name() const override { return Path(); }
  std::string ErrorDetail(int error) const override;
  bool RefusesWrites(int error) const override;

  // chatDir + CHAT.DAT, chatDir + CHATLIVE.DAT.
  std::string Path() const;
  std::string LivenessPath() const;
  // Creates CHAT.DAT with six cleared records and leaves it open; the DOS error of the creation.
  int Create();

  pc::RecordFile file;
  int openError = 0;   // the DOS error of the last open or re-open (0: it opened)
  int readError = 0;   // the DOS error of the latest read of the others (0: it worked)
  int writeError = 0;  // the DOS error of the latest record write (0: it went out)
  Liveness liveness;   // the side file and the beats

 private:
  int OpenFile();
  // Watches the open CHAT.DAT for changes, in place of the file watched before; stops watching
  // when it is not open. After every open, re-open and close.
  void WatchFile();
  // What the own beat tells as the node's interval: how long it takes from a write of CHAT.DAT
  // landing to reading it (kChangeReactionMs while the watch wakes it, else its interval).
  std::uint32_t OwnReactionMs() const;
  // A DOS error of a read or write, or, when it only says that the file is not open, the
  // error that kept the file from opening.
  int FileError(int rc) const;
  void TakeWriteResult(int index);
  // Re-opens CHAT.DAT into the same RecordFile (creating it with empty records, as at the join,
  // when it is missing), brings it to six records and writes the own record there again (and
  // the sysop's, when the sysop is in the chat).
  void Reopen();
  // At every exchange: re-opens when the path no longer names the open file (checked at once
  // on a local disk, every few seconds on a share); a file shorter than six records is brought
  // back to six.
  void KeepFile();

  // liveness.cpp
  const std::string& OwnMachine();
  int OpenLivenessFile();
  int CreateLivenessFile();
  bool KeepLivenessFileOpen();
  LivenessRecord ReadLiveness(int index);
  void WriteLiveness(int index, const LivenessRecord& record);
  bool OnThisMachine(const LivenessRecord& record);
  bool IsOwnProcess(const LivenessRecord& record);
  bool HasStopped(const LivenessRecord& record, const ObservedBeat& seen, std::uint64_t now);
  // Frees the record of a stopped node (into outcome) when it still carries the name the node
  // beat for; the beat is emptied unless it moved meanwhile.
  void FreeStoppedNode(int index, const LivenessRecord& beat, BeatOutcome& outcome);
  // Whether another run took the own window, as found in the latest read of the side file.
  bool AnotherRunTookWindow(const LivenessRecord& found);
  void PrepareOwnBeat(std::uint32_t beat, const NodeFacts& facts);
  std::optional<pc::FileCallResult> AwaitCall(const pc::FileCall& call, const Pause& pause);
  WindowUse JudgeWindow(const NodeRecord& record, const LivenessRecord& beat);
  bool LookAtWindows(int last, WindowLook& look, const Pause& pause);
  bool WatchBeatingWindows(int last, const WindowLook& look, int& window, const Pause& pause);
  bool HoldClaim(int window, bool& won, const Pause& pause);
  void WriteOwnBeat();
  void NoteBbsNodes(const Beats& beats);
  void NoteIntervals(const Beats& beats);
  void LookAtOthers(std::uint64_t now, const Beats& beats, BeatOutcome& outcome);
  pc::FileCall StartBeatsRead();
  void TakeReaderIntervals(const pc::FileCallResult& result);
  // The beats of the read under way, once back: false when the node gives its window way.
  bool TakeBeats(std::uint64_t now, bool look, BeatOutcome& outcome);

  std::string chatDir_;
  int own_ = 0;
  int sysop_ = 0;
  std::array<NodeRecord, kRecordCount + 1> latest_{};  // what this node last wrote of each
  NodeRecord clearedOwnRecord_;     // what a fatal signal writes over the own record
  pc::FileCall othersRead;          // the read of records 1 to 5 under way
  FileReopen reopen;                // after the file was lost or replaced
  FileCheck check;                  // path, length and own record
  NodeRecord checkedOwnRecord;      // the own record as it was when the check began
  bool checkHeldOwnWrites = false;  // no write of the own record was on its way then
  pc::FileCall ownRead;             // the own-record check's read under way
  NodeRecord ownReadRecord;         // the own record as it was when that read began
  std::array<pc::FileCall, kRecordCount + 1> writes;  // each record's latest write, until taken
};

}  // namespace meet::file
