/*
 * Checks the command line, turns it into one Options value, and derives from that the Request for
 * judging a single library. ParseOptions matches an argument to a table row, whose setter reads
 * the value, stores it and returns an error text, empty on success; the first error ends the
 * parse. Rules that span several options are checked after the loop, so they hold in whatever
 * order the options came. The usage line and the help are built from the same rows, so a new row
 * reaches parser, usage and help together. Nothing here prints: texts and errors go back to the
 * caller.
 */
#include "cli/options.h"

#include "platform.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "verdict/floor.h"
#include "verdict/target.h"
#include "verdict/windows_floor.h"

// The project's version, from CMake's project(); see the top-level CMakeLists.txt.
#ifndef PROBE_VERSION
#error "PROBE_VERSION is not defined: the build passes the project's version"
#endif

namespace probe {

namespace {

// A whole decimal number that fits 32 bits, or null. Signs, spaces and an empty text are refused,
// as is anything left over: "12x" stops at the x, so at is not end. 4294967296 is refused as out
// of range instead of wrapping to 0. Leading zeros are accepted, which Milliseconds needs for its
// decimals.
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
  // Without a point, find gives npos and substr takes the whole text. Digits are needed on both
  // sides of a point: ".5" and "5." are refused, because Count refuses an empty text.
  const std::size_t point = Text.find('.');
  const auto whole = Count(Text.substr(0, point));
  // The limit also keeps the product below inside 32 bits: 86400 * 1000 is 86400000.
  if (!whole || *whole > 86400)
    return std::nullopt;
  std::uint32_t fraction = 0;
  if (point != std::string::npos) {
    const std::string digits = Text.substr(point + 1);
    const auto value = Count(digits);
    if (!value || digits.size() > 3)
      return std::nullopt;
    fraction = *value;
    // Scales the decimals by how many were written, since their value alone does not tell: "1.25"
    // gives 25, one step makes it 250, and the result is 1250; "1.05" gives 5 from two digits, so
    // 50, and 1050.
    for (std::size_t i = digits.size(); i < 3; ++i)
      fraction *= 10;
  }
  return *whole * 1000 + fraction;
}

// Puts a whole number into Into; returns what is wrong with Text, or "".
std::string Whole(std::string_view Name, const std::string &Text, std::uint32_t &Into) {
  // Into keeps its old value when the text is refused.
  const auto number = Count(Text);
  if (!number)
    return std::string(Name) + " needs a whole number >= 0, not \"" + Text + "\"";
  Into = *number;
  return {};
}

// Takes a text that must not be empty; returns Missing when it is.
std::string NonEmpty(const std::string &Value, std::string &Into, const char *Missing) {
  if (Value.empty())
    return Missing;
  Into = Value;
  return {};
}

// Sets a flag, which takes no value.
template <bool Options::*Flag> std::string SetFlag(Options &Given, const std::string &) {
  Given.*Flag = true;
  return {};
}

// The order here is the order of the usage line and the help. An empty Value marks a flag:
// ParseOptions then refuses a value and hands Set an empty text. The setters capture nothing, so
// they convert to function pointers and the table can be constexpr. A setter overwrites what an
// earlier one stored, so when an option is repeated the last one counts.
constexpr OptionRow Rows[] = {
    {"--export", "", "NAME", "the export to look up; by default libfunc", false,
     [](Options &Given, const std::string &Value) { return NonEmpty(Value, Given.Export, "--export needs a name"); }},
    {"--calls", "", "N", "how many times to call it; by default 1 (0: load and look up only)", false,
     [](Options &Given, const std::string &Value) { return Whole("--calls", Value, Given.Calls); }},
    {"--timeout", "", "SECONDS", "how long loading and each call may take; by default 30 (0: no limit)", false,
     [](Options &Given, const std::string &Value) { return Whole("--timeout", Value, Given.TimeoutSeconds); }},
    {"--linger", "", "SECONDS",
     "how long to keep the library's process alive after the last call, to catch a crash that comes later; by "
     "default 0 (1 where CI is set); up to three decimals",
     false,
     [](Options &Given, const std::string &Value) -> std::string {
       // A given 0 is stored as a set value, unlike no --linger at all, so "--linger 0" also
       // switches off the default under CI.
       Given.LingerMilliseconds = Milliseconds(Value);
       if (!Given.LingerMilliseconds)
         return "--linger needs seconds >= 0 (up to 86400, at most 3 decimals), not \"" + Value + "\"";
       return {};
     }},
    {"--json", "", "",
     "one JSON object on the output instead of the text for people, for scripts; one per line for several "
     "libraries",
     false, SetFlag<&Options::Json>},
    {"--verbose", "", "",
     "also tell, in the text, the process image the library met where it did not bear on the verdict (the "
     "JSON always does)",
     false, SetFlag<&Options::Verbose>},
    {"--strict", "", "",
     "fail a library that passes with warnings (a fault the host survives, such as one the loader went on past): "
     "exit code 7",
     false, SetFlag<&Options::Strict>},
    {"--memcheck", "", "",
     "run the library's calls under Valgrind's memcheck (Linux; Valgrind must be installed): a memory error in "
     "them fails it as memory-error, memory it leaks as leaked (exit code 8), each with its stacks, file and "
     "line; Valgrind is slow, so each call may take 20 times --timeout",
     false, SetFlag<&Options::Memcheck>},
    {"--jobs", "", "N", "how many libraries to try at once; by default one per processor", false,
     [](Options &Given, const std::string &Value) -> std::string {
       std::uint32_t jobs = 0;
       if (std::string error = Whole("--jobs", Value, jobs); !error.empty())
         return error;
       // Zero in Options::Jobs stands for one per processor, which is what leaving the option out
       // gives, so it is not accepted as a number.
       if (jobs == 0)
         return "--jobs needs a whole number >= 1";
       Given.Jobs = jobs;
       return {};
     }},
    {"--junit", "", "FILE", "also write the run as a JUnit XML report, for CI systems", false,
     [](Options &Given, const std::string &Value) -> std::string {
       std::string file;
       if (std::string error = NonEmpty(Value, file, "--junit needs a file name"); !error.empty())
         return error;
       Given.Junit = file;
       return {};
     }},
    {"--annotations", "", "github|none",
     "github: write GitHub Actions workflow commands on the error output, an ::error line for each library that "
     "fails (or that the probe fails to judge) and a ::warning line for each that passes with warnings (an ::error "
     "with --strict); none: write none; by default github only when GITHUB_ACTIONS is true",
     false,
     [](Options &Given, const std::string &Value) -> std::string {
       if (Value != "github" && Value != "none")
         return "--annotations takes github or none, not \"" + Value + "\"";
       Given.Annotate = Value == "github" ? Annotations::Github : Annotations::None;
       return {};
     }},
    {"--floor", "", "",
     "also tell the oldest systems the library loads on, read from its files and those of its own it brings: the "
     "newest version it needs of each versioned system library (GLIBC_, GLIBCXX_, ...), with the symbols that "
     "need it, the releases that have them, and the libraries a base system may lack; for a Windows DLL, the DLLs a "
     "fresh Windows lacks (the Visual C++ and MinGW runtimes, the old DirectX SDK's, ...), the API sets it imports "
     "and the oldest Windows it loads on; and what to ship beside it and what not",
     false, SetFlag<&Options::Floor>},
    {"--target", "", "NAME|ROOT",
     "judge the library for another system, with its floor: a release of the probe's table (debian-11, "
     "ubuntu-22.04, rhel-9, manylinux_2_28, ...; windows-fresh: a Windows with nothing installed on it, the oldest the "
     "host runs on), from the table alone, said so; or (Linux) a folder "
     "holding that system's root (a debootstrap tree, an unpacked container image, a sysroot): its dependencies, "
     "symbol versions and symbols as that system's loader would find them, without running anything there, the "
     "verdict's text beginning \"on ROOT:\", with what to ship beside the library (ship:); exit codes as for this "
     "machine",
     false,
     [](Options &Given, const std::string &Value) -> std::string {
       if (Value.empty())
         return "--target needs a release's name or a folder holding a system's root";
       // The root test comes first: a value taken for a root is checked as a folder and not looked
       // up among the releases. Only other values must be windows-fresh or a name in the table.
       if (TargetIsRoot(Value)) {
         if (std::string error = CheckTarget(Value); !error.empty())
           return error;
       } else if (Value != WindowsFreshTarget && !FindRelease(Value)) {
         return "--target takes a release of the table, not \"" + Value + "\": " + ReleaseNames() + ", " +
                std::string(WindowsFreshTarget);
       }
       Given.Target = Value;
       return {};
     }},
    {"--watch", "", "",
     "try the library again whenever it or its folder changes, one line per try, until stopped (Ctrl+C)", false,
     SetFlag<&Options::Watch>},
    {"--help", "-h", "", "print the usage line and what each option does, and end (exit code 0)", true,
     SetFlag<&Options::Help>},
    {"--version", "", "", "print the probe's name and version, and end (exit code 0)", true,
     SetFlag<&Options::Version>},
};

constexpr std::string_view LibraryHelp = "the library to try, relative to the current folder; by default the one "
                                         "the host loads. Several may be given; a folder means every library file "
                                         "in it";

// Names must match in full; abbreviations are not found. The pointer leads into the static table,
// so it stays valid.
const OptionRow *Find(const std::string &Name) {
  for (const OptionRow &row : Rows)
    if (Name == row.Name || (!row.Alias.empty() && Name == row.Alias))
      return &row;
  return nullptr;
}

// Words one space apart after First, in lines of at most Width characters,
// each line after the first begun with Next.
std::string Fill(const std::string &First, const std::string &Next, const std::vector<std::string> &Words,
                 std::size_t Width) {
  std::string out, line = First;
  bool fresh = true; // nothing on the line yet but its start
  for (const std::string &word : Words) {
    // The 1 is the space before the word: at width 76, a line of 70 takes a word of 5 but not one
    // of 6. A line that holds only its start takes its word whatever the length, so a word too
    // long for the width overflows instead of looping or being cut.
    if (!fresh && line.size() + 1 + word.size() > Width) {
      out += line + "\n";
      line = Next;
      fresh = true;
    }
    // No space before the first word, because First and Next bring their own indentation.
    line += (fresh ? "" : " ") + word;
    fresh = false;
  }
  return out + line + "\n";
}

// Splits at spaces; runs of them give no empty words.
std::vector<std::string> Split(std::string_view Text) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < Text.size()) {
    // After the last space find gives npos, which min turns into the end of the text. The step
    // past it then ends the loop.
    const std::size_t end = std::min(Text.find(' ', at), Text.size());
    if (end > at)
      words.emplace_back(Text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// A term and its help as --help and the README lay them out.
std::string Entry(const std::string &Term, std::string_view Help) {
  return "  " + Term + "\n" + Fill("      ", "      ", Split(Help), 76);
}

// An option and its value form one word, such as "[--calls N]", so Fill cannot break a line
// between them. The rows that answer instead of running go on a line of their own, joined by bars.
// The 13 spaces are the length of "usage: probe ", which lines up the wrapped lines.
std::string UsageLine() {
  std::vector<std::string> run{"[LIBRARY...]"};
  std::string answers;
  for (const OptionRow &row : Rows) {
    if (row.Answers)
      answers += (answers.empty() ? "" : " | ") + std::string(row.Name);
    else
      run.push_back("[" + std::string(row.Name) + (row.Value.empty() ? "" : " ") + std::string(row.Value) + "]");
  }
  return Fill("usage: probe ", std::string(13, ' '), run, 80) + "       probe " + answers + "\n";
}

} // namespace

std::span<const OptionRow> OptionTable() { return Rows; }

std::string OptionTerm(const OptionRow &Row) {
  std::string term(Row.Name);
  if (!Row.Value.empty())
    term += " " + std::string(Row.Value);
  if (!Row.Alias.empty())
    term += ", " + std::string(Row.Alias);
  return term;
}

std::string OptionHelp(const OptionRow &Row) { return Entry(OptionTerm(Row), Row.Help); }

// Built during start-up. The table it reads is constexpr and so ready before that, but an
// initializer of a global in another source file cannot count on Usage being filled yet.
const std::string Usage = UsageLine();

// LIBRARY is an operand without a row in the table, so its entry is added by hand.
std::string HelpText() {
  std::string text = Usage + "\n" + Entry("LIBRARY", LibraryHelp);
  for (const OptionRow &row : Rows)
    text += OptionHelp(row);
  return text;
}

const std::string MemcheckElsewhere =
    "--memcheck runs the library under Valgrind, which runs on Linux only; on Windows, run it under Dr. Memory "
    "(drmemory -- project1.exe), or turn on Application Verifier's heap checks or PageHeap (gflags /p /enable "
    "project1.exe /full) and run the host under a debugger; or build the library for Linux and run the probe "
    "there with --memcheck";

std::string VersionText() { return std::string("probe ") + PROBE_VERSION + "\n"; }

// Unset and empty count alike as no CI. The comparison is exact: "true", "1" and even "False" give
// 1000 milliseconds.
std::uint32_t LingerDefault(const char *CiVariable) {
  if (CiVariable == nullptr)
    return 0;
  const std::string ci = CiVariable;
  return ci.empty() || ci == "false" || ci == "0" ? 0 : 1000;
}

// The library comes from the parameter, not from Given.Library, because RunLibraries calls this
// once per item, possibly on several threads at once; Given is only read. An option that affects
// judging has to be copied here to reach Probe; those about reporting or scheduling, such as Json
// or Jobs, stay behind.
Request RequestFor(const Options &Given, const std::optional<std::string> &Library) {
  Request one;
  one.Library = Library;
  one.Export = Given.Export;
  one.Calls = Given.Calls;
  one.TimeoutSeconds = Given.TimeoutSeconds;
  one.LingerMilliseconds = Given.LingerMilliseconds.value_or(LingerDefault(std::getenv("CI")));
  one.Floor = Given.Floor;
  one.Target = Given.Target;
  one.Memcheck = Given.Memcheck;
  return one;
}

// The whole line is parsed even when --help is on it, so a wrong option beside it is still an
// error. The result, not Error, tells success.
std::optional<Options> ParseOptions(const std::vector<std::string> &Arguments, std::string &Error) {
  Options options;
  bool onlyOperands = false;
  for (std::size_t i = 0; i < Arguments.size(); ++i) {
    const std::string &argument = Arguments[i];
    // A lone "-" is too short for an option and counts as a library name. An empty argument lands
    // here too and is refused.
    if (onlyOperands || argument.size() < 2 || argument[0] != '-') {
      if (argument.empty()) {
        Error = "LIBRARY is empty";
        return std::nullopt;
      }
      options.Libraries.push_back(argument);
      continue;
    }
    // Everything after it is a library, which lets a name begin with "-".
    if (argument == "--") {
      onlyOperands = true;
      continue;
    }
    std::string name = argument, value;
    bool hasValue = false;
    // Splits at the first "=", so the value may hold more of them: "--junit=a=b.xml" names the
    // file a=b.xml.
    if (const std::size_t equals = argument.find('='); equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
      hasValue = true;
    }
    const OptionRow *row = Find(name);
    if (row == nullptr) {
      Error = "unknown option " + name;
      return std::nullopt;
    }
    // hasValue, not the text, decides: "--json=" is refused although its value is empty.
    if (row->Value.empty() && hasValue) {
      Error = name + " takes no value";
      return std::nullopt;
    }
    if (!row->Value.empty() && !hasValue) {
      if (i + 1 == Arguments.size()) {
        Error = name + " needs a value";
        return std::nullopt;
      }
      // The next argument is taken whatever it looks like, so "--export --json" looks up an export
      // named --json. Advancing i keeps it from being parsed again.
      value = Arguments[++i];
    }
    Error = row->Set(options, value);
    if (!Error.empty())
      return std::nullopt;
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
  if (options.Memcheck && std::string_view(SystemKey()) != "linux") {
    Error = MemcheckElsewhere;
    return std::nullopt;
  }
  // Stays null for several libraries as well as for none; Libraries tells the two apart.
  if (options.Libraries.size() == 1)
    options.Library = options.Libraries.front();
  return options;
}

} // namespace probe
