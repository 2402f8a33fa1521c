#pragma once
// The steps from a DOS path to a host path, for the file service's calls. Mapping the drive
// reads the environment only, so it happens on the caller's side; finding the components
// touches the file system and runs on a worker, each look counted as an answer of the share.

#include <optional>
#include <string>
#include <string_view>

namespace pc {

// A DOS path with its drive mapped: the host directory it starts from and the components
// below it.
struct DosLocation {
  std::string base;  // empty: the current directory
  std::string rest;
  bool driveMapped = true;  // false: a drive letter without a VOSTREL_DRIVE_X
};

DosLocation MapDrive(std::string_view dosPath);

// The host path with every component as written.
std::string WrittenComponents(const DosLocation& location);
// The host path with each existing component matched without regard to case, missing ones kept
// as written. Most paths are written as they are on disk: then one look at the whole path finds
// them, which on a share spares the look at each directory on the way (a round trip each, once
// the share's cache of them has expired).
std::string FindComponents(const DosLocation& location);

// name in the host directory dir.
std::string JoinPath(const std::string& dir, std::string_view name);

// A DOS path whose last component is taken by its name as written: the directory it is in (its
// drive mapped) and the name.
struct NamedLocation {
  DosLocation directory;
  std::string name;
  bool inDirectory = false;  // false: a bare name in the current directory
};

NamedLocation SplitName(std::string_view dosPath);
// The host path of the name as written, its directory as written too.
std::string WrittenPath(const NamedLocation& at);
// The host path of the name in its directory, the directory matched without regard to case.
std::string MatchedPath(const NamedLocation& at);

// True for an ordinary file (anything but a directory) at the host path.
bool IsOrdinaryFile(const std::string& host);
// The host path of an ordinary file of that name, or nothing. One look at the whole path as it
// is written; only when that finds nothing is the directory matched without regard to case. No
// directory listing is read for the name, so a listing that a share keeps cached can neither
// hide the file nor show one that is gone.
std::optional<std::string> OrdinaryFileByName(const NamedLocation& at);

}  // namespace pc
