// FileService::ErrorText: a DOS error of a call for the sysop, with the cause the host shows.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "pc/dos/dos_error.h"
#include "pc/dos/dos_location.h"
#include "pc/dos/file_jobs.h"
#include "pc/dos/file_service.h"

namespace pc {

namespace {

std::string UserName(uid_t uid) {
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> buffer{};
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->pw_name;
  return "uid " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  group entry{};
  group* found = nullptr;
  std::array<char, 4096> buffer{};
  if (getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return found->gr_name;
  return "gid " + std::to_string(gid);
}

// True when the host refuses this process the access (R_OK, W_OK, X_OK) to the path.
bool Refused(const std::string& path, int mode) {
  return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) != 0 && errno == EACCES;
}

bool OnReadOnlyFileSystem(const std::string& path) {
  struct statvfs fs {};
  return statvfs(path.c_str(), &fs) == 0 && (fs.f_flag & ST_RDONLY) != 0;
}

// What an access asks of a file or directory, and the owner's bit of its mode for it (the
// group's is three places lower).
struct Asked {
  const char* verb;
  mode_t ownerBit;
};
constexpr Asked kReading{"read it", S_IRUSR};
constexpr Asked kWriting{"write it", S_IWUSR};
constexpr Asked kCreating{"create files in it", S_IWUSR};
constexpr Asked kEntering{"enter it", S_IXUSR};

// Whom the mode lets do what was asked, and who this process is, after what it is said of (the
// file itself when empty); empty when the mode lets everyone, so that the host refuses for a
// reason the mode does not show (an ACL, an attribute).
std::string ModeRefusal(const std::string& subject, const struct stat& st, const Asked& asked) {
  const mode_t owner = asked.ownerBit;
  const mode_t group = owner >> 3;
  const mode_t others = owner >> 6;
  if ((st.st_mode & others) != 0) return {};
  const bool byOwner = (st.st_mode & owner) != 0;
  const bool byGroup = (st.st_mode & group) != 0;
  const char* who = byOwner && byGroup ? "only its owner and its group"
                    : byOwner          ? "only its owner"
                    : byGroup          ? "only its group"
                                       : "no one";
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return subject + (subject.empty() ? "" : ": ") + who + " may " + asked.verb + " (mode " + mode +
         ", owner " + UserName(st.st_uid) + ", group " + GroupName(st.st_gid) +
         "); the door runs as user " + UserName(geteuid()) + ", group " + GroupName(getegid());
}

// The first directory on the way to host that this process may not enter.
std::string RefusedOnTheWay(const std::string& host) {
  for (std::size_t cut = host.find('/', 1); cut != std::string::npos;
       cut = host.find('/', cut + 1)) {
    const std::string directory = host.substr(0, cut);
    struct stat st {};
    if (Refused(directory, X_OK) && stat(directory.c_str(), &st) == 0)
      return ModeRefusal("the directory " + directory, st, kEntering);
  }
  return {};
}

// Why the host refused the access to host, as it shows now; empty when it shows no reason.
// What is said of the file itself follows the file's name in the text it goes into.
std::string DeniedAccessCause(const std::string& host, FileAccess access) {
  const bool writing = access == FileAccess::kReadWrite;
  struct stat st {};
  if (stat(host.c_str(), &st) != 0) {
    if (errno == EACCES) return RefusedOnTheWay(host);
    if (errno != ENOENT || !writing) return {};
    // A missing file is created in its directory.
    const std::size_t slash = host.find_last_of('/');
    const std::string directory =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : host.substr(0, slash));
    if (stat(directory.c_str(), &st) != 0) return {};
    const std::string subject = "the directory " + directory;
    if (OnReadOnlyFileSystem(directory)) return subject + " is on a read-only file system";
    return Refused(directory, W_OK | X_OK) ? ModeRefusal(subject, st, kCreating) : "";
  }
  if (S_ISDIR(st.st_mode)) return "it is a directory";
  if (!S_ISREG(st.st_mode)) return "it is not an ordinary file";
  if (Refused(host, R_OK)) return ModeRefusal("", st, kReading);
  if (!writing) return {};
  if (OnReadOnlyFileSystem(host)) return "it is on a read-only file system";
  return Refused(host, W_OK) ? ModeRefusal("", st, kWriting) : "";
}

}  // namespace

std::string FileService::ErrorText(std::string_view dosPath, int dosError, FileAccess access) {
  const std::string text = DosErrorText(dosError);
  const DosLocation location = MapDrive(dosPath);
  if (!location.driveMapped) return text + "; " + UnmappedDriveText(dosPath);
  if (dosError != kAccessDenied) return text;
  const auto cause = std::make_shared<std::string>();
  const bool inTime = RunBounded({.work = [location, access, cause] {
    *cause = DeniedAccessCause(FindComponents(location), access);
  }});
  return inTime && !cause->empty() ? text + "; " + *cause : text;
}

}  // namespace pc
