#pragma once
// What the file service's lanes run: a job, where it is in its life, and the calls it finishes.
// For the service's own sources.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "pc/dos/file_calls.h"
#include "pc/dos/file_service.h"
#include "pc/dos/host_files.h"
#include "pc/dos/record_files.h"

namespace pc {

// What becomes of a job nobody waits for any more.
enum class WhenLate {
  kDrop,    // of use only to a caller who waits: dropped when not begun, undone when it was
  kFinish,  // a write, create or close: carried out in its order whatever the caller does
};

// Where a job is in its life on its lane. A caller that waits for a job gives it up when the
// share falls silent first (or its wait is cut short); a job that nobody waits for starts late.
enum class JobState : std::uint8_t {
  kQueued,       // in its lane's queue, its caller waiting
  kRunning,      // on the lane's worker, its caller waiting
  kDone,         // finished while its caller waited: the caller takes what it gave
  kLateQueued,   // in the queue, nobody waiting for it: a later write of its record replaces it
  kLateRunning,  // on the worker, nobody waiting for it
  kLateDone,     // finished with nobody waiting: what it took is given back (its undo)
  kTakenOut,     // taken out of the queue unrun: of use to nobody, or replaced by a later write
};

// A job's state, shared by the job and its caller; every transition is made under the lane
// worker's lock.
class JobTicket {
 public:
  explicit JobTicket(bool waitedFor)
      : state_(waitedFor ? JobState::kQueued : JobState::kLateQueued) {}
  JobState State() const { return state_; }
  // The worker takes the job from the queue.
  void Begin() {
    state_ = state_ == JobState::kQueued ? JobState::kRunning : JobState::kLateRunning;
  }
  // The job's work is over; true when nobody waited for it any more.
  bool Finish() {
    const bool late = state_ == JobState::kLateRunning;
    state_ = late ? JobState::kLateDone : JobState::kDone;
    return late;
  }
  // The caller stops waiting; a job already done stays done.
  void GiveUp() {
    if (state_ == JobState::kQueued) state_ = JobState::kLateQueued;
    if (state_ == JobState::kRunning) state_ = JobState::kLateRunning;
  }
  // A late job leaves the queue without running.
  void TakeOut() { state_ = JobState::kTakenOut; }

 private:
  JobState state_;
};

// Where a call whose caller goes on is: out (queued or running), dropped by its caller while out
// (DropCall), or back with its result. Read without the lane's lock.
enum class CallState : std::uint8_t { kOut, kDropped, kBack };

// A call whose caller goes on: the worker (or, on a local disk, the caller itself) fills in its
// result and then marks it back.
struct FileCallState {
  bool Back() const { return state.load(std::memory_order_acquire) == CallState::kBack; }
  bool Dropped() const { return state.load(std::memory_order_acquire) == CallState::kDropped; }
  // The result is in; a dropped call comes back too (it ends with its job).
  void MarkBack() { state.store(CallState::kBack, std::memory_order_release); }
  // The caller lets go of the call; one that is back stays back.
  void Drop() {
    CallState out = CallState::kOut;
    state.compare_exchange_strong(out, CallState::kDropped, std::memory_order_acq_rel);
  }

  std::atomic<CallState> state{CallState::kOut};
  FileCallResult result;
  RecordFile opened;  // of an open, until FinishOpen takes it; closed with the call otherwise

  FileCallState() = default;
  FileCallState(const FileCallState&) = delete;
  FileCallState& operator=(const FileCallState&) = delete;
  ~FileCallState() { CloseDescriptors(opened); }
};

struct FileService::Job {
  std::function<void()> work;
  std::function<void()> undo;  // after a late job: gives back what it took (descriptors)
  WhenLate whenLate = WhenLate::kDrop;
  int recordFd = -1;  // a record write: its file and record, replaced by a later write of it
  std::uint32_t recordNo = 0;
  std::shared_ptr<JobTicket> ticket;
  bool onShare = true;  // its time counts in the share's round trip
  int usedFd = -1;      // a call beside the ordered lane: the descriptor whose close waits for it
  // Calls that finish with this job: its own and those of the writes it replaced. The work
  // leaves the result in the first.
  std::vector<std::shared_ptr<FileCallState>> calls;
};

}  // namespace pc
