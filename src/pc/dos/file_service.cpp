#include "pc/dos/file_service.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "pc/devices/clock.h"
#include "pc/dos/file_jobs.h"
#include "pc/dos/share_answers.h"

namespace pc {

namespace {

// On a fake clock a call first gets this much real time while the machine's clock stands.
constexpr auto kFakeClockGrace = std::chrono::milliseconds(100);

// A call the work finished itself (a file of StartReadTextFiles) keeps its own result.
void FinishCalls(const std::vector<std::shared_ptr<FileCallState>>& calls) {
  for (const auto& call : calls) {
    if (call->Back()) continue;
    if (call != calls[0]) call->result.rc = calls[0]->result.rc;
    call->MarkBack();
  }
}

// A job of calls that all were dropped is of use to nobody (a job waited for has none).
bool Unwanted(const std::vector<std::shared_ptr<FileCallState>>& calls) {
  return std::all_of(calls.begin(), calls.end(), [](const auto& call) { return call->Dropped(); });
}

}  // namespace

// A lane's worker: callers queue jobs and wait for them while the share answers; its thread
// runs them in order. The thread holds this state as long as it runs, also after the service
// ended. The counts are atomic so that the share's silence can be judged without the lock.
struct FileService::Worker {
  std::mutex mutex;
  std::condition_variable queued;
  std::condition_variable finished;
  std::deque<Job> jobs;
  const Job* running = nullptr;  // the job on the worker, or none
  // Jobs run or dropped, and the steps of long jobs (ShareAnswered): what shows that the share
  // answers.
  std::atomic<std::uint64_t> answers{0};
  std::atomic<std::uint64_t> pendingJobs{0};  // jobs queued or running
  std::atomic<std::uint64_t> roundTripUs{0};  // the share's calls' time, a moving mean (real)
  std::multiset<int> usedFds;                 // the descriptors of the calls queued or running
  bool closing = false;  // the service has ended: the thread ends when the queue is empty

  bool Idle() const { return pendingJobs.load() == 0; }

  // A job done (answered: the share answered it) or dropped, under the lock.
  void Forget(const Job& job, bool answered) {
    if (answered) ++answers;
    --pendingJobs;
    if (job.usedFd >= 0) usedFds.erase(usedFds.find(job.usedFd));
  }

  static void Run(const std::shared_ptr<Worker>& self) {
    Worker& w = *self;
    CountAnswersIn(&w.answers);
    std::unique_lock lock(w.mutex);
    for (;;) {
      w.queued.wait(lock, [&] { return !w.jobs.empty() || w.closing; });
      if (w.jobs.empty()) return;
      Job job = std::move(w.jobs.front());
      w.jobs.pop_front();
      if (job.ticket->State() == JobState::kLateQueued && job.whenLate == WhenLate::kDrop &&
          Unwanted(job.calls)) {
        job.ticket->TakeOut();
        job.calls.clear();  // a dropped call ends before its job counts as done
        w.Forget(job, /*answered=*/false);
        w.finished.notify_all();
        continue;
      }
      job.ticket->Begin();
      w.running = &job;
      lock.unlock();
      const auto start = std::chrono::steady_clock::now();
      SetShareFailed(false);
      job.work();
      const auto tookUs =
          static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count());
      const bool answered = !ShareFailed();
      FinishCalls(job.calls);
      // A call its caller dropped ends here, before the job counts as done (an open's file is
      // closed with it).
      job.calls.clear();
      lock.lock();
      if (job.onShare && answered) {
        const std::uint64_t mean = w.roundTripUs.load(std::memory_order_relaxed);
        w.roundTripUs.store(mean == 0 ? tookUs : (7 * mean + tookUs) / 8,
                            std::memory_order_relaxed);
      }
      w.running = nullptr;
      w.Forget(job, answered);
      const bool late = job.ticket->Finish();
      w.finished.notify_all();
      if (late && job.undo) {
        lock.unlock();
        job.undo();
        lock.lock();
      }
    }
  }
};

FileService::FileService(const Clock& clock, std::function<bool(std::uint64_t)> sleepUntil)
    : clock_(clock), sleepUntil_(std::move(sleepUntil)) {}

bool FileService::SleepOutSlice(std::uint64_t sliceEndUs) {
  return sleepUntil_(std::max(sliceEndUs, clock_.NowUs() + 1));
}

FileService::~FileService() {
  for (Lane* lane : {&reads_, &upkeep_}) {
    if (!lane->worker || lane->pid != getpid()) continue;
    std::lock_guard lock(lane->worker->mutex);
    lane->worker->closing = true;
    lane->worker->queued.notify_all();
  }
  if (!ordered_.worker || ordered_.pid != getpid()) return;
  Worker& worker = *ordered_.worker;
  // The calls still queued (the leave's cleared record among them) get their time to land while
  // the share answers; a share silent beyond its bound already (the leave waited for it) is not
  // waited for again.
  using Steady = std::chrono::steady_clock;
  const auto silentBound = std::chrono::milliseconds(SilentBoundMs());
  auto lastAnswer = Steady::now() - std::chrono::microseconds(SilentUs(clock_.NowUs()));
  std::unique_lock lock(worker.mutex);
  std::uint64_t seen = worker.answers;
  const auto end = Steady::now() + std::chrono::milliseconds(kExitWriteBoundMs);
  while (!worker.Idle() && Steady::now() < end) {
    if (worker.answers != seen) {
      seen = worker.answers;
      lastAnswer = Steady::now();
    }
    if (Steady::now() - lastAnswer >= silentBound) break;  // the share is silent
    worker.finished.wait_for(lock, std::chrono::milliseconds(10));
  }
  worker.closing = true;
  worker.queued.notify_all();
}

FileService::Worker& FileService::StartedWorker(Lane& lane) {
  // A child after fork has no worker thread: it starts one of its own. The parent's state
  // stays where it is; its mutex may have been held at the fork.
  if (lane.worker && lane.pid == getpid()) return *lane.worker;
  lane.worker = std::make_shared<Worker>();
  lane.pid = getpid();
  lane.seenAnswers = 0;
  lane.lastProgressUs = clock_.NowUs();
  // The worker runs with every signal blocked, so that the door's signals reach its own thread.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  std::thread(Worker::Run, lane.worker).detach();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return *lane.worker;
}

// Notes when this thread last saw the lane's worker finish a call or stand idle; false for a
// lane whose worker is idle (or not started in this process).
bool FileService::NoteProgress(Lane& lane, std::uint64_t nowUs) {
  if (!lane.worker || lane.pid != getpid()) return false;
  const std::uint64_t finished = lane.worker->answers.load();
  const bool busy = !lane.worker->Idle();
  if (finished != lane.seenAnswers || !busy) {
    lane.seenAnswers = finished;
    lane.lastProgressUs = nowUs;
  }
  return busy;
}

// The share is silent while calls wait on some lane and none has finished on any lane that has
// calls waiting: a lane that answers shows that the share does.
std::uint64_t FileService::SilentUs(std::uint64_t nowUs) {
  bool busy = false;
  std::uint64_t lastUs = 0;
  for (Lane* lane : {&ordered_, &reads_, &upkeep_}) {
    if (!NoteProgress(*lane, nowUs)) continue;
    busy = true;
    lastUs = std::max(lastUs, lane->lastProgressUs);
  }
  return busy ? nowUs - lastUs : 0;
}

bool FileService::SilentBeyondBound(std::uint64_t nowUs) {
  return SilentUs(nowUs) >= SilentBoundMs() * 1000;
}

std::uint64_t FileService::SilentBoundMs() const {
  std::uint64_t roundTripUs = 0;
  for (const Lane* lane : {&ordered_, &reads_, &upkeep_}) {
    if (lane->worker) roundTripUs = std::max(roundTripUs, lane->worker->roundTripUs.load());
  }
  return std::max(kShareSilentMinMs, kShareSilentRoundTrips * (roundTripUs / 1000));
}

std::uint64_t FileService::CapWaits(std::uint64_t ms) {
  const std::uint64_t deadlineUs = ms == 0 ? 0 : clock_.NowUs() + ms * 1000;
  // A cap within a cap keeps the earlier deadline.
  return std::exchange(waitDeadlineUs_, waitDeadlineUs_ != 0 && waitDeadlineUs_ < deadlineUs
                                            ? waitDeadlineUs_
                                            : deadlineUs);
}

void FileService::RestoreWaits(std::uint64_t deadlineUs) { waitDeadlineUs_ = deadlineUs; }

bool FileService::PastWaitDeadline(std::uint64_t nowUs) const {
  return waitDeadlineUs_ != 0 && nowUs >= waitDeadlineUs_;
}

std::uint64_t FileService::SilentMs() { return SilentUs(clock_.NowUs()) / 1000; }

void FileService::Enqueue(Worker& worker, Job job) {
  if (job.recordFd >= 0) {
    // A queued write of the same record that nobody waits for is replaced by this one, which
    // finishes its call as well.
    for (auto it = worker.jobs.begin(); it != worker.jobs.end();) {
      if (it->recordFd == job.recordFd && it->recordNo == job.recordNo &&
          it->ticket->State() == JobState::kLateQueued) {
        job.calls.insert(job.calls.end(), it->calls.begin(), it->calls.end());
        it->ticket->TakeOut();
        it = worker.jobs.erase(it);
        --worker.pendingJobs;  // a write: no read descriptor to forget
      } else {
        ++it;
      }
    }
  }
  if (job.usedFd >= 0) worker.usedFds.insert(job.usedFd);
  worker.jobs.push_back(std::move(job));
  ++worker.pendingJobs;
  worker.queued.notify_one();
}

bool FileService::RunBounded(Job job) {
  Worker& worker = StartedWorker(ordered_);
  std::unique_lock lock(worker.mutex);
  const std::uint64_t startUs = clock_.NowUs();
  // A share that is silent beyond the bound will not be back soon: no waiting for it, and
  // nothing queued that would be dropped anyway.
  const bool silent = SilentBeyondBound(startUs) || PastWaitDeadline(startUs);
  if (silent && job.whenLate == WhenLate::kDrop) return false;
  const auto ticket = std::make_shared<JobTicket>(/*waitedFor=*/true);
  job.ticket = ticket;
  const auto done = [&ticket] { return ticket->State() == JobState::kDone; };
  Enqueue(worker, std::move(job));
  if (!silent) {
    // On a fake clock the worker first gets a while in real time while the machine's clock
    // stands, so that a call that is only slow on a loaded host costs the machine no time and
    // a test comes out the same however busy the host is; a call not back by then is stalled.
    if (clock_.IsFake() && worker.finished.wait_for(lock, kFakeClockGrace, done)) {
      return true;
    }
    // Slice by slice: the worker gets the slice in real time, then the machine sleeps out what
    // is left of it on its own clock (one step on a real clock, the whole slice on a fake one).
    for (std::uint64_t sliceEndUs = startUs + kTimeSliceUs;; sliceEndUs += kTimeSliceUs) {
      const std::uint64_t nowUs = clock_.NowUs();
      const auto realUs = std::chrono::microseconds(sliceEndUs > nowUs ? sliceEndUs - nowUs : 0);
      if (worker.finished.wait_for(lock, realUs, done)) return true;
      lock.unlock();
      bool slept = false;
      try {
        slept = SleepOutSlice(sliceEndUs);
      } catch (...) {
        // The run ends inside the wait: the call goes on as a late one.
        lock.lock();
        ticket->GiveUp();
        throw;
      }
      lock.lock();
      if (done()) return true;
      if (!slept || SilentBeyondBound(clock_.NowUs()) || PastWaitDeadline(clock_.NowUs())) break;
    }
  }
  ticket->GiveUp();
  return false;
}

// A record file on a disk of this machine does not stall the way a share does: its calls run
// at once on the caller's thread, with no hand-over to the worker (and no wake-up) per call.
bool FileService::RunForRecordFile(const RecordFile& file, Job job) {
  if (file.onShare) return RunBounded(std::move(job));
  job.work();
  return true;
}

std::function<void()> FileService::AwaitCallsBeside(int fd) const {
  std::vector<std::shared_ptr<Worker>> beside;
  for (const Lane* lane : {&reads_, &upkeep_}) {
    if (lane->worker && lane->pid == getpid()) beside.push_back(lane->worker);
  }
  return [fd, beside] {
    for (const std::shared_ptr<Worker>& worker : beside) {
      std::unique_lock lock(worker->mutex);
      worker->finished.wait(lock, [&] { return worker->usedFds.count(fd) == 0; });
    }
  };
}

FileCall FileService::Finished(std::shared_ptr<FileCallState> state) {
  state->MarkBack();
  FileCall call;
  call.state_ = std::move(state);
  return call;
}

FileCall FileService::StartCall(Lane& lane, bool onShare, Job job,
                                std::shared_ptr<FileCallState> state) {
  FileCall call;
  call.state_ = state;
  job.calls.push_back(std::move(state));
  if (!onShare) {
    job.work();
    FinishCalls(job.calls);
    return call;
  }
  // It runs whatever happens: the caller looks at its result later.
  job.whenLate = WhenLate::kFinish;
  QueueUnwaited(lane, std::move(job));
  return call;
}

void FileService::QueueUnwaited(Lane& lane, Job job) {
  Worker& worker = StartedWorker(lane);
  job.ticket = std::make_shared<JobTicket>(/*waitedFor=*/false);
  std::lock_guard lock(worker.mutex);
  NoteProgress(lane, clock_.NowUs());  // an idle lane's silence counts from now
  Enqueue(worker, std::move(job));
}

std::optional<FileCallResult> FileService::Result(const FileCall& call) const {
  if (!call.state_ || !call.state_->Back()) return std::nullopt;
  return call.state_->result;
}

std::optional<FileCallResult> FileService::AwaitResult(const FileCall& call) {
  if (!call.Started()) return std::nullopt;
  const auto back = [&call] { return call.state_->Back(); };
  const auto given = [&]() -> std::optional<FileCallResult> {
    if (back()) return call.state_->result;
    return std::nullopt;
  };
  const std::uint64_t startUs = clock_.NowUs();
  if (back() || SilentBeyondBound(startUs) || PastWaitDeadline(startUs)) return given();
  // As a call waited for (RunBounded): on a fake clock the call first gets a while in real time
  // while the machine's clock stands; then slice by slice, the worker getting each slice in real
  // time and the machine sleeping it out on its own clock.
  constexpr auto kSlice = std::chrono::microseconds(kTimeSliceUs);
  if (clock_.IsFake()) {
    const auto graceEnd = std::chrono::steady_clock::now() + kFakeClockGrace;
    while (!back() && std::chrono::steady_clock::now() < graceEnd) {
      std::this_thread::sleep_for(kSlice);
    }
  }
  while (!back()) {
    const std::uint64_t sliceEndUs = clock_.NowUs() + kTimeSliceUs;
    if (clock_.IsFake()) std::this_thread::sleep_for(kSlice);
    if (!SleepOutSlice(sliceEndUs)) break;
    const std::uint64_t nowUs = clock_.NowUs();
    if (SilentBeyondBound(nowUs) || PastWaitDeadline(nowUs)) break;
  }
  return given();
}

void FileService::DropCall(FileCall& call) {
  if (call.state_) call.state_->Drop();
  call.state_.reset();
}

std::size_t FileService::FinishWrites(std::uint64_t boundMs) {
  if (!ordered_.worker || ordered_.pid != getpid()) return 0;
  Worker& worker = *ordered_.worker;
  const std::uint64_t endUs = clock_.NowUs() + boundMs * 1000;
  std::unique_lock lock(worker.mutex);
  for (std::uint64_t sliceEndUs = clock_.NowUs() + kTimeSliceUs;
       !worker.Idle() && clock_.NowUs() < endUs; sliceEndUs += kTimeSliceUs) {
    const std::uint64_t nowUs = clock_.NowUs();
    const auto realUs = std::chrono::microseconds(sliceEndUs > nowUs ? sliceEndUs - nowUs : 0);
    if (worker.finished.wait_for(lock, realUs, [&] { return worker.Idle(); })) break;
    lock.unlock();
    const bool slept = SleepOutSlice(sliceEndUs);
    lock.lock();
    if (!slept || SilentBeyondBound(clock_.NowUs())) break;
  }
  return static_cast<std::size_t>(std::count_if(worker.jobs.begin(), worker.jobs.end(),
                                                [](const Job& job) { return job.recordFd >= 0; })) +
         (worker.running != nullptr && worker.running->recordFd >= 0 ? 1 : 0);
}

}  // namespace pc
