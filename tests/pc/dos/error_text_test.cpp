/*
 * Checks the text that explains a DOS error to the user. Each case builds one situation on disk at
 * Bbs/chat.dat, then hands FileErrorText a path, an error number and the wanted access; the error
 * is given, not provoked, so the test covers only the search for a cause. The expected text is the
 * plain DosErrorText plus the case's own ending, which is empty when the host shows no cause. Bbs
 * is built anew and removed for each case, so no case sees another's files or modes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "pc/classic/dos.h"
#include "pc/dos/dos_error.h"
#include "support/drive_c.h"
#include "support/file_permissions.h"
#include "support/virtual_pc.h"

namespace {

namespace fs = std::filesystem;
using RecordFileTest = support::RecordDriveCTest;

// A DOS error with what the host shows as its cause: the drive's setting, something else in the
// file's place, or whom the mode lets in (the door run as an ordinary user is kept out by the
// bits, root too while FileModesHold lives).
TEST_F(RecordFileTest, AnErrorTextSaysWhatTheHostShowsAsItsCause) {
  const support::FileModesHold modes;
  const std::string me = "; the door runs as user " + support::UserName(geteuid()) + ", group " +
                         support::GroupName(getegid());
  // Describes files and directories the test itself creates, while the text above describes the
  // running process; a permission message holds both.
  const std::string mine =
      ", owner " + support::UserName(geteuid()) + ", group " + support::GroupName(getegid());
  const bool root = geteuid() == 0;  // a file of another owner needs chown
  struct Case {
    const char* name;
    // The path is that of Bbs/chat.dat in every case, even where dosPath names something else,
    // such as NONE.DAT or drive D:.
    std::function<void(const std::string&)> make;  // given the file's host path
    const char* dosPath;
    int dosError;
    pc::FileAccess access;
    // An @ in it stands for the temporary directory and is filled in by the loop.
    std::string text;  // after "DOS error N (meaning)"
    bool needsRoot = false;
  };
  const auto file = [](mode_t mode, uid_t owner = geteuid()) {
    return [mode, owner](const std::string& p) {
      std::ofstream(p) << "....";
      ASSERT_EQ(chmod(p.c_str(), mode), 0);
      // Giving a file away takes root, so chown is left out for our own files; the owner number
      // serves as the group number too.
      if (owner != geteuid()) {
        ASSERT_EQ(chown(p.c_str(), owner, owner), 0);
      }
    };
  };
  const std::vector<Case> cases = {
      {"another error: no cause", file(0644), "C:\\BBS\\NONE.DAT", pc::kFileNotFound,
       pc::FileAccess::kReadWrite, ""},
      {"a drive without its setting", file(0644), "D:\\CHAT.DAT", pc::kPathNotFound,
       pc::FileAccess::kReadWrite,
       "; D:\\CHAT.DAT names drive D:, and no setting maps that drive: VOSTREL_DRIVE_D=/host/dir "
       "maps it"},
      {"a directory in the file's place", [](const std::string& p) { fs::create_directory(p); },
       "C:\\BBS\\CHAT.DAT", pc::kAccessDenied, pc::FileAccess::kRead, "; it is a directory"},
      {"a FIFO in the file's place",
       [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "C:\\BBS\\CHAT.DAT",
       pc::kAccessDenied, pc::FileAccess::kReadWrite, "; it is not an ordinary file"},
      {"a file no one may write", file(0444), "C:\\BBS\\CHAT.DAT", pc::kAccessDenied,
       pc::FileAccess::kReadWrite, "; no one may write it (mode 0444" + mine + ")" + me},
      {"a file read-only for us is read", file(0444), "C:\\BBS\\CHAT.DAT", pc::kAccessDenied,
       pc::FileAccess::kRead, ""},
      {"a file no one may read", file(0200), "C:\\BBS\\CHAT.DAT", pc::kAccessDenied,
       pc::FileAccess::kRead, "; no one may read it (mode 0200" + mine + ")" + me},
      {"another user's file", file(0644, 65534), "C:\\BBS\\CHAT.DAT", pc::kAccessDenied,
       pc::FileAccess::kReadWrite,
       "; only its owner may write it (mode 0644, owner " + support::UserName(65534) + ", group " +
           support::GroupName(65534) + ")" + me,
       true},
      {"another user's file, for its group too", file(0664, 65534), "C:\\BBS\\CHAT.DAT",
       pc::kAccessDenied, pc::FileAccess::kReadWrite,
       "; only its owner and its group may write it (mode 0664, owner " + support::UserName(65534) +
           ", group " + support::GroupName(65534) + ")" + me,
       true},
      {"a file the mode lets everyone write", file(0666), "C:\\BBS\\CHAT.DAT", pc::kAccessDenied,
       pc::FileAccess::kReadWrite, ""},
      {"a missing file in a directory no one may write to",
       [](const std::string& p) { ASSERT_EQ(chmod(fs::path(p).parent_path().c_str(), 0555), 0); },
       "C:\\BBS\\CHAT.DAT", pc::kAccessDenied, pc::FileAccess::kReadWrite,
       "; the directory @Bbs: no one may create files in it (mode 0555" + mine + ")" + me},
      {"a directory on the way no one may enter",
       [](const std::string& p) {
         fs::create_directory(p);
         // The inner file has to be written before the mode is cleared, since afterwards the
         // directory can't be entered.
         std::ofstream(p + "/x.dat") << "....";
         ASSERT_EQ(chmod(p.c_str(), 0), 0);
       },
       "C:\\BBS\\CHAT.DAT\\X.DAT", pc::kAccessDenied, pc::FileAccess::kRead,
       "; the directory @Bbs/chat.dat: no one may enter it (mode 0000" + mine + ")" + me},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Skipped before anything is made, so there is nothing to clean up.
    if (c.needsRoot && !root) continue;
    fs::create_directories(At("Bbs"));
    c.make(At("Bbs/chat.dat"));
    std::string expected = pc::DosErrorText(c.dosError) + c.text;
    // Only the first @ is replaced: "@Bbs/chat.dat" becomes the temporary directory, a slash and
    // "Bbs/chat.dat".
    if (const std::size_t at = expected.find('@'); at != std::string::npos)
      expected.replace(at, 1, dir.str() + "/");
    EXPECT_EQ(pc::FileErrorText(c.dosPath, c.dosError, c.access), expected);
    // The cases with mode 0555 and 0000 take away bits that an ordinary user needs to delete the
    // contents, so the owner's bits are added back before remove_all. Bbs comes first because
    // chat.dat is reached through it.
    fs::permissions(At("Bbs"), fs::perms::owner_all, fs::perm_options::add);
    if (fs::is_directory(At("Bbs/chat.dat")))
      fs::permissions(At("Bbs/chat.dat"), fs::perms::owner_all, fs::perm_options::add);
    // A chat.dat left over would make the next case's mkfifo or create_directory fail, or keep its
    // old mode.
    fs::remove_all(At("Bbs"));
  }
}

}  // namespace
