#pragma once
// DOS paths on the host: backslashes or slashes, a drive letter mapped by VOSTREL_DRIVE_X, each
// existing component found without regard to case.

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

namespace pc {

// The host path for a DOS path: drive letters through VOSTREL_DRIVE_X, each existing
// component matched without regard to case, missing ones kept as written.
std::string HostPath(std::string_view dosPath);

// For a DOS path whose drive letter no VOSTREL_DRIVE_X maps, what the sysop is told: "C:\BBS
// names drive C:, and no setting maps that drive: VOSTREL_DRIVE_C=/host/dir maps it"; empty for
// a path without a drive letter or with a mapped one.
std::string UnmappedDriveText(std::string_view dosPath);

// The longest host path the host takes, without its terminating NUL.
inline constexpr std::size_t kMaxHostPathLength = PATH_MAX - 1;

// What a path names: nothing, an ordinary file, a directory; unknown when the look did not
// finish within the bound (a stalled share).
enum class PathKind { kNothing, kFile, kDirectory, kUnknown };

}  // namespace pc
