/*
 * Translates a host errno into one of eight DOS numbers, and looks up the words for a number in
 * one constant table. The two are independent: the table also holds numbers that the errno switch
 * does not produce, such as 152. No state is kept, so the order of calls does not matter.
 */
#include "pc/dos/dos_error.h"

#include <array>
#include <cerrno>
#include <utility>

namespace pc {

namespace {

// The numbers of the DOS services and of the run-time system's file operations.
constexpr std::array<std::pair<int, std::string_view>, 30> kMeanings = {{
    {0, "no error"},
    {1, "invalid function number"},
    {2, "file not found"},
    {3, "path not found"},
    {4, "too many open files"},
    {5, "access denied"},
    {6, "invalid file handle"},
    {8, "not enough memory"},
    {12, "invalid file access code"},
    {15, "invalid drive number"},
    {16, "cannot remove current directory"},
    {17, "cannot rename across drives"},
    {18, "no more files"},
    {19, "disk is write-protected"},
    {21, "drive not ready"},
    {29, "write fault"},
    {30, "read fault"},
    {31, "general failure"},
    {32, "sharing violation"},
    {33, "lock violation"},
    {39, "disk full"},
    {80, "file exists"},
    {100, "disk read error"},
    {101, "disk write error"},
    {102, "file not assigned"},
    {103, "file not open"},
    {104, "file not open for input"},
    {105, "file not open for output"},
    {106, "invalid numeric format"},
    {152, "drive not ready"},
}};

}  // namespace

// An errno without its own case comes out as 5, the one number for which FileService::ErrorText
// looks at the host for a cause.
int DosErrorFromErrno(int hostErrno) {
  switch (hostErrno) {
    case 0:
      return kDosOk;
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyOpenFiles;
    case EBADF:
      return kInvalidHandle;
    case EIO:
    case ESTALE:
    case ENOTCONN:
      return kGeneralFailure;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return kDiskWriteError;
    default:
      return kAccessDenied;  // EACCES, EPERM, EROFS, EISDIR and the rest
  }
}

// Depends on the switch above: ESTALE becomes 31 and so counts as gone, while ENOSPC becomes 101
// and does not.
bool IsFileGoneError(int dosError) {
  return dosError == kInvalidHandle || dosError == kGeneralFailure;
}

std::string_view DosErrorMeaning(int errorNumber) {
  for (const auto& [number, meaning] : kMeanings) {
    if (number == errorNumber) return meaning;
  }
  // The views point at string literals, so they stay valid after the call.
  return "unknown error";
}

std::string DosErrorText(int errorNumber) {
  return "DOS error " + std::to_string(errorNumber) + " (" +
         std::string(DosErrorMeaning(errorNumber)) + ")";
}

}  // namespace pc
