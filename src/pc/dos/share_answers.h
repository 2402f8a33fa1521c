#pragma once
// How the file service sees that a share answers. A call that takes many round trips on a share
// (the lookups of a path, a long read) counts each step as an answer of the worker that runs it,
// so that it does not look like a share gone silent. A step that fails because the share is gone
// (EIO, ENOTCONN, ESTALE, ETIMEDOUT: a client that reconnects) is no answer, and neither is the
// call it belongs to. The counter and the failure are the running thread's own.

#include <atomic>
#include <cstdint>

namespace pc {

// After a file-system step on this thread: ok, or the step's errno tells whether the share
// answered.
void ShareAnswered(bool ok);

// The counter this thread's steps bump: a worker's, or none (the caller's thread). A thread that
// runs part of a worker's call counts into the worker's.
std::atomic<std::uint64_t>* AnswersCounter();
void CountAnswersIn(std::atomic<std::uint64_t>* answers);

// Whether a step of the call this thread runs found the share gone; set false as a call begins.
bool ShareFailed();
void SetShareFailed(bool failed);

}  // namespace pc
