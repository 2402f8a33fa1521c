#pragma once
// Names found without regard to case: a directory search with DOS wildcards (FileService's
// FindFirst and FindNext), and the one name in a directory that a name written in any case
// stands for.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// Directory search with DOS wildcards (* and ?) in the last component, without regard to case;
// the match never backtracks (its time is the name's length times the pattern's length in
// 64-character words, whatever the pattern). Ordinary files are always
// found; directories and hidden files (host names starting with a dot) only when their
// attribute is asked for.
enum FileAttribute : std::uint8_t {
  kReadOnly = 0x01,
  kHidden = 0x02,
  kSysFile = 0x04,
  kVolumeId = 0x08,
  kDirectory = 0x10,
  kArchive = 0x20,
  kAnyFile = 0x3F,
};

struct SearchRec {
  std::string name;  // the name as it is on disk
  std::uint8_t attributes = 0;
  std::uint32_t size = 0;
  // Search state.
  std::vector<std::string> pending;
  std::string hostDir;
  std::uint8_t searchAttributes = 0;  // the filter FindFirst was given
};

inline constexpr int kNoMoreFiles = 18;

// The name in the host directory dir (empty: the current one) that matches name without regard
// to case; the first in sorted order when several do, so that the choice does not depend on the
// directory's order. Runs on a worker of the file service: the listing counts as an answer.
std::optional<std::string> FindNameNoCase(const std::string& dir, std::string_view name);

}  // namespace pc
