/*
 * Sorts the program's arguments into window number, drop file path and plain rest, in one pass
 * from left to right. The first wrong option ends the pass with its message in error, and the
 * other fields then hold only what came before it.
 */
#include "door/command_line.h"

#include <string_view>

#include "pc/classic/system.h"

namespace door {

namespace {

constexpr std::string_view kNodeOption = "--node";
constexpr std::string_view kDropFileOption = "--dropfile";

// A window number: decimal digits only, 1 to kMostWindows.
std::optional<std::int16_t> WindowNumber(std::string_view text) {
  // Four digits at most keep value within 9999, far from overflow; leading zeros count, so 0004
  // gives 4 but 00004 is refused.
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kMostWindows) return std::nullopt;
  return static_cast<std::int16_t>(value);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  const std::string kRange = std::to_string(kMostWindows);
  CommandLine line;
  for (std::size_t i = 0; i < arguments.size() && line.error.empty(); ++i) {
    const std::string_view argument = arguments[i];
    if (!argument.starts_with("--")) {
      line.plain.push_back(arguments[i]);
      continue;
    }
    const std::size_t equals = argument.find('=');
    // Without '=', equals is npos and substr takes the whole argument as the name.
    const std::string_view name = argument.substr(0, equals);
    if (name != kNodeOption && name != kDropFileOption) {
      line.error = std::string(name) + ": unknown option (there are --node N and --dropfile PATH)";
      break;
    }
    // The value follows after '=' or as the next argument, which must not be an option.
    std::optional<std::string> value;
    // An empty value, as in --node=, is kept here and reported below as missing. A value taken
    // from the next argument moves i past it, so it never lands in plain.
    if (equals != std::string_view::npos) {
      value = std::string(argument.substr(equals + 1));
    } else if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) {
      value = arguments[++i];
    }
    const bool isNode = name == kNodeOption;
    // Tested before the value, so --node 2 --node reports the repeat, not a missing number.
    if ((isNode && line.node) || (!isNode && line.dropFile)) {
      line.error = std::string(name) + ": given twice";
    } else if (!value || value->empty()) {
      line.error = isNode ? "--node: missing its window number (1 to " + kRange + ")"
                          : "--dropfile: missing its path (the drop file or its directory)";
    } else if (isNode) {
      line.node = WindowNumber(*value);
      if (!line.node)
        line.error =
            "--node: expected a window number from 1 to " + kRange + ", not '" + *value + "'";
    } else {
      line.dropFile = *value;
    }
  }
  return line;
}

CommandLine ProgramCommandLine() {
  std::vector<std::string> arguments;
  for (int i = 1; i <= pc::ParamCount(); ++i) arguments.push_back(pc::ParamStr(i));
  return ParseCommandLine(arguments);
}

}  // namespace door
