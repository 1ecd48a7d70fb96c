/*
 * Parses the command line in one pass from left to right and stops at the first mistake. The pass
 * starts at index 0, so the program's name must not be in Arguments. An option given twice keeps
 * its last value, while a second LIBRARY is an error.
 */
#include "options.h"

#include <charconv>

namespace probe {

const char Usage[] = "usage: probe [LIBRARY] [--export NAME] [--calls N] [--timeout SECONDS] [--json]\n";

namespace {

// Takes digits only, up to 4294967295: "-1", "30s", an empty text and a larger number all give
// null, because std::from_chars must succeed and also reach the end.
std::optional<std::uint32_t> Count(const std::string &Text) {
  std::uint32_t value = 0;
  const char *end = Text.data() + Text.size();
  const auto [at, error] = std::from_chars(Text.data(), end, value);
  if (Text.empty() || error != std::errc() || at != end)
    return std::nullopt;
  return value;
}

} // namespace

std::optional<Options> ParseOptions(const std::vector<std::string> &Arguments, std::string &Error) {
  Options options;
  bool onlyOperands = false;
  for (std::size_t i = 0; i < Arguments.size(); ++i) {
    const std::string &argument = Arguments[i];
    // A lone "-" and an empty argument count as operands here; the empty one is then refused
    // below.
    if (onlyOperands || argument.size() < 2 || argument[0] != '-') {
      if (options.Library) {
        Error = "more than one LIBRARY given: " + *options.Library + ", " + argument;
        return std::nullopt;
      }
      if (argument.empty()) {
        Error = "LIBRARY is empty";
        return std::nullopt;
      }
      options.Library = argument;
      continue;
    }
    if (argument == "--") {
      onlyOperands = true;
      continue;
    }
    std::string name = argument, value;
    bool hasValue = false;
    // Split at the first '=', so "--export=a=b" asks for the export "a=b".
    if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      hasValue = true;
    }
    // --help does not end the pass: a mistake after it is still reported.
    if (name == "--json" || name == "--help" || name == "-h") {
      if (hasValue) {
        Error = name + " takes no value";
        return std::nullopt;
      }
      (name == "--json" ? options.Json : options.Help) = true;
      continue;
    }
    if (name != "--export" && name != "--calls" && name != "--timeout") {
      Error = "unknown option " + name;
      return std::nullopt;
    }
    if (!hasValue) {
      if (i + 1 == Arguments.size()) {
        Error = name + " needs a value";
        return std::nullopt;
      }
      // The next argument is taken whatever it looks like: "--export --json" asks for an export
      // named "--json". Advancing i keeps the loop from reading it again.
      value = Arguments[++i];
    }
    if (name == "--export") {
      if (value.empty()) {
        Error = "--export needs a name";
        return std::nullopt;
      }
      options.Export = value;
      continue;
    }
    const auto number = Count(value);
    if (!number) {
      Error = name + " needs a whole number >= 0, not \"" + value + "\"";
      return std::nullopt;
    }
    (name == "--calls" ? options.Calls : options.TimeoutSeconds) = *number;
  }
  return options;
}

} // namespace probe
