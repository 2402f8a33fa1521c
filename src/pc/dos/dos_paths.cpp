/*
 * Turns DOS path text into a host path in two stages: MapDrive uses only the text and the
 * environment, then JoinComponents walks what is left and, when matching, looks at the disk.
 * FindComponents and OrdinaryFileByName try the path as written first and match case only when
 * that look fails. SplitName keeps the last component apart, so that its case is not matched.
 */
#include "pc/dos/dos_paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "pc/dos/dos_location.h"
#include "pc/dos/name_search.h"
#include "pc/dos/share_answers.h"

namespace pc {

namespace {

// lstat does not follow links, so a dangling link still counts as an existing component.
bool Exists(const std::string& path) {
  struct stat st {};
  const bool exists = lstat(path.c_str(), &st) == 0;
  ShareAnswered(exists);
  return exists;
}

// The drive letter a DOS path starts with, upper case.
std::optional<char> DriveLetter(std::string_view dosPath) {
  if (dosPath.size() < 2 || dosPath[1] != ':') return std::nullopt;
  const char c = dosPath[0];
  if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return std::nullopt;
  // Clearing bit 0x20 turns 'c' (0x63) into 'C' (0x43); this holds only for the ASCII letters let
  // through above.
  return static_cast<char>(c & ~0x20);
}

// The host path: each existing component matched without regard to case (matching), missing
// ones kept as written; without matching, every component as written.
std::string JoinComponents(const DosLocation& location, bool matching) {
  std::string base = location.base;
  std::string_view rest = location.rest;
  // Noted before the loop uses up rest: base "/srv" with rest "/BBS//./Data/" gives
  // "/srv/BBS/Data/".
  bool trailingSeparator = !rest.empty() && rest.back() == '/';
  while (!rest.empty()) {
    const std::size_t cut = rest.find('/');
    const std::string_view component = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    if (component.empty() || component == ".") continue;
    std::string name(component);
    if (matching && component != "..") {
      // The written spelling wins when the directory also holds the name in another case.
      if (!Exists(JoinPath(base, name))) {
        if (auto match = FindNameNoCase(base, name)) {
          name = *match;
        } else {
          matching = false;  // once a component is missing, the rest is kept as written
        }
      }
    }
    base = JoinPath(base, name);
  }
  if (base.empty()) base = ".";
  if (trailingSeparator && base.back() != '/') base += '/';
  return base;
}

}  // namespace

std::string JoinPath(const std::string& dir, std::string_view name) {
  // An empty dir is the current directory; adding a slash here would make the name start at the
  // root.
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

DosLocation MapDrive(std::string_view dosPath) {
  DosLocation out;
  std::string path(dosPath);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string_view rest = path;
  if (const std::optional<char> drive = DriveLetter(rest)) {
    const std::string variable = std::string("VOSTREL_DRIVE_") + *drive;
    const char* mapped = std::getenv(variable.c_str());
    // A variable set to nothing counts as unmapped. base and rest then stay empty, which would
    // join to ".", so driveMapped has to be checked first.
    if (mapped == nullptr || *mapped == '\0') {
      out.driveMapped = false;
      return out;
    }
    out.base = mapped;
    rest.remove_prefix(2);
  } else if (!rest.empty() && rest[0] == '/') {
    // The leading slash is kept in base because JoinComponents drops empty components; otherwise
    // "\tmp" would become "tmp".
    out.base = "/";
  }
  out.rest = std::string(rest);
  return out;
}

std::string WrittenComponents(const DosLocation& location) {
  return JoinComponents(location, /*matching=*/false);
}

std::string FindComponents(const DosLocation& location) {
  std::string asWritten = WrittenComponents(location);
  if (Exists(asWritten)) return asWritten;
  return JoinComponents(location, /*matching=*/true);
}

NamedLocation SplitName(std::string_view dosPath) {
  std::string path(dosPath);
  std::replace(path.begin(), path.end(), '\\', '/');
  std::size_t cut = path.find_last_of('/');
  // "C:NAME" names NAME in the drive's directory.
  if (cut == std::string::npos && path.size() >= 2 && path[1] == ':') cut = 1;
  NamedLocation at;
  at.name = cut == std::string::npos ? path : path.substr(cut + 1);
  if (cut != std::string::npos) {
    // The separator or colon stays with the directory: "C:NAME" is split into "C:" and "NAME", and
    // "\NAME" keeps "/", so it still starts at the root.
    at.directory = MapDrive(path.substr(0, cut + 1));
    at.inDirectory = true;
  }
  return at;
}

std::string WrittenPath(const NamedLocation& at) {
  return at.inDirectory ? JoinPath(WrittenComponents(at.directory), at.name) : at.name;
}

std::string MatchedPath(const NamedLocation& at) {
  return at.inDirectory ? JoinPath(FindComponents(at.directory), at.name) : at.name;
}

// stat follows links, so a link to a directory gives false, and so does a dangling one.
bool IsOrdinaryFile(const std::string& host) {
  struct stat st {};
  const bool found = stat(host.c_str(), &st) == 0;
  ShareAnswered(found);
  return found && !S_ISDIR(st.st_mode);
}

std::optional<std::string> OrdinaryFileByName(const NamedLocation& at) {
  const std::string written = WrittenPath(at);
  if (IsOrdinaryFile(written)) return written;
  const std::string matched = MatchedPath(at);
  // When matching changed nothing, a second look at the same path is spared.
  if (matched != written && IsOrdinaryFile(matched)) return matched;
  return std::nullopt;
}

std::string HostPath(std::string_view dosPath) {
  const DosLocation location = MapDrive(dosPath);
  // An unmapped drive gives an empty string, which FindComponents itself does not return.
  return location.driveMapped ? FindComponents(location) : std::string();
}

std::string UnmappedDriveText(std::string_view dosPath) {
  const std::optional<char> drive = DriveLetter(dosPath);
  if (!drive || MapDrive(dosPath).driveMapped) return {};
  const std::string letter(1, *drive);
  return std::string(dosPath) + " names drive " + letter +
         ":, and no setting maps that drive: VOSTREL_DRIVE_" + letter + "=/host/dir maps it";
}

}  // namespace pc
