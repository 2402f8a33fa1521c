#pragma once
// The DOS error numbers that the file calls give, the host errors they stand for, and what each
// number means, for the texts that tell a sysop about a fault.

#include <string>
#include <string_view>

namespace pc {

enum DosError : int {
  kDosOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kInvalidHandle = 6,    // the host no longer knows the open file (EBADF)
  kDriveNotReady = 21,   // the share did not answer the call; it goes on in the background
  kGeneralFailure = 31,  // the share failed the call (EIO, ESTALE, ENOTCONN)
  kFileExists = 80,
  kDiskReadError = 100,   // a read past the end of the file
  kDiskWriteError = 101,  // a write that did not go out whole (disk full)
  kFileNotOpen = 103,
  kFileNotOpenForInput = 104,
  kFileNotOpenForOutput = 105,
  kInvalidNumericFormat = 106,
};

// The DOS error number for a host errno. A read-only file system (EROFS) is 5, access denied,
// as a write-protected share is to DOS; FileService::ErrorText tells the two apart.
int DosErrorFromErrno(int hostErrno);

// True for the errors of a call whose open file is gone on the host (6 and 31: a share that was
// reconnected or lost its file handle): the file has to be opened again. FileService's
// RecordFileGone counts a file gone when a look at its descriptor fails so.
bool IsFileGoneError(int dosError);

// The meaning of a DOS error number in a few words ("path not found"); "unknown error" for a
// number DOS does not define.
std::string_view DosErrorMeaning(int errorNumber);

// "DOS error 3 (path not found)".
std::string DosErrorText(int errorNumber);

}  // namespace pc
