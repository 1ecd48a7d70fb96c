// The probe's command line: the parser, the table of options it walks,
// --help and --version, the request it hands to Probe(), and the places
// that document the options (the archive's README, docs/probe.md).
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/options.h"

namespace {

using probe::OptionRow;

// Each row is parsed on its own. The valid rows also fix the defaults: with no option given the
// export is libfunc, there is 1 call and the timeout is 30. The number rows sit on the edges of 32
// bits: 4294967295 is taken, 4294967296 is refused rather than wrapped round to 0.
TEST(ProbeOptions, ParsesWhatIsGivenAndRefusesTheRest) {
  // In a row whose Valid is false the later fields are only fillers: the loop goes on to the next
  // row before it compares them.
  struct Case {
    std::vector<std::string> Arguments;
    bool Valid = false;
    std::string Library, Export;
    std::uint32_t Calls = 0, Timeout = 0;
    bool Json = false;
  } cases[] = {
      {{}, true, "", "libfunc", 1, 30, false},
      {{"lib.so", "--json"}, true, "lib.so", "libfunc", 1, 30, true},
      {{"--export", "f", "--calls", "0", "--timeout=0"}, true, "", "f", 0, 0, false},
      {{"--calls=4294967295", "--", "--json"}, true, "--json", "libfunc", 4294967295u, 30, false},
      {{"--calls", "-1"}, false, "", "", 0, 0, false},
      {{"--calls", "4294967296"}, false, "", "", 0, 0, false},
      {{"--calls", "2x"}, false, "", "", 0, 0, false},
      {{"--timeout"}, false, "", "", 0, 0, false},
      {{"--export="}, false, "", "", 0, 0, false},
      {{"--json=yes"}, false, "", "", 0, 0, false},
      {{"--quiet"}, false, "", "", 0, 0, false},
      {{"--verbose=yes"}, false, "", "", 0, 0, false},
      {{""}, false, "", "", 0, 0, false},
  };
  for (const Case &c : cases) {
    std::string error;
    const auto options = probe::ParseOptions(c.Arguments, error);
    // front() on an empty vector is undefined, so the row without arguments gets a label of its
    // own.
    const std::string where = c.Arguments.empty() ? "(none)" : c.Arguments.front();
    // This has to be an ASSERT: the code below dereferences options when the row is valid, and a
    // mismatch must end the test before that.
    ASSERT_EQ(options.has_value(), c.Valid) << where << ": " << error;
    if (!options) {
      EXPECT_FALSE(error.empty()) << where;
      continue;
    }
    // An absent library and an empty one look alike after value_or, but the parser refuses an
    // empty LIBRARY (the last row), so "" here means that none was given.
    EXPECT_EQ(options->Library.value_or(""), c.Library) << where;
    EXPECT_EQ(options->Export, c.Export) << where;
    EXPECT_EQ(options->Calls, c.Calls) << where;
    EXPECT_EQ(options->TimeoutSeconds, c.Timeout) << where;
    EXPECT_EQ(options->Json, c.Json) << where;
  }
}

// The brackets keep empty arguments and the borders between arguments visible in a failure
// message: {"--export", ""} becomes "[--export][]".
std::string Joined(const std::vector<std::string> &Arguments) {
  std::string joined;
  for (const std::string &argument : Arguments)
    joined += "[" + argument + "]";
  return joined;
}

// The words of every refusal, which scripts and people read.
TEST(ProbeOptions, RefusalsSayWhatIsWrong) {
  // The part that all --linger refusals share; each row adds the rejected value in quotes, so a
  // change of the limits is made here once.
  const std::string linger = "--linger needs seconds >= 0 (up to 86400, at most 3 decimals), not ";
  const struct {
    std::vector<std::string> Arguments;
    std::string Error;
  } cases[] = {
      {{"--quiet"}, "unknown option --quiet"},
      {{"-x"}, "unknown option -x"},
      {{"--=x"}, "unknown option --"},
      {{"---"}, "unknown option ---"},
      {{"--json=yes"}, "--json takes no value"},
      {{"--watch=yes"}, "--watch takes no value"},
      {{"--help=x"}, "--help takes no value"},
      {{"-h=1"}, "-h takes no value"},
      {{"--version=2"}, "--version takes no value"},
      {{"--timeout"}, "--timeout needs a value"},
      {{"a.so", "--calls"}, "--calls needs a value"},
      {{"--export="}, "--export needs a name"},
      {{"--export", ""}, "--export needs a name"},
      {{"--calls", "2x"}, "--calls needs a whole number >= 0, not \"2x\""},
      {{"--calls", "-1"}, "--calls needs a whole number >= 0, not \"-1\""},
      {{"--timeout=4294967296"}, "--timeout needs a whole number >= 0, not \"4294967296\""},
      {{"--jobs", "0"}, "--jobs needs a whole number >= 1"},
      {{"--jobs", "x"}, "--jobs needs a whole number >= 0, not \"x\""},
      {{"--linger", "soon"}, linger + "\"soon\""},
      {{"--linger", "0.1234"}, linger + "\"0.1234\""},
      {{"--linger", "86401"}, linger + "\"86401\""},
      {{"--linger", ".5"}, linger + "\".5\""},
      {{"--linger", "1."}, linger + "\"1.\""},
      {{"--junit="}, "--junit needs a file name"},
      {{"--annotations", "gitlab"}, "--annotations takes github or none, not \"gitlab\""},
      {{"--annotations="}, "--annotations takes github or none, not \"\""},
      {{""}, "LIBRARY is empty"},
      {{"--", ""}, "LIBRARY is empty"},
      {{"a.so", "b.so", "--watch"}, "--watch takes one LIBRARY"},
      {{"a.so", "--watch", "--junit", "r.xml"}, "--watch and --junit do not go together"},
      // A wrong value is refused even beside --help.
      {{"-h", "--calls", "x"}, "--calls needs a whole number >= 0, not \"x\""},
  };
  for (const auto &c : cases) {
    // A fresh string for each row, so that a refusal which sets no message can't pass with the
    // words of the row before.
    std::string error;
    EXPECT_FALSE(probe::ParseOptions(c.Arguments, error)) << Joined(c.Arguments);
    EXPECT_EQ(error, c.Error) << Joined(c.Arguments);
  }
}

// Linger is optional because "--linger 0" and no --linger at all are different results: the first
// holds 0, the second holds nothing and leaves the choice to RequestFor(). The fraction counts as
// thousandths: 1.05 is 1 * 1000 + 50 = 1050. The largest value, 86400 seconds, is 86400000
// milliseconds and still fits 32 bits. Rows that leave out Help and Version expect false.
TEST(ProbeOptions, ValuesGoWhereTheyBelong) {
  const struct {
    std::vector<std::string> Arguments;
    std::string Library, Export;
    std::optional<std::uint32_t> Linger;
    bool Help = false, Version = false;
  } cases[] = {
      // A value is the next argument, whatever it begins with.
      {{"--export", "-x"}, "", "-x", std::nullopt},
      {{"--export=a=b"}, "", "a=b", std::nullopt},
      {{"-"}, "-", "libfunc", std::nullopt},
      {{"--", "-h"}, "-h", "libfunc", std::nullopt},
      {{"--linger", "1.05"}, "", "libfunc", 1050},
      {{"--linger=0.5"}, "", "libfunc", 500},
      {{"--linger", "86400"}, "", "libfunc", 86400000},
      {{"--linger", "0"}, "", "libfunc", 0},
      {{"-h"}, "", "libfunc", std::nullopt, true},
      {{"a.so", "--help"}, "a.so", "libfunc", std::nullopt, true},
      {{"--version"}, "", "libfunc", std::nullopt, false, true},
  };
  for (const auto &c : cases) {
    std::string error;
    const auto options = probe::ParseOptions(c.Arguments, error);
    ASSERT_TRUE(options) << Joined(c.Arguments) << ": " << error;
    EXPECT_EQ(options->Library.value_or(""), c.Library) << Joined(c.Arguments);
    EXPECT_EQ(options->Export, c.Export) << Joined(c.Arguments);
    // Compares two optionals: an unset one equals only another unset one, so a parser that stored
    // 0 by default would fail here.
    EXPECT_EQ(options->LingerMilliseconds, c.Linger) << Joined(c.Arguments);
    EXPECT_EQ(options->Help, c.Help) << Joined(c.Arguments);
    EXPECT_EQ(options->Version, c.Version) << Joined(c.Arguments);
  }
  std::string error;
  for (const auto &[value, annotate] :
       {std::pair{"github", probe::Annotations::Github}, std::pair{"none", probe::Annotations::None}}) {
    const auto options = probe::ParseOptions({"--annotations", value}, error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->Annotate, annotate) << value;
  }
  // Auto is what stays when the option is absent. It can't be asked for by name, since the parser
  // takes only github or none as values.
  EXPECT_EQ(probe::ParseOptions({}, error)->Annotate, probe::Annotations::Auto);
}

// Every row is spelt once, has its help, and the parser reaches it by
// each of its spellings, with a value or without as the row says.
TEST(ProbeOptions, EveryRowIsSpeltOnceAndReachable) {
  // Names and short spellings share this set, so an alias that repeats another row's name or alias
  // is caught too; insert().second is false for a spelling already there.
  std::set<std::string> spellings;
  for (const OptionRow &row : probe::OptionTable()) {
    const std::string name(row.Name);
    EXPECT_EQ(name.rfind("--", 0), 0u) << name;
    EXPECT_TRUE(spellings.insert(name).second) << name << " twice";
    if (!row.Alias.empty()) {
      // The size is tested first, which keeps the two index reads in range. The shape asked for is
      // one dash and one other character, such as "-h"; "--" would fail.
      EXPECT_TRUE(row.Alias.size() == 2 && row.Alias[0] == '-' && row.Alias[1] != '-') << row.Alias;
      EXPECT_TRUE(spellings.insert(std::string(row.Alias)).second) << row.Alias << " twice";
    }
    EXPECT_FALSE(row.Help.empty()) << name << " has no help";
    EXPECT_EQ(row.Help.find('\n'), std::string_view::npos) << name << ": help is one line";
    EXPECT_NE(row.Set, nullptr) << name;
    // --help and --version answer by themselves: they take no value.
    EXPECT_TRUE(!row.Answers || row.Value.empty()) << name;

    // Both spellings go through the real parser, so a row that is in the table but not reachable
    // fails. An empty Alias means the row has no short spelling, and it is skipped because an
    // empty argument would be refused as an empty LIBRARY.
    for (const std::string_view spelt : {row.Name, row.Alias}) {
      if (spelt.empty())
        continue;
      const std::string spelling(spelt);
      std::string error;
      // An empty Value marks a plain switch: alone it parses, and with "=x" it is refused. A row
      // with a Value is given as the last argument, with nothing after it to take, and must be
      // refused. Both messages must repeat the spelling that was typed, so -h is named as -h and
      // not as --help.
      if (row.Value.empty()) {
        EXPECT_TRUE(probe::ParseOptions({spelling}, error)) << spelling << ": " << error;
        EXPECT_FALSE(probe::ParseOptions({spelling + "=x"}, error)) << spelling;
        EXPECT_EQ(error, spelling + " takes no value");
      } else {
        EXPECT_FALSE(probe::ParseOptions({spelling}, error)) << spelling;
        EXPECT_EQ(error, spelling + " needs a value");
      }
    }
  }
  // The loop above would pass without a single check if the table were empty; this makes sure that
  // at least these spellings were walked.
  EXPECT_TRUE(spellings.count("--help") && spellings.count("-h") && spellings.count("--version"));
}

// "--calls N": a row's name and its value's.
std::string Spelt(const OptionRow &Row) {
  std::string term(Row.Name);
  // A switch stays a bare name, without a trailing space. The short spelling is left out here; the
  // documentation test looks for it separately.
  if (!Row.Value.empty()) {
    term += ' ';
    term += Row.Value;
  }
  return term;
}

// "[--calls N]": how the usage line and the synopses name a row.
std::string Bracketed(const OptionRow &Row) {
  std::string bracketed = "[";
  bracketed += Spelt(Row);
  bracketed += ']';
  return bracketed;
}

// Text with every run of white space made one space.
std::string Squeezed(const std::string &Text) {
  // Reading word by word drops white space at both ends as well, so text that is wrapped and
  // indented over several lines can be compared with a synopsis built on one line.
  std::istringstream words(Text);
  std::string squeezed, word;
  while (words >> word)
    squeezed += (squeezed.empty() ? "" : " ") + word;
  return squeezed;
}

// The synopsis of a run: "probe [LIBRARY...] [--export NAME] ... [--watch]".
std::string RunSynopsis() {
  // LIBRARY is positional and has no row, so it is written out here. The options follow in the
  // table's order, which means that moving a row also changes the synopsis expected of the usage
  // line, the README and docs/probe.md.
  std::string synopsis = "probe [LIBRARY...]";
  for (const OptionRow &row : probe::OptionTable())
    if (!row.Answers) {
      synopsis += ' ';
      synopsis += Bracketed(row);
    }
  return synopsis;
}

// The other half of the usage line: the rows that answer by themselves, as alternatives. While the
// text is still just "probe" a space is added, afterwards " | ", so rows --help and --version in
// that order give "probe --help | --version".
std::string AnswersSynopsis() {
  std::string synopsis = "probe";
  for (const OptionRow &row : probe::OptionTable())
    if (row.Answers)
      synopsis += (synopsis == "probe" ? " " : " | ") + std::string(row.Name);
  return synopsis;
}

TEST(ProbeOptions, HelpListsEveryOptionAfterTheUsageLine) {
  const std::string help = probe::HelpText();
  // rfind with position 0 can only match at the start, so this asks whether the help begins with
  // the usage text. The tests below use the same idiom for prefixes.
  ASSERT_EQ(help.rfind(probe::Usage + "\n", 0), 0u) << help;
  EXPECT_EQ(Squeezed(probe::Usage), "usage: " + RunSynopsis() + " " + AnswersSynopsis());
  std::size_t after = 0;
  for (const OptionRow &row : probe::OptionTable()) {
    const std::string entry = probe::OptionHelp(row);
    // The layout is exact: the term on a line of its own after two spaces, then the help indented
    // by six. The squeezed comparison after it allows the help to be wrapped, but no word to be
    // added, lost or changed.
    EXPECT_EQ(entry.rfind("  " + probe::OptionTerm(row) + "\n      ", 0), 0u) << entry;
    EXPECT_EQ(Squeezed(entry), Squeezed(probe::OptionTerm(row) + " " + std::string(row.Help)));
    // In the table's order.
    const std::size_t at = help.find(entry, after);
    EXPECT_NE(at, std::string::npos) << row.Name << " missing from --help, or out of order:\n" << help;
    // The next search starts behind this entry, which is what enforces the order. When an entry is
    // missing the position stays put, so one missing row does not make the later ones fail as
    // well.
    after = at == std::string::npos ? after : at + entry.size();
  }
  // The position has moved past the last entry found, so it equals the size only if no text
  // follows that entry.
  EXPECT_EQ(after, help.size()) << "--help ends with the last option";
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);)
    EXPECT_LE(line.size(), 80u) << line;
}

TEST(ProbeOptions, VersionAnswersWithTheProjectsVersion) {
  EXPECT_EQ(probe::VersionText(), std::string("probe ") + PROBE_TEST_VERSION + "\n");
  // An empty version would satisfy the comparison above if both sides were empty; asking for a
  // digit rules that out.
  EXPECT_NE(std::string(PROBE_TEST_VERSION).find_first_of("0123456789"), std::string::npos);
  std::string error;
  const auto options = probe::ParseOptions({"--version"}, error);
  ASSERT_TRUE(options) << error;
  EXPECT_TRUE(options->Version);
  EXPECT_FALSE(options->Help);
}

// Reads a file below PROBE_SOURCE_DIR byte for byte. If it can't be opened the stream is in a
// failed state, the EXPECT reports the path and the result is empty. An ASSERT can't stand here,
// because it returns without a value; callers have to stop by themselves when the text is of no
// use.
std::string SourceFile(const std::string &Path) {
  std::ifstream in(std::string(PROBE_SOURCE_DIR) + "/" + Path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  EXPECT_TRUE(in.good() || in.eof()) << Path;
  return text.str();
}

// The line ends are dropped, and a final newline adds no empty line at the end; empty text gives
// no lines.
std::vector<std::string> Lines(const std::string &Text) {
  std::vector<std::string> lines;
  std::istringstream in(Text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

// The archive's README gives every option as --help does, word for word,
// names no option the table lacks, and its synopsis is the usage line.
TEST(ProbeOptions, TheArchivesReadmeListsEveryOption) {
  const std::string readme = SourceFile("package/probe.txt.in");
  ASSERT_FALSE(readme.empty());
  std::set<std::string> terms;
  for (const OptionRow &row : probe::OptionTable()) {
    // Kept with the two leading spaces so that a whole README line can be looked up as it stands.
    terms.insert("  " + probe::OptionTerm(row));
    EXPECT_NE(readme.find(probe::OptionHelp(row)), std::string::npos)
        << "package/probe.txt.in lacks " << row.Name << " as --help gives it:\n"
        << probe::OptionHelp(row);
  }
  for (const std::string &line : Lines(readme)) {
    // Only a dash in the third column marks an option's own line. Wrapped help is indented by six
    // spaces and is passed over, even when it mentions an option.
    if (line.rfind("  -", 0) == 0) {
      EXPECT_TRUE(terms.count(line)) << "package/probe.txt.in names an option the table lacks: " << line;
    }
  }
  std::string synopsis = Squeezed(readme);
  // The README is a template, and its placeholder for the program's name has to become "probe"
  // before the synopsis can match. 14 is the length of "@README_PROBE@"; the loop ends because the
  // replacement does not contain the placeholder.
  for (std::size_t at; (at = synopsis.find("@README_PROBE@")) != std::string::npos;)
    synopsis.replace(at, 14, "probe");
  EXPECT_NE(synopsis.find(RunSynopsis() + " " + AnswersSynopsis()), std::string::npos)
      << "package/probe.txt.in's synopsis is not the usage line: " << probe::Usage;
}

// "`--calls N`": a term as markdown quotes it.
std::string Quoted(std::string_view Term) {
  std::string quoted = "`";
  quoted += Term;
  quoted += '`';
  return quoted;
}

// docs/probe.md's Options section has a line for every option ("- `--calls
// N`: ..."), naming its short spelling too, and none for an option the
// table lacks; its synopsis names every option of a run.
TEST(ProbeOptions, TheDocumentationListsEveryOption) {
  const std::string docs = SourceFile("docs/probe.md");
  const std::size_t start = docs.find("\n## Options\n");
  ASSERT_NE(start, std::string::npos) << "docs/probe.md has no Options section";
  // The search starts one character later, or it would find the Options heading itself. "## " with
  // its space does not match a deeper "### " heading, so subsections stay in. If Options is the
  // last section, end is npos and substr simply runs to the end of the text.
  const std::size_t end = docs.find("\n## ", start + 1);
  const std::vector<std::string> section = Lines(docs.substr(start, end - start));
  for (const OptionRow &row : probe::OptionTable()) {
    const std::string lead = "- " + Quoted(Spelt(row));
    std::size_t found = 0;
    for (const std::string &line : section) {
      // The closing backquote belongs to lead, so a longer term can't match a shorter one. After
      // it the line must end or go on with a colon, a comma or a space; the size is compared first
      // so that the index stays in range.
      const bool starts = line.rfind(lead, 0) == 0 && (line.size() == lead.size() || line[lead.size()] == ':' ||
                                                       line[lead.size()] == ',' || line[lead.size()] == ' ');
      if (!starts)
        continue;
      ++found;
      if (!row.Alias.empty()) {
        EXPECT_NE(line.find(Quoted(row.Alias)), std::string::npos)
            << "docs/probe.md does not name " << row.Alias << " with " << row.Name << ": " << line;
      }
    }
    // Counting, instead of stopping at the first match, also catches an option that is described
    // twice.
    EXPECT_EQ(found, 1u) << "docs/probe.md's Options section needs one line \"" << lead << ": ...\"";
  }
  for (const std::string &line : section) {
    if (line.rfind("- `", 0) != 0)
      continue;
    // Cuts out what stands between the first two backquotes: in "- `--calls N`: ..." the second is
    // at 12, so 9 characters from 3 give "--calls N", and the part before the space is "--calls".
    // A term without a space is its own name. Only Name is compared, so a line that leads with a
    // short spelling fails.
    const std::string term = line.substr(3, line.find('`', 3) - 3);
    const std::string name = term.substr(0, term.find(' '));
    bool known = false;
    for (const OptionRow &row : probe::OptionTable())
      known = known || name == row.Name;
    EXPECT_TRUE(known) << "docs/probe.md names an option the table lacks: " << line;
  }
  // The synopsis is looked for in the whole document, not just in the Options section, and without
  // the part for --help and --version.
  EXPECT_NE(Squeezed(docs).find(RunSynopsis()), std::string::npos)
      << "docs/probe.md's synopsis lacks an option of " << RunSynopsis();
}

// A null pointer is an unset CI. Being set is not enough: empty, "false" and "0" count as off,
// while "true", "1" and "yes" give one second.
TEST(ProbeOptions, LingerDefaultFollowsCi) {
  const struct {
    const char *Ci;
    std::uint32_t Milliseconds;
  } cases[] = {{nullptr, 0}, {"", 0}, {"false", 0}, {"0", 0}, {"true", 1000}, {"1", 1000}, {"yes", 1000}};
  for (const auto &c : cases)
    EXPECT_EQ(probe::LingerDefault(c.Ci), c.Milliseconds) << (c.Ci ? c.Ci : "(unset)");
}

// RequestFor hands Probe() one library and how to judge it, the linger
// settled from CI when none is given; what only the command line runs
// (--jobs, --junit, --watch) has no field in a Request.
TEST(ProbeOptions, TheRequestSettlesTheLingerFromTheEnvironment) {
  const char *saved = std::getenv("CI");
  // The value is copied because the pointer from getenv may no longer be good after the setenv and
  // unsetenv calls below. Unset and empty are kept apart, so that the end of the test can put back
  // exactly what was there.
  const std::optional<std::string> ci = saved ? std::optional<std::string>(saved) : std::nullopt;
  std::string error;
  const auto given = probe::ParseOptions({"a.so", "--export", "f", "--calls", "3", "--timeout", "7"}, error);
  ASSERT_TRUE(given) << error;
  const auto lingering = probe::ParseOptions({"--linger", "0.25"}, error);
  ASSERT_TRUE(lingering) << error;
  const struct {
    const char *Ci;
    // A reference into the optionals above, which therefore have to outlive this table. The last
    // row shows the precedence: with CI set to "true" the default would be 1000, but the given
    // 0.25 seconds wins and stays 250.
    const probe::Options &Given;
    std::uint32_t Linger;
  } cases[] = {{nullptr, *given, 0}, {"true", *given, 1000}, {"false", *given, 0}, {"true", *lingering, 250}};
  // The checks in this loop are EXPECTs, so a failure does not leave the test before CI is
  // restored. The ASSERTs stand above, where the environment has not been touched yet.
  for (const auto &c : cases) {
    if (c.Ci)
      setenv("CI", c.Ci, 1);
    else
      unsetenv("CI");
    // The library comes from the second argument and not from the options: one set of options
    // names a.so and the other none, yet each request must hold b.so.
    const probe::Request one = probe::RequestFor(c.Given, std::string("b.so"));
    EXPECT_EQ(one.Library.value_or(""), "b.so");
    EXPECT_EQ(one.Export, c.Given.Export);
    EXPECT_EQ(one.Calls, c.Given.Calls);
    EXPECT_EQ(one.TimeoutSeconds, c.Given.TimeoutSeconds);
    EXPECT_EQ(one.LingerMilliseconds, c.Linger) << (c.Ci ? c.Ci : "(unset)");
  }
  // Passing no library leaves the request without one, even though these options hold a.so.
  EXPECT_FALSE(probe::RequestFor(*given, std::nullopt).Library);
  if (ci)
    setenv("CI", ci->c_str(), 1);
  else
    unsetenv("CI");
}

} // namespace
