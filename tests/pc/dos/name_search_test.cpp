/*
 * Checks file search with DOS wildcards against real files in a temporary directory. The fixture's
 * tests search a small MWork tree, mostly through a helper that runs FindFirst, then FindNext on
 * the same record until a code other than kDosOk comes back, and gathers the names. A table of
 * patterns then tries the matching itself on names of up to 200 characters, and a last test
 * searches through a drive letter. A virtual PC has to exist while the searches run.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "pc/classic/dos.h"
#include "support/virtual_pc.h"

namespace {

namespace fs = std::filesystem;

class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Four names fit whoson.* when case is ignored; whosonx.1 is a near miss, and .hidden should
    // appear only when hidden files are asked for.
    for (const char* name :
         {"WhoSon.1", "WHOSON.3", "whoson.7", "whoson", "whosonx.1", "other.txt", ".hidden"}) {
      dir.Write(std::string("MWork/") + name, "1234567");
    }
    // Comes after the writes because create_directory makes only the last level, so MWork has to
    // exist by then.
    fs::create_directory(dir.path() / "MWork" / "whoson.dir");
  }
  // The pattern is appended straight to the directory's path, so it has to begin with a separator.
  // The caller gets FindFirst's own code in error, while result follows the rest of the search.
  std::set<std::string> Find(const std::string& pattern, std::uint8_t attributes, int& error) {
    std::set<std::string> names;
    pc::SearchRec rec;
    error = pc::FindFirst(dir.str() + pattern, attributes, rec);
    int result = error;
    while (result == pc::kDosOk) {
      // The set would silently swallow a repeated name, so the insert itself is checked.
      EXPECT_TRUE(names.insert(rec.name).second) << "found twice: " << rec.name;
      if (rec.name == "whoson.dir") {
        EXPECT_EQ(rec.attributes & pc::kDirectory, pc::kDirectory);
      } else {
        EXPECT_EQ(rec.attributes & pc::kDirectory, 0);
        EXPECT_EQ(rec.size, 7u) << rec.name;
      }
      result = pc::FindNext(rec);
    }
    // If FindFirst failed, its code is left for the caller to judge; a search that began well has
    // to end with kNoMoreFiles.
    if (error == pc::kDosOk) {
      EXPECT_EQ(result, pc::kNoMoreFiles);
    }
    return names;
  }
  support::VirtualPc vpc;  // the machine whose file service runs the calls
  support::TempDir dir;
};

TEST_F(FindTest, WildcardsMatchWithoutRegardToCaseAndGiveNamesAsOnDisk) {
  using Names = std::set<std::string>;
  struct Case {
    std::string pattern;
    std::uint8_t attributes;
    Names expected;
  };
  // Attributes add to the ordinary files: 0 still finds those, kHidden adds .hidden and kAnyFile
  // adds whoson.dir. A lone * takes only names without an extension, hence just whoson, while *.*
  // takes names without a dot too.
  const std::vector<Case> cases = {
      {"\\mwork\\whoson.*", pc::kArchive, {"WhoSon.1", "WHOSON.3", "whoson.7", "whoson"}},
      {"\\MWORK\\WHOSON.*",
       pc::kAnyFile,
       {"WhoSon.1", "WHOSON.3", "whoson.7", "whoson", "whoson.dir"}},
      {"/MWork/whoson.?", 0, {"WhoSon.1", "WHOSON.3", "whoson.7", "whoson"}},
      {"/MWork/W*.1", 0, {"WhoSon.1", "whosonx.1"}},
      {"/MWork/whoson", 0, {"whoson"}},
      {"/MWork/*", 0, {"whoson"}},
      {"/MWork/*.*", 0, {"WhoSon.1", "WHOSON.3", "whoson.7", "whoson", "whosonx.1", "other.txt"}},
      {"/MWork/*.*",
       pc::kHidden,
       {"WhoSon.1", "WHOSON.3", "whoson.7", "whoson", "whosonx.1", "other.txt", ".hidden"}},
  };
  for (const Case& c : cases) {
    int error = -1;
    EXPECT_EQ(Find(c.pattern, c.attributes, error), c.expected) << c.pattern;
    EXPECT_EQ(error, pc::kDosOk) << c.pattern;
  }
}

// Both searches give an empty set, so only the code tells an existing directory without a match
// from a missing one.
TEST_F(FindTest, NoMatchAndMissingDirectoryAreReported) {
  int error = -1;
  EXPECT_TRUE(Find("\\MWORK\\PAGE.*", pc::kAnyFile, error).empty());
  EXPECT_EQ(error, pc::kNoMoreFiles);
  EXPECT_TRUE(Find("\\NOWORK\\WHOSON.*", pc::kAnyFile, error).empty());
  EXPECT_EQ(error, pc::kPathNotFound);
}

// The match itself, on names made for it: ? takes one character or none once the name is used
// up, * any run; long patterns cross the 64-position words of the matcher.
TEST(WildcardTest, PatternsMatchAsOnDos) {
  support::VirtualPc vpc;  // the machine whose file service runs the calls
  support::TempDir dir;
  const std::string manyA(200, 'a');
  const std::string xy = std::string(70, 'x') + "y";
  const std::string x130(130, 'x');
  for (const std::string& name :
       {std::string("AB"), std::string("aXb"), std::string("abb"), std::string("a"),
        std::string("readme.txt"), std::string("ab.c.txt"), manyA, xy, x130}) {
    dir.Write(name, "");
  }
  using Names = std::set<std::string>;
  const Names shortNames = {"AB", "aXb", "abb", "a"};
  struct Case {
    std::string pattern;
    Names expected;
  };
  // In ab? the ? may take nothing after AB, but in a?b it uses up the B and leaves none for the
  // last letter. With 64 and 60 fixed x's, the * has to take the other 6 of 130. The 130 question
  // marks reach x130 but not the 200 a's, nor names with a dot.
  const std::vector<Case> cases = {
      {"a?b", {"aXb", "abb"}},
      {"ab?", {"AB", "abb"}},
      {"a*", {"AB", "aXb", "abb", "a", manyA}},
      {"a**b", {"AB", "aXb", "abb"}},
      {"*?*b", {"AB", "aXb", "abb"}},
      {"?", {"a"}},
      {"???", shortNames},
      {"*.txt", {"readme.txt", "ab.c.txt"}},
      {"ab.c.*", {"ab.c.txt"}},
      {"README.T?T", {"readme.txt"}},
      {"*.", {"AB", "aXb", "abb", "a", manyA, xy, x130}},
      {std::string(69, 'x') + "?y", {xy}},
      {std::string(63, 'x') + "*y", {xy}},
      {"*" + std::string(65, 'x') + "*y", {xy}},
      {std::string(64, 'x') + "*" + std::string(60, 'x'), {x130}},
      {std::string(130, '?'), {"AB", "aXb", "abb", "a", xy, x130}},
      // Patterns that make a backtracking match take forever on a long name.
      {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b", {}},
      {"*a*a*a*a*a*a*a*a*a*a*a*a*a*a*", {manyA}},
      {"*?*?*?*?*?*?*?*?*?*?*?*?*?*?b", {}},
  };
  for (const Case& c : cases) {
    Names found;
    pc::SearchRec rec;
    int rc = pc::FindFirst(dir.str() + "/" + c.pattern, 0, rec);
    // Kept apart because rc is overwritten by the loop, and the first call alone has to report a
    // pattern that matches nothing.
    const int first = rc;
    while (rc == pc::kDosOk) {
      found.insert(rec.name);
      rc = pc::FindNext(rec);
    }
    EXPECT_EQ(rc, pc::kNoMoreFiles) << c.pattern;
    EXPECT_EQ(first, c.expected.empty() ? pc::kNoMoreFiles : pc::kDosOk) << c.pattern;
    EXPECT_EQ(found, c.expected) << c.pattern;
  }
}

TEST_F(FindTest, DriveRelativePatternSearchesTheDriveDirectory) {
  // The pattern has no separator after the colon, so it is looked up in the directory this
  // variable gives for C. The checks below don't abort the test, so the variable is removed even
  // when they fail.
  setenv("VOSTREL_DRIVE_C", (dir.path() / "MWork").c_str(), 1);
  pc::SearchRec rec;
  EXPECT_EQ(pc::FindFirst("C:OTHER.*", 0, rec), pc::kDosOk);
  EXPECT_EQ(rec.name, "other.txt");
  unsetenv("VOSTREL_DRIVE_C");
}

}  // namespace
