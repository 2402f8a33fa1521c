#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pc/classic/dos.h"
#include "support/drive_c.h"
#include "support/stalled_file.h"
#include "support/virtual_pc.h"

namespace {

namespace fs = std::filesystem;
using FilesTest = support::DriveCTest;

TEST_F(FilesTest, ATextFileOpenedByNameTakesItsNameAsWritten) {
  dir.Write("Bbs/MWork/WhoSon.1", "one");
  struct Case {
    std::string dosPath;
    int rc;
  };
  const std::vector<Case> cases = {
      {"C:\\Bbs\\MWork\\WhoSon.1", pc::kDosOk},
      {"C:\\BBS\\MWORK\\WhoSon.1", pc::kDosOk},
      {"C:\\BBS\\MWORK\\whoson.1", pc::kFileNotFound},
      {"C:\\BBS\\NONE\\WhoSon.1", pc::kPathNotFound},
      {"C:\\BBS\\MWork", pc::kAccessDenied},  // a directory
      {"D:\\WhoSon.1", pc::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosPath);
    pc::TextFile text;
    EXPECT_EQ(text.ResetByName(c.dosPath), c.rc);
    EXPECT_EQ(text.IsOpen(), c.rc == pc::kDosOk);
    if (c.rc == pc::kDosOk) {
      EXPECT_EQ(text.ReadLine(), "one");
    }
  }
  pc::TextFile text;
  EXPECT_EQ(text.Reset("C:\\BBS\\MWORK\\whoson.1"), pc::kDosOk) << "any case";
}

// A text file written in the background: the first of its names that is there is replaced,
// else the first is created; the text goes in whole.
TEST_F(FilesTest, ATextFileWrittenInTheBackgroundReplacesTheFirstNameThere) {
  struct Case {
    const char* name;
    std::vector<std::string> existing;  // in Bbs/MWork, each holding "old page\r\nmore\r\n"
    std::string text;
    std::set<std::string> after;  // the files of MWork but WhoSon.1 afterwards
    std::string written;          // the file that holds the text
  };
  const std::vector<Case> cases = {
      {"none there: the first is created", {}, "JOHN\r\n", {"page.3"}, "page.3"},
      {"the second there", {"PAGE.3"}, "JOHN\r\n", {"PAGE.3"}, "PAGE.3"},
      {"both there: the first", {"page.3", "PAGE.3"}, "JOHN\r\n", {"page.3", "PAGE.3"}, "page.3"},
      {"another spelling, found as a creation finds it",
       {"Page.3"},
       "JOHN\r\n",
       {"Page.3"},
       "Page.3"},
      {"no text: an empty file", {"PAGE.3"}, "", {"PAGE.3"}, "PAGE.3"},
  };
  const std::string old = "old page\r\nmore\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(At("Bbs/MWork"))) {
      if (entry.path().filename() != "WhoSon.1") fs::remove(entry.path());
    }
    for (const std::string& name : c.existing) dir.Write("Bbs/MWork/" + name, old);
    const pc::FileCall call =
        pc::StartWriteTextFile("C:\\BBS\\MWORK", {"page.3", "PAGE.3"}, c.text);
    EXPECT_EQ(pc::FinishWrites(pc::kExitWriteBoundMs), 0u);
    ASSERT_TRUE(pc::CallResult(call).has_value());
    EXPECT_EQ(pc::CallResult(call)->rc, pc::kDosOk);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(At("Bbs/MWork"))) {
      if (entry.path().filename() != "WhoSon.1") names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, c.after);
    EXPECT_EQ(dir.Read("Bbs/MWork/" + c.written), c.text);
    for (const std::string& name : c.after) {
      if (name != c.written) {
        EXPECT_EQ(dir.Read("Bbs/MWork/" + name), old) << name;
      }
    }
  }
}

TEST_F(FilesTest, ATextFileThatCannotBeWrittenInTheBackgroundGivesItsError) {
  fs::create_directories(At("Bbs/MWork/page.3"));
  struct Case {
    std::string dosDirectory;
    int rc;
  };
  const std::vector<Case> cases = {
      {"D:\\", pc::kPathNotFound},
      {"C:\\BBS\\NONE", pc::kPathNotFound},
      {"C:\\BBS\\MWORK", pc::kAccessDenied},  // a directory in its place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dosDirectory);
    const pc::FileCall call = pc::StartWriteTextFile(c.dosDirectory, {"page.3"}, "JOHN\r\n");
    EXPECT_EQ(pc::FinishWrites(pc::kExitWriteBoundMs), 0u);
    ASSERT_TRUE(pc::CallResult(call).has_value());
    EXPECT_EQ(pc::CallResult(call)->rc, c.rc);
  }
}

// Text files read in the background, a call for each: found by its names as written, else by a
// search for the first name (without regard to case); a directory or no file is no file.
TEST_F(FilesTest, TextFilesReadInTheBackgroundAreFoundByTheirNamesOrASearch) {
  dir.Write("Bbs/MWork/WhoSon.1", "one\r\n");
  dir.Write("Bbs/MWork/whoson.2", "two");
  dir.Write("Bbs/MWork/WHOSON.3", "three");
  dir.Write("Bbs/MWork/whoson.5", "five");
  dir.Write("Bbs/MWork/WHOSON.5", "FIVE");
  fs::create_directories(At("Bbs/MWork/whoson.4"));
  struct Case {
    const char* name;
    std::vector<std::string> names;
    int rc;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"the first name", {"whoson.2", "WHOSON.2"}, pc::kDosOk, "two"},
      {"the second name", {"whoson.3", "WHOSON.3"}, pc::kDosOk, "three"},
      {"both there: the first", {"whoson.5", "WHOSON.5"}, pc::kDosOk, "five"},
      {"another spelling, found by a search", {"whoson.1", "WHOSON.1"}, pc::kDosOk, "one\r\n"},
      {"a directory is no file", {"whoson.4", "WHOSON.4"}, pc::kFileNotFound, ""},
      {"no file", {"whoson.6", "WHOSON.6"}, pc::kFileNotFound, ""},
  };
  std::vector<std::vector<std::string>> files;
  for (const Case& c : cases) files.push_back(c.names);
  // The directory as written differs from the disk's in case: it is matched.
  const std::vector<pc::FileCall> calls = pc::StartReadTextFiles("C:\\BBS\\MWORK", files);
  ASSERT_EQ(calls.size(), cases.size());
  EXPECT_EQ(pc::FinishWrites(pc::kExitWriteBoundMs), 0u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::optional<pc::FileCallResult> result = pc::CallResult(calls[i]);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->rc, cases[i].rc);
    EXPECT_EQ(result->bytes, cases[i].bytes);
  }

  const std::vector<std::pair<std::string, int>> directories = {
      {"C:\\BBS\\NONE", pc::kFileNotFound},
      {"D:\\MWORK", pc::kPathNotFound},
  };
  for (const auto& [directory, rc] : directories) {
    const std::vector<pc::FileCall> none = pc::StartReadTextFiles(directory, {{"whoson.2"}});
    EXPECT_EQ(pc::FinishWrites(pc::kExitWriteBoundMs), 0u);
    ASSERT_TRUE(pc::CallResult(none.at(0)).has_value()) << directory;
    EXPECT_EQ(pc::CallResult(none.at(0))->rc, rc) << directory;
  }
}

// The files of one call are read side by side: a file that does not answer holds back no other,
// and waiting for its call ends when the share has been silent for the bound, the read going
// on; it comes back once the share answers.
TEST_F(FilesTest, EachFileReadInTheBackgroundComesBackOnItsOwn) {
  dir.Write("Bbs/MWork/WhoSon.1", "one");
  const support::StalledFile stalled(At("Bbs/MWork/whoson.2"));
  ASSERT_TRUE(stalled.Made());
  const std::vector<pc::FileCall> calls =
      pc::StartReadTextFiles("C:\\BBS\\MWORK", {{"whoson.2"}, {"WhoSon.1"}});
  const std::uint64_t startMs = vpc.machine.clock.NowMs();
  const std::optional<pc::FileCallResult> other = pc::AwaitCallResult(calls[1]);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->bytes, "one");
  EXPECT_EQ(vpc.machine.clock.NowMs(), startMs) << "it did not wait for the stalled file";

  EXPECT_FALSE(pc::AwaitCallResult(calls[0]).has_value());
  EXPECT_GE(vpc.machine.clock.NowMs() - startMs, pc::kShareSilentMinMs);
  EXPECT_FALSE(pc::CallResult(calls[0]).has_value());

  ASSERT_TRUE(stalled.GiveRead("two", std::chrono::seconds(5)));
  EXPECT_EQ(pc::FinishWrites(pc::kExitWriteBoundMs), 0u);
  ASSERT_TRUE(pc::CallResult(calls[0]).has_value());
  EXPECT_EQ(pc::CallResult(calls[0])->bytes, "two");
}

// A read dropped while it waits behind a call the share holds up is never run: once the share
// answers, the calls after it come back and its file is never opened.
TEST_F(FilesTest, AReadDroppedBeforeItBeginsIsNotRun) {
  const support::StalledFile page(At("Bbs/MWork/page.3"));
  const support::StalledFile status(At("Bbs/MWork/whoson.2"));
  ASSERT_TRUE(page.Made() && status.Made());
  const pc::FileCall write = pc::StartWriteTextFile("C:\\BBS\\MWORK", {"page.3"}, "JOHN\r\n");
  std::vector<pc::FileCall> reads = pc::StartReadTextFiles("C:\\BBS\\MWORK", {{"whoson.2"}});
  pc::DropCall(reads[0]);
  EXPECT_FALSE(reads[0].Started());
  const pc::FileCall later = pc::StartWriteTextFile("C:\\BBS\\MWORK", {"later.txt"}, "x");

  EXPECT_EQ(page.TakeWrite(std::chrono::seconds(10)), "JOHN\r\n");
  EXPECT_EQ(pc::FinishWrites(pc::kExitWriteBoundMs), 0u);
  ASSERT_TRUE(pc::CallResult(later).has_value()) << "the dropped read held up the calls after it";
  EXPECT_EQ(dir.Read("Bbs/MWork/later.txt"), "x");
  EXPECT_FALSE(status.ReaderCame()) << "the dropped read ran";
}

struct LineCase {
  const char* name;
  std::string contents;
  std::vector<std::string> lines;  // what ReadLine gives, one call each
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class TextLineRuleTest : public ::testing::TestWithParam<LineCase> {
 protected:
  support::VirtualPc vpc;  // the machine whose file service runs the calls
  support::TempDir dir;
};

TEST_P(TextLineRuleTest, ReadLineFollowsTheLineRule) {
  const LineCase& c = GetParam();
  dir.Write("t.txt", c.contents);
  pc::TextFile file;
  ASSERT_EQ(file.Reset(dir.str() + "/T.TXT"), pc::kDosOk);
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    EXPECT_EQ(file.ReadLine(), c.lines[i]) << "line " << i + 1;
  }
  EXPECT_TRUE(file.Eof());
  EXPECT_EQ(file.ReadLine(), "") << "a missing line reads empty";
  EXPECT_EQ(file.Close(), pc::kDosOk);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TextLineRuleTest,
    ::testing::Values(
        LineCase{"CarriageReturn", "one\rtwo\r", {"one", "two"}},
        LineCase{"CarriageReturnLineFeed", "one\r\ntwo\r\n", {"one", "two"}},
        LineCase{"LastLineWithoutEnd", "one\r\ntwo", {"one", "two"}},
        LineCase{"LineFeedAlone", "one\ntwo\n", {"one", "two"}},
        LineCase{"MixedLineEnds", "one\ntwo\rthree\r\nfour", {"one", "two", "three", "four"}},
        LineCase{"LineFeedThenCarriageReturnIsTwoEnds", "one\n\rtwo", {"one", "", "two"}},
        LineCase{"OnlyOneLineFeedIsSkipped", "one\r\n\ntwo", {"one", "", "two"}},
        LineCase{"EmptyLines", "\r\n\r\nthree", {"", "", "three"}},
        LineCase{"CtrlZEndsTheFile", std::string("one\r\ntw\x1Ao\r\nthree", 15), {"one", "tw"}},
        LineCase{"CtrlZAtTheStart", std::string("\x1Aone", 4), {}}, LineCase{"EmptyFile", "", {}},
        LineCase{"ByteOrderMarkIsSkipped",
                 "\xEF\xBB\xBF"
                 "2\r\n3\r\n",
                 {"2", "3"}},
        LineCase{"ByteOrderMarkAloneIsAnEmptyFile", "\xEF\xBB\xBF", {}},
        LineCase{"OnlyTheLeadingByteOrderMarkIsSkipped",
                 "a\r\n\xEF\xBB\xBF"
                 "b",
                 {"a",
                  "\xEF\xBB\xBF"
                  "b"}},
        LineCase{"APartialMarkStays",
                 "\xEF\xBB"
                 "x",
                 {"\xEF\xBB"
                  "x"}},
        LineCase{"Cp437BytesStayAsTheyAre",
                 "Gr\x81\xE1"
                 "e\r\n",
                 {"Gr\x81\xE1"
                  "e"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST(TextFileTest, ReadStringStopsBeforeTheLineEndAndReadCharTakesIt) {
  support::VirtualPc vpc;  // the machine whose file service runs the calls
  support::TempDir dir;
  // A node file: a name field cut short by a line end, then the code, as the BBS writes them.
  dir.Write("whoson.1", std::string("JOHN\0\r\n\x04"
                                    "ab",
                                    10));
  pc::TextFile file;
  ASSERT_EQ(file.Reset(dir.str() + "/WHOSON.1"), pc::kDosOk);
  EXPECT_EQ(file.ReadString(31), std::string("JOHN\0", 5));
  EXPECT_EQ(file.ReadString(31), "") << "stays before the CR";
  EXPECT_EQ(file.ReadChar(), '\r');
  EXPECT_EQ(file.ReadChar(), '\n');
  EXPECT_EQ(file.ReadChar(), '\x04');
  EXPECT_EQ(file.ReadString(1), "a");
  EXPECT_EQ(file.ReadString(5), "b");
  EXPECT_TRUE(file.Eof());
  EXPECT_EQ(file.ReadChar(), '\x1A') << "the end reads as Ctrl-Z";
}

// The read that comes back short once the file's size is read ends the file; every size reads
// whole, across the reads' chunks.
TEST(TextFileTest, AFileReadsWholeWhateverItsSize) {
  support::VirtualPc vpc;  // the machine whose file service runs the calls
  support::TempDir dir;
  for (const std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 10000u}) {
    SCOPED_TRACE(size);
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes += static_cast<char>('a' + i % 26);
    dir.Write("big.txt", bytes);
    pc::TextFile file;
    ASSERT_EQ(file.Reset(dir.str() + "/big.txt"), pc::kDosOk);
    EXPECT_EQ(file.ReadString(20000), bytes);
    EXPECT_TRUE(file.Eof());
  }
}

TEST(TextFileTest, MissingFilesAndAFileNotOpenGiveErrors) {
  support::VirtualPc vpc;  // the machine whose file service runs the calls
  support::TempDir dir;
  pc::TextFile file;
  EXPECT_EQ(file.Close(), pc::kFileNotOpen);
  EXPECT_TRUE(file.Eof());
  EXPECT_EQ(file.Reset(dir.str() + "/missing.txt"), pc::kFileNotFound);
  EXPECT_EQ(file.Reset(dir.str() + "/nodir/in.txt"), pc::kPathNotFound);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.ReadLine(), "");
  EXPECT_TRUE(file.Eof());
}

}  // namespace
