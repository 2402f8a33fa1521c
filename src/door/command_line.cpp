/*
 * Sorts the program's arguments into plain ones and four named options, and checks each option's
 * value while reading it. ParseCommandLine looks the name up, finds the value and passes both to
 * TakeValue, which fills the matching field or returns an error text. An empty text means success
 * throughout, and the first error ends the parse, so a caller has to look at the error field
 * before relying on the rest.
 */
#include "door/command_line.h"

#include <string_view>

#include "pc/classic/system.h"
#include "pc/host/host_line.h"

namespace door {

namespace {

enum class Option { kNode, kDropFile, kLine, kBbsNode };

struct OptionName {
  std::string_view name;
  Option option;
};

// Names match exactly, case included. A new option needs an entry here and a case in Given,
// MissingValue and TakeValue.
constexpr OptionName kOptions[] = {{"--node", Option::kNode},
                                   {"--dropfile", Option::kDropFile},
                                   {"--line", Option::kLine},
                                   {"--bbs-node", Option::kBbsNode}};

std::optional<Option> FindOption(std::string_view name) {
  for (const OptionName& known : kOptions) {
    if (known.name == name) return known.option;
  }
  return std::nullopt;
}

// The filled field itself is the record that an option was seen, so TakeValue has to set it for
// every value it accepts.
bool Given(const CommandLine& line, Option option) {
  switch (option) {
    case Option::kNode:
      return line.node.has_value();
    case Option::kDropFile:
      return line.dropFile.has_value();
    case Option::kLine:
      return line.callerLine.has_value();
    case Option::kBbsNode:
      return line.bbsNode.has_value();
  }
  return false;
}

std::string MissingValue(Option option) {
  switch (option) {
    case Option::kNode:
      return "--node: missing its window number (1 to " + std::to_string(kMostWindows) + ")";
    case Option::kDropFile:
      return "--dropfile: missing its path (the drop file or its directory)";
    case Option::kLine:
      return "--line: missing the caller's line (" + std::string(pc::kHostLineForms) + ")";
    case Option::kBbsNode:
      return "--bbs-node: missing the BBS's node number (1 to " + std::to_string(kHighestBbsNode) +
             ")";
  }
  return {};
}

// Decimal digits only, 1 to highest.
std::optional<int> NumberUpTo(std::string_view text, int highest) {
  // Five digits are enough for 65535 and keep the sum below 100000, so it cannot overflow an int.
  // Leading zeros count towards the length: "00004" reads as 4, "000004" is refused.
  if (text.empty() || text.size() > 5) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > highest) return std::nullopt;
  return value;
}

// Takes an option's value into the command line; gives the error when it does not read.
std::string TakeValue(CommandLine& line, Option option, const std::string& value) {
  switch (option) {
    case Option::kNode:
      if (const std::optional<int> node = NumberUpTo(value, kMostWindows)) {
        line.node = static_cast<std::int16_t>(*node);
        return {};
      }
      return "--node: expected a window number from 1 to " + std::to_string(kMostWindows) +
             ", not '" + value + "'";
    case Option::kDropFile:
      line.dropFile = value;
      return {};
    case Option::kLine: {
      // The form VOSTREL_COMn has, checked as it is, so that a bad line stops the program
      // before anything is started.
      pc::HostLineSetting parsed;
      // The parsed setting is dropped after the check; the command line keeps the text as given.
      std::string error;
      if (!pc::ParseHostLineSetting(value, parsed, error)) return "--line: " + error;
      line.callerLine = value;
      return {};
    }
    case Option::kBbsNode:
      if (const std::optional<int> node = NumberUpTo(value, kHighestBbsNode)) {
        line.bbsNode = static_cast<std::uint16_t>(*node);
        return {};
      }
      return "--bbs-node: expected the BBS's node number from 1 to " +
             std::to_string(kHighestBbsNode) + ", not '" + value + "'";
  }
  return {};
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  CommandLine line;
  for (std::size_t i = 0; i < arguments.size() && line.error.empty(); ++i) {
    const std::string_view argument = arguments[i];
    if (!argument.starts_with("--")) {
      line.plain.push_back(arguments[i]);
      continue;
    }
    const std::size_t equals = argument.find('=');
    // Without '=' the position is npos and the whole argument is the name; "--node=3" splits into
    // "--node" and "3".
    const std::string_view name = argument.substr(0, equals);
    const std::optional<Option> option = FindOption(name);
    if (!option) {
      line.error = std::string(name) +
                   ": unknown option (there are --node N, --dropfile PATH, --line SPEC and "
                   "--bbs-node N)";
      break;
    }
    // The value follows after '=' or as the next argument, which must not be an option.
    std::optional<std::string> value;
    if (equals != std::string_view::npos) {
      value = std::string(argument.substr(equals + 1));
    } else if (i + 1 < arguments.size() && !arguments[i + 1].starts_with("--")) {
      // Advancing i here keeps the value from being read again as a plain argument. A value that
      // itself starts with "--" can only be given after '='.
      value = arguments[++i];
    }
    // Tested before the value, so "--node 1 --node" reports the repetition, not a missing number.
    if (Given(line, *option)) {
      line.error = std::string(name) + ": given twice";
    } else if (!value || value->empty()) {
      line.error = MissingValue(*option);
    } else {
      line.error = TakeValue(line, *option, *value);
    }
  }
  return line;
}

CommandLine ProgramCommandLine() {
  std::vector<std::string> arguments;
  // Counting starts at 1 because parameter 0 is the program's own name.
  for (int i = 1; i <= pc::ParamCount(); ++i) arguments.push_back(pc::ParamStr(i));
  return ParseCommandLine(arguments);
}

}  // namespace door
