#pragma once
// Where the nodes of the chat meet: the records of every node, read and written. The chat
// holds the records as values and decides what to show; the place carries them between the
// nodes and keeps itself in order (a place lost or replaced is entered again with the records
// this node writes). Outcomes come back as values: 0 for success, else an error number the
// place's ErrorDetail explains (the shared file's are DOS errors, pc::DosError).

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "meet/node_record.h"
#include "meet/pending.h"

namespace meet {

// The exchange interval at the slowest speed (10): what a reader whose own is not known may have.
inline constexpr std::uint64_t kSlowestExchangeMs = 10 * 200;

// What a node tells the others of itself while it is in the chat.
struct NodeFacts {
  std::string name;              // the name in its record
  std::uint32_t exchangeMs = 0;  // its exchange interval (0: not told)
  std::uint32_t bbsNode = 0;     // the BBS's number of the node (0: the BBS gives none)
};

// The node's pause while the place is waited for (the door's: the line and the screen go on);
// false when a stop came.
using Pause = std::function<bool(std::uint16_t ms)>;

// A window the node was given (a fixed one) as the place sees it.
enum class WindowCheck : std::uint8_t {
  kFree,     // no running node holds it
  kHeld,     // a running node holds it
  kStopped,  // a stop came while the place was watched
};

// The claim of the lowest free window (auto).
enum class ClaimOutcome : std::uint8_t { kTaken, kFull, kStopped };
struct Claim {
  ClaimOutcome outcome = ClaimOutcome::kFull;
  int window = 0;  // the window taken
};

// What one beat found.
struct BeatOutcome {
  // Another run took the own window: this node gives way (its beat has stopped).
  bool windowTaken = false;
  // Records of nodes that stopped or left without their cleared record landing, freed in the
  // place: each index with the record as the node now holds it.
  std::vector<std::pair<int, NodeRecord>> freed;
};

class MeetingPlace {
 public:
  virtual ~MeetingPlace() = default;

  // Enters the place, making it when it is not there yet; the error (0: entered).
  virtual int Open() = 0;
  // Room for every record in the place entered (a place cut short gets its records back).
  virtual void MakeRoom() = 0;
  virtual bool IsOpen() const = 0;
  // Leaves the place; what is queued still goes out.
  virtual void Close() = 0;
  // Forgets everything kept of the place (a join again after the node gave its window way).
  virtual void Forget() = 0;
  // The records this node writes: its own, and the sysop's while he is in the chat (0: none).
  // A place entered again gets them written there again. cleared is what the own record
  // becomes should the program die (a fatal signal).
  virtual void TakeOwnRecords(int own, int sysop, const NodeRecord& cleared) = 0;
  // The program's death no longer writes the own record (it is another run's now, or freed).
  virtual void DropCrashRecord() = 0;

  // A write waited for (the registration), entering the place first when it is not; the error.
  virtual int WriteRecordNow(int index, const NodeRecord& record) = 0;
  // A read waited for of one record; the error. A failed read leaves in record what it got.
  virtual int ReadRecordNow(int index, NodeRecord& record) = 0;
  // A write queued: the node goes on. Its outcome is taken when it is back (TakeWriteResults);
  // a failure decides the re-entry of a lost place and WriteError.
  virtual void WriteRecord(int index, const NodeRecord& record) = 0;
  virtual void TakeWriteResults() = 0;
  // The latest write of the record: its error once it has landed.
  virtual Pending<int> LatestWrite(int index) const = 0;
  virtual bool WriteUnderWay(int index) const = 0;
  // The error of the latest record write (0: it went out).
  virtual int WriteError() const = 0;
  // Waits up to boundMs, while the place answers, for every write still on its way; how many
  // did not go out.
  virtual std::size_t FinishWrites(std::uint64_t boundMs) = 0;

  // The exchange: the place kept in order (entered again when it was lost or replaced, its own
  // records back where they went missing) ...
  virtual void KeepRecords() = 0;
  // ... the others' records of the read under way, once it is back, into records (1 to 5 but
  // own): the read's error then (0: it worked) ...
  virtual std::optional<int> TakeOthersRead(std::array<NodeRecord, 7>& records, int own) = 0;
  // ... and the next read begun, unless one is under way or the place is being entered again.
  virtual void StartOthersRead() = 0;
  virtual bool OthersReadOut() const = 0;
  // The error of the latest read of the others (0: it worked).
  virtual int ReadError() const = 0;
  // A read or re-entry the place has left unanswered beyond its bound.
  virtual bool Unanswered() const = 0;
  // Twice a second: the own record read back, and written again when the place lost it.
  virtual void KeepOwnRecord() = 0;

  // Presence. The join's check of a fixed window: whether a running node holds it (the place
  // is left then).
  virtual WindowCheck CheckWindow(int window, const Pause& pause) = 0;
  // The join's claim on auto: the lowest free one of the windows 1 to last, held against nodes
  // that claim it at the same moment; gaveWay is told of each window the node gave way on.
  virtual Claim ClaimWindow(int last, const NodeFacts& facts, const Pause& pause,
                            const std::function<void(int window)>& gaveWay) = 0;
  // Starts the own beat, once the own record is in the place; windowChosen for a window the
  // node claimed itself (auto), whose beat, finding another run there, goes on with its look.
  virtual void StartBeats(int own, bool windowChosen, const NodeFacts& facts) = 0;
  // The own beat and the own record kept, when the beat is due (BeatDueMs); with look, a look
  // at the others' beats as well, which frees the records of nodes that stopped.
  virtual BeatOutcome BeatWhenDue(bool look) = 0;
  // The clock time (pc::ClockMs) of the next beat; UINT64_MAX while the node does not beat.
  virtual std::uint64_t BeatDueMs() const = 0;
  // At the leave, before the cleared record goes out: the beat says the node is leaving, so
  // that the others free the record should the cleared one never land; KeepLeavingBeat keeps
  // it past StopBeats.
  virtual void MarkLeaving() = 0;
  virtual void KeepLeavingBeat() = 0;
  // Ends the own beat (while it is still this run's).
  virtual void StopBeats() = 0;
  // The BBS's number of the node in another window as its beat tells it; 0 where none does.
  virtual std::uint32_t BbsNodeOf(int window) const = 0;
  // The hold a writer of record index keeps between two slot switches: the longest exchange
  // interval among the nodes that read it (0 with none), a reader whose interval is not known
  // counting as unknownMs. records tells which nodes are in the chat.
  virtual std::uint64_t SlowestReaderMs(int index, const std::array<NodeRecord, 7>& records,
                                        std::uint64_t unknownMs) const = 0;
  // On the way out, the intervals of readers not known yet, looked up for a short while.
  virtual void LearnReaderIntervals(const std::array<NodeRecord, 7>& records,
                                    const Pause& pause) = 0;
  // The loop's sleep: up to ms (a turn a millisecond), shorter once wake says so or, where the
  // place can tell, once a record changed (another node's write landed, or the node's own).
  virtual void WaitForChange(std::uint32_t ms, const std::function<bool()>& wake) = 0;
  // A change of a record seen since the exchange's last read began (where the place can tell;
  // never where it cannot, and the exchange reads at its own pace).
  virtual bool ChangeSeen() const = 0;
  // Whether a reader of the own record may read a write a whole interval late, given the
  // slowest interval the readers told: a reader that polls (a read that came back late makes
  // its next one come an interval later), or a place whose writes are acknowledged before they
  // reach it. Readers woken by the change read it as it lands.
  virtual bool ReadsMayComeLate(std::uint64_t slowestReaderMs) const = 0;

  // Calls out that the place has not answered yet, and whether it has been silent beyond its
  // bound: a wait for it that ends then.
  virtual bool Waiting() const = 0;
  virtual bool Silent() const = 0;
  // Where the place is, for the log (the shared file's path).
  virtual std::string Name() const = 0;
  // The error for the log, with what the host shows as its cause.
  virtual std::string ErrorDetail(int error) const = 0;
  // The error means this node may not write the place (entering it was refused for access).
  virtual bool RefusesWrites(int error) const = 0;
};

}  // namespace meet
