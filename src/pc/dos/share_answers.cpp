/*
 * Sorts each file-system step's outcome into thread-local state: an answer bumps the borrowed
 * counter, a lost share sets a flag that later successes leave set.
 */
#include "pc/dos/share_answers.h"

#include <cerrno>

namespace pc {

namespace {

thread_local std::atomic<std::uint64_t>* tAnswers = nullptr;
thread_local bool tShareFailed = false;

bool ShareGoneErrno(int e) { return e == EIO || e == ENOTCONN || e == ESTALE || e == ETIMEDOUT; }

}  // namespace

void ShareAnswered(bool ok) {
  // errno must still be the step's own here; ENOENT, for example, falls through and counts as an
  // answer.
  if (!ok && ShareGoneErrno(errno)) {
    tShareFailed = true;
    return;
  }
  if (tAnswers != nullptr) ++*tAnswers;
}

std::atomic<std::uint64_t>* AnswersCounter() { return tAnswers; }

void CountAnswersIn(std::atomic<std::uint64_t>* answers) { tAnswers = answers; }

bool ShareFailed() { return tShareFailed; }

void SetShareFailed(bool failed) { tShareFailed = failed; }

}  // namespace pc
