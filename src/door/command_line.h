#pragma once
// The program's command line as a BBS's door set-up writes it: the configuration file's path,
// the classic switches (/L, /F, ? or /?) and the options that let one configuration serve
// every node and one set-up line serve a BBS: --node N (the node's window, in place of the
// configuration's line 8), --dropfile PATH (the drop file or its directory, in place of line
// 9), --line SPEC (the caller's line, in the form of a VOSTREL_COMn setting) and --bbs-node N
// (the BBS's own number of the node). The options and their values may stand anywhere; every
// other argument is as it always was, the first of them the configuration's path.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace door {

// The highest window a node can have (the configuration's line 6 allows 2 to 4).
inline constexpr std::int16_t kMostWindows = 4;
// The highest BBS node number: what the door state's node number holds.
inline constexpr std::uint16_t kHighestBbsNode = std::numeric_limits<std::uint16_t>::max();

struct CommandLine {
  // The arguments that are neither an option nor its value, in their order: the first is the
  // configuration's path; the switches are looked for in all of them.
  std::vector<std::string> plain;
  std::optional<std::int16_t> node;
  std::optional<std::string> dropFile;
  // The caller's line, a setting of the VOSTREL_COMn form whose form has been checked.
  std::optional<std::string> callerLine;
  std::optional<std::uint16_t> bbsNode;
  // Empty, or the one line that tells which option is wrong and how.
  std::string error;

  std::string ConfigPath() const { return plain.empty() ? std::string() : plain.front(); }
};

// The arguments after the program's name; `--node N` and `--node=N` alike, so too the others.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The current program's command line (pc::ParamStr), parsed.
CommandLine ProgramCommandLine();

}  // namespace door
