// The searches and lookups of names of FileService: a directory search with DOS wildcards, a
// name in any case, what a path names, a file looked up by its name alone.

#include "pc/dos/name_search.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pc/dos/dos_error.h"
#include "pc/dos/dos_location.h"
#include "pc/dos/file_jobs.h"
#include "pc/dos/file_service.h"
#include "pc/dos/share_answers.h"

namespace pc {

namespace {

char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

// A DOS wildcard pattern: * takes any run of characters, ? any one character, or none once the
// name is used up. Matching follows all ways through the pattern at once, one bit per pattern
// position, so it never backtracks.
class Wildcard {
 public:
  explicit Wildcard(std::string_view pattern) {
    for (const char c : pattern) {
      if (c == '*' && !pattern_.empty() && pattern_.back() == '*') continue;  // ** is *
      pattern_ += FoldCase(c);
    }
    const std::size_t m = pattern_.size();
    words_ = (m + 1 + 63) / 64;  // positions 0 to m; m is the end of the pattern
    literal_.assign(256 * words_, 0);
    question_.assign(words_, 0);
    star_.assign(words_, 0);
    wildTail_.assign(words_, 0);
    bool wild = true;  // the pattern from position k on is only * and ?
    for (std::size_t k = m + 1; k-- > 0;) {
      if (k < m) {
        const char c = pattern_[k];
        if (c == '*') {
          Set(star_.data(), k);
        } else if (c == '?') {
          Set(question_.data(), k);
        } else {
          Set(&literal_[static_cast<unsigned char>(c) * words_], k);
          wild = false;
        }
      }
      if (wild) Set(wildTail_.data(), k);
    }
  }

  bool Matches(std::string_view name) const {
    std::vector<std::uint64_t> states(words_, 0);
    std::vector<std::uint64_t> next(words_, 0);
    states[0] = 1;
    SkipStars(states);
    for (const char c : name) {
      const std::uint64_t* literal = &literal_[static_cast<unsigned char>(FoldCase(c)) * words_];
      std::uint64_t carry = 0;
      std::uint64_t any = 0;
      for (std::size_t w = 0; w < words_; ++w) {
        // A character or ? moves one position on; a * stays and takes the character.
        const std::uint64_t step = states[w] & (literal[w] | question_[w]);
        next[w] = (step << 1) | carry | (states[w] & star_[w]);
        carry = step >> 63;
        any |= next[w];
      }
      if (any == 0) return false;
      states.swap(next);
      SkipStars(states);
    }
    for (std::size_t w = 0; w < words_; ++w) {
      if ((states[w] & wildTail_[w]) != 0) return true;
    }
    return false;
  }

 private:
  static void Set(std::uint64_t* bits, std::size_t k) {
    bits[k / 64] |= std::uint64_t{1} << (k % 64);
  }

  // A * also takes no character: a position on a * reaches the one behind it (never another *).
  void SkipStars(std::vector<std::uint64_t>& states) const {
    std::uint64_t carry = 0;
    for (std::size_t w = 0; w < words_; ++w) {
      const std::uint64_t onStar = states[w] & star_[w];
      states[w] |= (onStar << 1) | carry;
      carry = onStar >> 63;
    }
  }

  std::string pattern_;
  std::size_t words_ = 1;
  std::vector<std::uint64_t> literal_;  // 256 rows: the positions of each (folded) character
  std::vector<std::uint64_t> question_;
  std::vector<std::uint64_t> star_;
  std::vector<std::uint64_t> wildTail_;  // positions from which the rest matches nothing
};

// A name and a pattern are split at their last dot into name part and extension; a pattern
// without a dot matches only names without an extension, as on DOS.
class DosPattern {
 public:
  explicit DosPattern(std::string_view pattern)
      : base_(Split(pattern).first), extension_(Split(pattern).second) {}
  bool Matches(std::string_view name) const {
    const auto [nameBase, nameExtension] = Split(name);
    return base_.Matches(nameBase) && extension_.Matches(nameExtension);
  }

 private:
  static std::pair<std::string_view, std::string_view> Split(std::string_view s) {
    const std::size_t dot = s.rfind('.');
    if (dot == std::string_view::npos) return {s, std::string_view()};
    return {s.substr(0, dot), s.substr(dot + 1)};
  }
  Wildcard base_;
  Wildcard extension_;
};

// The next entry of a search that its filter lets through, or kNoMoreFiles.
int NextMatch(SearchRec& rec) {
  while (!rec.pending.empty()) {
    std::string name = std::move(rec.pending.front());
    rec.pending.erase(rec.pending.begin());
    struct stat st {};
    if (stat(JoinPath(rec.hostDir, name).c_str(), &st) != 0) continue;
    std::uint8_t found = 0;
    if (S_ISDIR(st.st_mode)) {
      found |= kDirectory;
    } else if (S_ISREG(st.st_mode)) {
      found |= kArchive;
    } else {
      continue;  // devices, pipes and sockets are no DOS files
    }
    if ((st.st_mode & 0222) == 0) found |= kReadOnly;
    if (name[0] == '.') found |= kHidden;
    const std::uint8_t special = found & (kDirectory | kHidden);
    if ((special & rec.searchAttributes) != special) continue;
    rec.name = std::move(name);
    rec.size = static_cast<std::uint32_t>(std::min<off_t>(st.st_size, UINT32_MAX));
    rec.attributes = found;
    return kDosOk;
  }
  return kNoMoreFiles;
}

}  // namespace

std::optional<std::string> FindNameNoCase(const std::string& dir, std::string_view name) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  ShareAnswered(d != nullptr);
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  errno = 0;  // readdir ends a listing that failed midway with errno set
  while (const dirent* entry = readdir(d)) {
    const std::string_view candidate = entry->d_name;
    if (EqualNoCase(candidate, name) && (!found || candidate < *found)) {
      found = std::string(candidate);
    }
  }
  const bool listed = errno == 0;
  ShareAnswered(listed);
  closedir(d);
  return found;
}

int FileService::FindFirst(std::string_view dosPattern, std::uint8_t attributes, SearchRec& rec) {
  rec = SearchRec{};
  std::string pattern(dosPattern);
  std::replace(pattern.begin(), pattern.end(), '\\', '/');
  // The directory part ends at the last separator, or after the drive of "C:*.*".
  std::size_t cut = pattern.find_last_of('/');
  if (cut == std::string::npos && pattern.size() >= 2 && pattern[1] == ':') cut = 1;
  const std::string dirPart = cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
  const std::string namePattern = cut == std::string::npos ? pattern : pattern.substr(cut + 1);

  std::optional<DosLocation> dir;  // none: the current directory
  if (!dirPart.empty()) {
    dir = MapDrive(dirPart);
    if (!dir->driveMapped) return kPathNotFound;
  }
  struct Search {
    int rc = kDosOk;
    SearchRec rec;
  };
  const auto search = std::make_shared<Search>();
  search->rec.searchAttributes = attributes;
  const auto work = [dir, namePattern, search] {
    const std::string hostDir = dir ? FindComponents(*dir) : std::string(".");
    DIR* d = opendir(hostDir.c_str());
    if (d == nullptr) {
      search->rc = kPathNotFound;
      return;
    }
    const DosPattern matcher(namePattern);
    while (const dirent* entry = readdir(d)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (matcher.Matches(name)) search->rec.pending.emplace_back(name);
    }
    closedir(d);
    search->rec.hostDir = hostDir;
    search->rc = NextMatch(search->rec);
  };
  if (!RunBounded({.work = work})) return kDriveNotReady;
  if (search->rc != kPathNotFound) rec = std::move(search->rec);
  return search->rc;
}

int FileService::FindNext(SearchRec& rec) {
  if (rec.pending.empty()) return kNoMoreFiles;
  struct Search {
    int rc = kDosOk;
    SearchRec rec;
  };
  const auto search = std::make_shared<Search>();
  search->rec = rec;
  if (!RunBounded({.work = [search] { search->rc = NextMatch(search->rec); }})) {
    return kDriveNotReady;
  }
  rec = std::move(search->rec);
  return search->rc;
}

bool FileService::FileExistsByName(std::string_view dosPath) {
  const NamedLocation at = SplitName(dosPath);
  if (at.inDirectory && !at.directory.driveMapped) return false;
  const auto exists = std::make_shared<bool>(false);
  const bool inTime =
      RunBounded({.work = [at, exists] { *exists = OrdinaryFileByName(at).has_value(); }});
  return inTime && *exists;
}

PathKind FileService::KindOfPath(std::string_view dosPath) {
  const DosLocation location = MapDrive(dosPath);
  if (!location.driveMapped) return PathKind::kNothing;
  const auto kind = std::make_shared<PathKind>(PathKind::kNothing);
  const bool inTime = RunBounded({.work = [location, kind] {
    struct stat st {};
    if (stat(FindComponents(location).c_str(), &st) != 0) return;
    *kind = S_ISDIR(st.st_mode) ? PathKind::kDirectory : PathKind::kFile;
  }});
  return inTime ? *kind : PathKind::kUnknown;
}

}  // namespace pc
