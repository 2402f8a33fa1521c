#pragma once
// DOS files on the host. DOS paths (backslashes or slashes, a drive letter mapped by
// VOSTREL_DRIVE_X) are mapped onto host paths, each name found without regard to case. Files
// are opened read/write, deny none: no host locks. Errors come back as DOS error numbers.
//
// Every call (opens, reads, writes, closes, directory searches) runs on a worker thread of the
// machine's file service, in the order the calls were made (the reads nobody waits for and the
// checks of open files run beside the others, on lanes of their own, see FileService). A caller
// waits for its call while the share answers: until the call is back, or until the share has
// been silent (no call finishing) for longer than a bound that follows the link (SilentBoundMs).
// A call given up then gives kDriveNotReady and goes on in the background, so that a stalled
// network share never freezes the caller: writes, creates and closes are still carried out in
// their order (a later write of the same record replaces a queued one), while reads, opens and
// searches that nobody waits for any more are dropped, or undone when they had begun. While the
// share is silent beyond the bound, new calls do not wait at all. Calls that the caller does not
// wait for at all (StartOpenRecordFile, StartReadRecords, QueueWriteRecord, StartRecordFileCheck,
// StartWriteTextFile, StartReadTextFiles) hand back a FileCall to look at later, or to wait for
// (AwaitResult).
//
// The parts, each of its own header: dos_error.h (the error numbers), dos_paths.h (DOS paths on
// the host), name_search.h (directory search), record_files.h (RecordFile), file_calls.h
// (FileCall) and file_service.h (FileService, which runs every call).

#include "pc/dos/dos_error.h"
#include "pc/dos/dos_paths.h"
#include "pc/dos/file_calls.h"
#include "pc/dos/file_service.h"
#include "pc/dos/name_search.h"
#include "pc/dos/record_files.h"
