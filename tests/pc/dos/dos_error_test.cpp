/*
 * Pins two steps of error handling: a host errno becomes a DOS number, and that number yields a
 * text or the verdict that an open file is lost. The tests are tables run through pure calls with
 * no shared state, so their order is free. EXPECT macros let a loop go on after a mismatch, and
 * the streamed number names the failing row.
 */
#include "pc/dos/dos_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <initializer_list>
#include <utility>
#include <vector>

#include "pc/dos/name_search.h"

namespace {

TEST(DosErrorTest, NumbersCarryTheirMeaning) {
  struct Case {
    int number;
    const char* text;
  };
  // 7 and -1 have no meaning of their own, so they pin the fallback wording, number included.
  const Case cases[] = {
      {pc::kFileNotFound, "DOS error 2 (file not found)"},
      {pc::kPathNotFound, "DOS error 3 (path not found)"},
      {pc::kAccessDenied, "DOS error 5 (access denied)"},
      {pc::kDiskWriteError, "DOS error 101 (disk write error)"},
      {pc::kFileNotOpen, "DOS error 103 (file not open)"},
      {7, "DOS error 7 (unknown error)"},
      {-1, "DOS error -1 (unknown error)"},
  };
  for (const Case& c : cases) EXPECT_EQ(pc::DosErrorText(c.number), c.text);
}

TEST(DosErrorTest, EveryErrorTheFileLayerGivesHasAMeaning) {
  for (const int number : std::initializer_list<int>{
           pc::kFileNotFound, pc::kPathNotFound, pc::kTooManyOpenFiles, pc::kAccessDenied,
           pc::kInvalidHandle, pc::kDriveNotReady, pc::kGeneralFailure, pc::kFileExists,
           pc::kDiskReadError, pc::kDiskWriteError, pc::kFileNotOpen, pc::kFileNotOpenForInput,
           pc::kFileNotOpenForOutput, pc::kInvalidNumericFormat, pc::kNoMoreFiles}) {
    // The literal must stay equal to the fallback wording, or a number without a meaning would
    // pass.
    EXPECT_NE(pc::DosErrorMeaning(number), "unknown error") << number;
  }
}

// The mapping is many-to-one: EIO, ESTALE and ENOTCONN all become kGeneralFailure, so the original
// errno can't be recovered from the result.
TEST(DosErrorTest, HostErrorsMapToDosNumbers) {
  const std::vector<std::pair<int, int>> cases = {
      {0, pc::kDosOk},
      {ENOENT, pc::kFileNotFound},
      {ENOTDIR, pc::kPathNotFound},
      {EACCES, pc::kAccessDenied},
      {EPERM, pc::kAccessDenied},
      {EROFS, pc::kAccessDenied},
      {EISDIR, pc::kAccessDenied},
      {EMFILE, pc::kTooManyOpenFiles},
      {ENOSPC, pc::kDiskWriteError},
      {EBADF, pc::kInvalidHandle},
      {EIO, pc::kGeneralFailure},
      {ESTALE, pc::kGeneralFailure},
      {ENOTCONN, pc::kGeneralFailure},
  };
  for (const auto& [hostErrno, dosError] : cases) {
    EXPECT_EQ(pc::DosErrorFromErrno(hostErrno), dosError) << hostErrno;
  }
}

// A share that was reconnected or lost the file: the chat must know to open it again, and
// must not take a full disk, a late call or a missing file for that.
TEST(DosErrorTest, FileGoneErrorsAreTheLostHandles) {
  const std::vector<std::pair<int, bool>> cases = {
      {EBADF, true},   {EIO, true},     {ESTALE, true}, {ENOTCONN, true},
      {ENOSPC, false}, {ENOENT, false}, {EACCES, false}};
  for (const auto& [hostErrno, gone] : cases) {
    // The verdict sees only the DOS number: ESTALE becomes kGeneralFailure and counts as gone,
    // ENOSPC becomes kDiskWriteError and doesn't.
    EXPECT_EQ(pc::IsFileGoneError(pc::DosErrorFromErrno(hostErrno)), gone) << hostErrno;
  }
  // Passed in directly, since apart from kDosOk no errno in the mapping table yields these.
  for (const int dosError :
       {pc::kDosOk, pc::kDriveNotReady, pc::kDiskReadError, pc::kFileNotOpen}) {
    EXPECT_FALSE(pc::IsFileGoneError(dosError)) << dosError;
  }
}

}  // namespace
