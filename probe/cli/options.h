// The probe's command line: one table of options (OptionTable), which the
// parser walks and --help, the usage line and the documentation's tests read.
//   probe [LIBRARY...] [--export NAME] [--calls N] [--timeout SECONDS]
//         [--linger SECONDS] [--json] [--jobs N] [--junit FILE]
//         [--annotations github|none] [--floor] [--target NAME] [--watch]
//   probe --help | --version
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <host_contract.h>

#include "verdict/probe.h"

namespace probe {

enum class Annotations { Auto, None, Github }; // Auto: GitHub's when GITHUB_ACTIONS=true

struct Options {
  // The library that Probe judges; none: the host's own path and rule.
  std::optional<std::string> Library;
  std::vector<std::string> Libraries; // as given: files and folders
  std::string Export = host_contract::ExportName;
  std::uint32_t Calls = 1;
  std::uint32_t TimeoutSeconds = 30; // per call; 0 = none
  // How long the worker stays alive after the last call, to catch a crash
  // or exit that comes later (a thread the library started); none: the
  // default, LingerDefault.
  std::optional<std::uint32_t> LingerMilliseconds;
  std::uint32_t Jobs = 0;           // libraries judged at once; 0 = one per processor
  std::optional<std::string> Junit; // where the JUnit XML report goes
  Annotations Annotate = Annotations::Auto;
  bool Json = false;
  bool Verbose = false;
  bool Strict = false;   // a warning fails the library (StrictWarningExitCode)
  bool Memcheck = false; // the calls run under Valgrind's memcheck (Linux)
  bool Watch = false;
  bool Floor = false; // tell the library's floor
  // The system to judge it for: a release of the table, or a folder holding
  // a system's root (verdict/target.h); empty: this machine.
  std::string Target;
  bool Help = false;
  bool Version = false;
};

// One option: how it is spelt, the value it takes, what it does, and how
// its value goes into Options.
struct OptionRow {
  std::string_view Name;  // "--calls"
  std::string_view Alias; // a short spelling ("-h"), or empty
  std::string_view Value; // the value's name ("N"), or empty: a flag
  std::string_view Help;  // one line, for --help and the archive's README
  bool Answers;           // --help, --version: answers instead of a run
  // Puts Value (empty for a flag) into Given; returns what is wrong with
  // it, or an empty text.
  std::string (*Set)(Options &Given, const std::string &Value);
};

// Every option, in the order the usage line and --help give them.
std::span<const OptionRow> OptionTable();

// How a row is named in --help and the README: "--calls N", "--help, -h".
std::string OptionTerm(const OptionRow &Row);

// A row as --help lists it: its term on a line of its own, then its help
// wrapped below it, as in the archive's README.
std::string OptionHelp(const OptionRow &Row);

// The usage line, from the table; ends with a newline.
extern const std::string Usage;

// What --help prints: the usage line, LIBRARY, then every option.
std::string HelpText();

// Why --memcheck is refused where Valgrind does not run, and what to use
// there instead.
extern const std::string MemcheckElsewhere;

// What --version prints: the program's name and the project's version.
std::string VersionText();

// The linger when none is given: 1 second under CI (the variable CI set,
// as CI services do, and not to "false" or "0"), where a late crash matters
// more than a second; none otherwise, so that a run by hand stays quick.
std::uint32_t LingerDefault(const char *CiVariable);

// The request for one library (none: the host's own path), with the
// linger settled: as given, else LingerDefault of the environment's CI.
Request RequestFor(const Options &Given, const std::optional<std::string> &Library);

// The options, or null with Error set to what is wrong.
std::optional<Options> ParseOptions(const std::vector<std::string> &Arguments, std::string &Error);

} // namespace probe
