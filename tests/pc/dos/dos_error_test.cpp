/*
 * Pins the wording of DOS error texts: exact strings for a few numbers, then a sweep that the
 * listed file-layer errors have a meaning of their own.
 */
#include "pc/dos/dos_error.h"

#include <gtest/gtest.h>

#include <initializer_list>

#include "pc/dos/files.h"

namespace {

TEST(DosErrorTest, NumbersCarryTheirMeaning) {
  struct Case {
    int number;
    const char* text;
  };
  // The last two rows have no meaning assigned, so they get the fallback wording but keep their
  // number, sign included.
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
  // This list is kept by hand, so a new error constant goes unchecked until it is added here.
  for (const int number : std::initializer_list<int>{
           pc::kFileNotFound, pc::kPathNotFound, pc::kTooManyOpenFiles, pc::kAccessDenied,
           pc::kInvalidHandle, pc::kDriveNotReady, pc::kGeneralFailure, pc::kFileExists,
           pc::kDiskReadError, pc::kDiskWriteError, pc::kFileNotOpen, pc::kFileNotOpenForInput,
           pc::kFileNotOpenForOutput, pc::kInvalidNumericFormat, pc::kNoMoreFiles}) {
    EXPECT_NE(pc::DosErrorMeaning(number), "unknown error") << number;
  }
}

}  // namespace
