#include "cli/options.h"

#include <charconv>
#include <cstdlib>

namespace probe {

const char Usage[] = "usage: probe [LIBRARY...] [--export NAME] [--calls N] [--timeout SECONDS] [--linger SECONDS]\n"
                     "             [--json] [--jobs N] [--junit FILE] [--annotations github|none] [--watch]\n";

namespace {

std::optional<std::uint32_t> Count(const std::string &Text) {
  std::uint32_t value = 0;
  const char *end = Text.data() + Text.size();
  const auto [at, error] = std::from_chars(Text.data(), end, value);
  if (Text.empty() || error != std::errc() || at != end)
    return std::nullopt;
  return value;
}

// Seconds with up to three decimals, as milliseconds, at most a day.
std::optional<std::uint32_t> Milliseconds(const std::string &Text) {
  const std::size_t point = Text.find('.');
  const auto whole = Count(Text.substr(0, point));
  if (!whole || *whole > 86400)
    return std::nullopt;
  std::uint32_t fraction = 0;
  if (point != std::string::npos) {
    const std::string digits = Text.substr(point + 1);
    const auto value = Count(digits);
    if (!value || digits.size() > 3)
      return std::nullopt;
    fraction = *value;
    for (std::size_t i = digits.size(); i < 3; ++i)
      fraction *= 10;
  }
  return *whole * 1000 + fraction;
}

} // namespace

std::uint32_t LingerDefault(const char *CiVariable) {
  if (CiVariable == nullptr)
    return 0;
  const std::string ci = CiVariable;
  return ci.empty() || ci == "false" || ci == "0" ? 0 : 1000;
}

Request RequestFor(const Options &Given, const std::optional<std::string> &Library) {
  Request one;
  one.Library = Library;
  one.Export = Given.Export;
  one.Calls = Given.Calls;
  one.TimeoutSeconds = Given.TimeoutSeconds;
  one.LingerMilliseconds = Given.LingerMilliseconds.value_or(LingerDefault(std::getenv("CI")));
  return one;
}

std::optional<Options> ParseOptions(const std::vector<std::string> &Arguments, std::string &Error) {
  Options options;
  bool onlyOperands = false;
  for (std::size_t i = 0; i < Arguments.size(); ++i) {
    const std::string &argument = Arguments[i];
    if (onlyOperands || argument.size() < 2 || argument[0] != '-') {
      if (argument.empty()) {
        Error = "LIBRARY is empty";
        return std::nullopt;
      }
      options.Libraries.push_back(argument);
      continue;
    }
    if (argument == "--") {
      onlyOperands = true;
      continue;
    }
    std::string name = argument, value;
    bool hasValue = false;
    if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      hasValue = true;
    }
    if (name == "--json" || name == "--watch" || name == "--help" || name == "-h") {
      if (hasValue) {
        Error = name + " takes no value";
        return std::nullopt;
      }
      (name == "--json" ? options.Json : name == "--watch" ? options.Watch : options.Help) = true;
      continue;
    }
    if (name != "--export" && name != "--calls" && name != "--timeout" && name != "--linger" && name != "--jobs" &&
        name != "--junit" && name != "--annotations") {
      Error = "unknown option " + name;
      return std::nullopt;
    }
    if (!hasValue) {
      if (i + 1 == Arguments.size()) {
        Error = name + " needs a value";
        return std::nullopt;
      }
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
    if (name == "--linger") {
      options.LingerMilliseconds = Milliseconds(value);
      if (!options.LingerMilliseconds) {
        Error = "--linger needs seconds >= 0 (up to 86400, at most 3 decimals), not \"" + value + "\"";
        return std::nullopt;
      }
      continue;
    }
    if (name == "--junit") {
      if (value.empty()) {
        Error = "--junit needs a file name";
        return std::nullopt;
      }
      options.Junit = value;
      continue;
    }
    if (name == "--annotations") {
      if (value != "github" && value != "none") {
        Error = "--annotations takes github or none, not \"" + value + "\"";
        return std::nullopt;
      }
      options.Annotate = value == "github" ? Annotations::Github : Annotations::None;
      continue;
    }
    const auto number = Count(value);
    if (!number) {
      Error = name + " needs a whole number >= 0, not \"" + value + "\"";
      return std::nullopt;
    }
    if (name == "--jobs" && *number == 0) {
      Error = "--jobs needs a whole number >= 1";
      return std::nullopt;
    }
    (name == "--calls" ? options.Calls : name == "--jobs" ? options.Jobs : options.TimeoutSeconds) = *number;
  }
  // A watch follows one library at the desk; a report file is for a run in CI.
  if (options.Watch && options.Libraries.size() > 1) {
    Error = "--watch takes one LIBRARY";
    return std::nullopt;
  }
  if (options.Watch && options.Junit) {
    Error = "--watch and --junit do not go together";
    return std::nullopt;
  }
  if (options.Libraries.size() == 1)
    options.Library = options.Libraries.front();
  return options;
}

} // namespace probe
