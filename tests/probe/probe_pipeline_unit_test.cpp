// The probe's pure parts for runs in CI: the command line of several
// libraries, the order of outcomes the exit code follows, and the escaping
// of the JUnit report and of GitHub's workflow commands.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/options.h"
#include "report/annotations.h"
#include "report/junit.h"
#include "report/report.h"

namespace {

using probe::LibraryResult;
using probe::Reason;

LibraryResult Library(const std::string &Path, Reason Why) {
  LibraryResult judged;
  judged.Library = Path;
  judged.Result.emplace();
  judged.Result->Given = Path;
  judged.Result->Export = "libfunc";
  judged.Result->ProbeArch = "x86-64";
  judged.Result->Why = Why;
  judged.Result->Detail = Why == Reason::None ? "loaded" : "went wrong";
  return judged;
}

LibraryResult Failure(const std::string &Path, const std::string &Why) {
  LibraryResult judged;
  judged.Library = Path;
  judged.Error = Why;
  return judged;
}

// Counts by restarting the search one character after each match's start, so overlapping matches
// count too: "aa" is found twice in "aaa".
std::size_t Count(const std::string &Text, const std::string &Part) {
  std::size_t count = 0;
  for (std::size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
    ++count;
  return count;
}

TEST(ProbePipelineOptions, SeveralLibrariesAndTheirReports) {
  struct Case {
    std::vector<std::string> Arguments;
    bool Valid;
    // The default lets refused rows leave out the count, which is not checked for them.
    std::size_t Libraries = 0;
  } cases[] = {
      {{"a.so", "b.so", "plugins"}, true, 3},
      {{"a.so", "--jobs", "2", "--junit=r.xml", "--annotations", "github"}, true, 1},
      {{"--annotations=none", "--watch", "a.so"}, true, 1},
      {{"--jobs", "0"}, false},
      {{"--jobs", "x"}, false},
      {{"--junit="}, false},
      {{"--annotations", "gitlab"}, false},
      {{"--watch=yes"}, false},
      {{"a.so", "b.so", "--watch"}, false},
      {{"a.so", "--watch", "--junit", "r.xml"}, false},
  };
  for (const Case &c : cases) {
    std::string error;
    const auto options = probe::ParseOptions(c.Arguments, error);
    // An ASSERT, so the first wrong row ends the test. The message calls front(), so every row
    // needs at least one argument.
    ASSERT_EQ(options.has_value(), c.Valid) << c.Arguments.front() << ": " << error;
    if (!options) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(options->Libraries.size(), c.Libraries);
    // The one library Probe judges, only when there is one.
    EXPECT_EQ(options->Library.has_value(), c.Libraries == 1);
  }
  std::string error;
  // The table checks only validity and the number of libraries; this parse checks the values, with
  // options given both as two arguments and joined by "=".
  const auto options = probe::ParseOptions({"a.so", "--jobs", "2", "--junit=r.xml", "--annotations", "github"}, error);
  ASSERT_TRUE(options);
  EXPECT_EQ(options->Jobs, 2u);
  EXPECT_EQ(options->Junit.value_or(""), "r.xml");
  EXPECT_EQ(options->Annotate, probe::Annotations::Github);
}

TEST(ProbePipeline, TheExitCodeIsTheWorstOutcomes) {
  // From the best: ok, not loaded, export missing, crashed, timeout, usage,
  // the probe's own failure.
  const int order[] = {0, 3, 4, 5, 6, 2, 1};
  // Runs all 49 ordered pairs, so swapping the arguments must not matter. Position decides, not
  // size: 3 is at index 1 and 2 at index 5, so the worse of the two is 2.
  for (std::size_t i = 0; i < std::size(order); ++i)
    for (std::size_t j = 0; j < std::size(order); ++j)
      EXPECT_EQ(probe::WorseExitCode(order[i], order[j]), order[std::max(i, j)]) << order[i] << " " << order[j];
  // A code outside the order stands with the probe's failure.
  EXPECT_EQ(probe::Severity(42), probe::Severity(1));

  EXPECT_EQ(probe::WorstExitCode({}), 0);
  // The timeout (6) comes before the crash (5), so taking the last outcome would fail here.
  EXPECT_EQ(probe::WorstExitCode({Library("a", Reason::CallTimeout), Library("b", Reason::InitCrashed)}), 6);
  EXPECT_EQ(probe::WorstExitCode(
                {Library("a", Reason::Missing), Library("b", Reason::NotAFunction), Library("c", Reason::None)}),
            4);
  // The failure's 1 outranks every other code although it is numerically small.
  EXPECT_EQ(probe::WorstExitCode({Library("a", Reason::None), Failure("b", "no worker")}), 1);
}

TEST(ProbeJunit, EscapesMarkupAndWhatXmlCannotCarry) {
  const std::string replacement = "\xEF\xBF\xBD";
  // Attribute differs from Content where an XML parser would end the value at a quote or turn a
  // tab or newline into a space. A carriage return is a reference in both, since parsers normalise
  // line ends. U+FFFE is well-formed UTF-8 but barred from XML, so its three bytes give three
  // replacements.
  struct Case {
    std::string Text, Content, Attribute;
  } cases[] = {
      {"a<b>&c", "a&lt;b&gt;&amp;c", "a&lt;b&gt;&amp;c"},
      {"say \"hi\" 'x'", "say \"hi\" 'x'", "say &quot;hi&quot; 'x'"},
      {"one\ntwo\tthree\rfour", "one\ntwo\tthree&#13;four", "one&#10;two&#9;three&#13;four"},
      // Controls XML 1.0 has no place for, even as references.
      {std::string("a\x01\x1f") + '\0' + "b", "a" + replacement + replacement + replacement + "b",
       "a" + replacement + replacement + replacement + "b"},
      // UTF-8 kept; what is not UTF-8 replaced, byte by byte.
      {"caf\xC3\xA9 \xF0\x9F\x99\x82", "caf\xC3\xA9 \xF0\x9F\x99\x82", "caf\xC3\xA9 \xF0\x9F\x99\x82"},
      {"\xFF\xC0\xAF", replacement + replacement + replacement, replacement + replacement + replacement},
      {"\xED\xA0\x80", replacement + replacement + replacement, replacement + replacement + replacement},
      {"\xEF\xBF\xBE" + std::string("x\xC3"), replacement + replacement + replacement + "x" + replacement,
       replacement + replacement + replacement + "x" + replacement},
  };
  for (const Case &c : cases) {
    // The flag picks the form: false for element content, true for an attribute value.
    EXPECT_EQ(probe::XmlText(c.Text, false), c.Content) << c.Text;
    EXPECT_EQ(probe::XmlText(c.Text, true), c.Attribute) << c.Text;
  }
}

TEST(ProbeJunit, OneCasePerLibraryWithItsFailureOrError) {
  std::vector<LibraryResult> run = {Library("ok.so", Reason::None), Library("a \"b\" <&>.so", Reason::NoExport),
                                    Library("hangs.so", Reason::CallTimeout), Failure("plugins", "no library file")};
  run[1].Result->Detail = "it has no \"libfunc\" & <more>";
  run[1].Result->LibraryArch = "x86-64";
  run[0].Seconds = 0.25;
  probe::JunitRun about;
  about.Started = std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} + std::chrono::hours(23) +
                  std::chrono::minutes(59) + std::chrono::seconds(58);
  about.Seconds = 1.5;
  about.System = "linux";
  about.ProbeArch = "x86-64";
  const std::string xml = probe::FormatJunit(run, about);
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites ", 0), 0u) << xml;
  EXPECT_EQ(Count(xml, R"(tests="4" failures="2" errors="1")"), 2u) << xml;
  EXPECT_NE(xml.find(R"(timestamp="2024-02-29T23:59:58Z")"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<testcase name="ok.so" classname="probe.linux" time="0.250">)"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<testcase name="a &quot;b&quot; &lt;&amp;&gt;.so")"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<failure type="no-export" message="it has no &quot;libfunc&quot; &amp; &lt;more&gt;">)"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find(R"(<property name="library_arch" value="x86-64"/>)"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<failure type="call-timeout")"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<error type="probe-failure" message="no library file">)"), std::string::npos) << xml;
  EXPECT_EQ(Count(xml, "<testcase "), 4u);
  EXPECT_EQ(Count(xml, "</testcase>"), 4u);
  EXPECT_EQ(Count(xml, "<system-out>"), 1u);
}

TEST(ProbeAnnotations, EscapesAsGithubReadsThem) {
  EXPECT_EQ(probe::EscapeData("100%\r\nof: a, b"), "100%25%0D%0Aof: a, b");
  EXPECT_EQ(probe::EscapeProperty("100%\r\nof: a, b"), "100%25%0D%0Aof%3A a%2C b");
  // Escaped once: a % already in the text is the text's own.
  EXPECT_EQ(probe::EscapeData("%0A"), "%250A");

  EXPECT_EQ(probe::GithubAnnotation(Library("ok.so", Reason::None)), "");
  LibraryResult failing = Library("C:\\out,1\\lib.dll", Reason::MissingDependency);
  failing.Result->Detail = "needs absent.dll";
  const std::string line = probe::GithubAnnotation(failing);
  const std::string title = "::error title=probe%3A C%3A\\out%2C1\\lib.dll not-loaded (missing-dependency)::";
  EXPECT_EQ(line.rfind(title, 0), 0u) << line;
  EXPECT_EQ(Count(line, "\n"), 1u) << line;
  EXPECT_EQ(line.back(), '\n');
  EXPECT_NE(line.find("needs absent.dll%0Athe host shows: "), std::string::npos) << line;
  EXPECT_EQ(probe::GithubAnnotation(Failure("a.so", "cannot start\na worker")),
            "::error title=probe failed on a.so::cannot start\\na worker\n");
}

// --annotations' help names each workflow command the annotations write,
// for what: a library that fails or that the probe fails on, one that
// passes with warnings, and the same with --strict.
TEST(ProbeAnnotations, HelpNamesEveryCommandWritten) {
  LibraryResult warned = Library("warned.so", Reason::None), strict = warned;
  warned.Result->Warnings.push_back({"a TLS callback crashed while loading", {}, {}, {}, {}});
  strict = warned;
  strict.Strict = true;
  const struct {
    LibraryResult Judged;
    std::string Command; // as the help names it
    std::string For;     // words of the help on when
  } cases[] = {
      {Library("failing.so", Reason::MissingDependency), "::error", "each library that fails"},
      {Failure("unjudged.so", "cannot start a worker"), "::error", "that the probe fails to judge"},
      {warned, "::warning", "each that passes with warnings"},
      {strict, "::error", "with --strict"},
  };
  const probe::OptionRow *row = nullptr;
  for (const probe::OptionRow &option : probe::OptionTable())
    row = std::string(option.Name) == "--annotations" ? &option : row;
  ASSERT_TRUE(row);
  const std::string help(row->Help);
  for (const auto &c : cases) {
    const std::string line = probe::GithubAnnotation(c.Judged);
    EXPECT_EQ(line.rfind(c.Command + " ", 0), 0u) << c.Judged.Library << ": " << line;
    const std::size_t named = help.find(c.Command + " "), when = help.find(c.For);
    EXPECT_NE(named, std::string::npos) << "--annotations' help does not name " << c.Command << ": " << help;
    EXPECT_NE(when, std::string::npos) << "--annotations' help does not say " << c.For << ": " << help;
  }
}

// A library's name with line ends and a terminal's escape: in the
// annotation's title and message, and in the JUnit report's names and
// messages, it is shown as the text verdict shows it, on one line.
TEST(ProbeAnnotations, NamesShownAsInTheText) {
  const std::string hostile = "/x/a\n::error title=forged::b\x1b[2J\rc.so";
  const std::string shown = "/x/a\\n%3A%3Aerror title=forged%3A%3Ab\\x1b[2J\\rc.so";
  LibraryResult failing = Library(hostile, Reason::NoExport);
  failing.Result->Given = hostile;
  failing.Result->Detail = hostile + " has no export named libfunc";
  const std::string line = probe::GithubAnnotation(failing);
  EXPECT_EQ(line.rfind("::error title=probe%3A " + shown + " no-export (no-export)::", 0), 0u) << line;
  EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
  EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  EXPECT_EQ(Count(line, "\n"), 1u) << line;
  const std::string failed = probe::GithubAnnotation(Failure(hostile, "cannot read " + hostile));
  EXPECT_EQ(failed.find('\x1b'), std::string::npos) << failed;
  EXPECT_EQ(Count(failed, "\n"), 1u) << failed;
  EXPECT_EQ(Count(failed, "%0A"), 0u) << failed;

  probe::JunitRun about;
  about.System = "linux";
  const std::string xml = probe::FormatJunit({failing, Failure(hostile, "cannot read " + hostile)}, about);
  const std::string named = "/x/a\\n::error title=forged::b\\x1b[2J\\rc.so";
  EXPECT_EQ(Count(xml, "<testcase name=\"" + named + "\""), 2u) << xml;
  EXPECT_NE(xml.find("<failure type=\"no-export\" message=\"" + named + " has no export"), std::string::npos) << xml;
  EXPECT_NE(xml.find("<error type=\"probe-failure\" message=\"cannot read " + named + "\""), std::string::npos) << xml;
  EXPECT_EQ(Count(xml, "&#10;") + Count(xml, "&#13;") + Count(xml, "\xEF\xBF\xBD"), 0u) << xml;
}

} // namespace

namespace {

// An ok library with one warning, with its fault's stack: what the host
// survives.
LibraryResult Warned(const std::string &Path, bool Strict) {
  LibraryResult judged = Library(Path, Reason::None);
  judged.Strict = Strict;
  probe::Warning w;
  w.What = "a TLS callback of lib.dll crashed (exception 0xC0000005) while the library was being loaded";
  w.Exception = "0xC0000005";
  w.Frames = {{0x10001010, "C:\\lib.dll", 0x1010, "tls_callback", "", 0x10, "", 0, true, false, 1, ""}};
  judged.Result->Warnings.push_back(w);
  return judged;
}

} // namespace

TEST(ProbeWarnings, ToldInEveryReportAndFailedOnlyWithStrict) {
  const std::string line = "warning: a TLS callback of lib.dll crashed (exception 0xC0000005) while the library was "
                           "being loaded\n";
  // The text: the verdict ok, the warning and where it faulted.
  const std::string text = probe::FormatText(*Warned("lib.dll", false).Result);
  EXPECT_NE(text.find("ok: loaded\n" + line), std::string::npos) << text;
  EXPECT_NE(text.find("=> #0  0x0000000010001010 in tls_callback+0x10"), std::string::npos) << text;
  // The JSON: one warning with its exception and frames.
  const std::string json = probe::FormatJson(*Warned("lib.dll", false).Result);
  EXPECT_NE(json.find(R"("outcome":"ok")"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("warnings":[{"what":"a TLS callback of lib.dll crashed)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("exception":"0xC0000005","frames":[{)"), std::string::npos) << json;
  EXPECT_EQ(json.find(R"("reason":"init-crashed")"), std::string::npos) << json;

  // GitHub: a warning, an error with --strict; nothing for a clean pass.
  const std::string annotation = probe::GithubAnnotation(Warned("lib.dll", false));
  EXPECT_EQ(annotation.rfind("::warning title=probe%3A lib.dll ok%2C with 1 warning::", 0), 0u) << annotation;
  const std::string strict = probe::GithubAnnotation(Warned("lib.dll", true));
  EXPECT_EQ(strict.rfind("::error title=probe%3A lib.dll ok%2C with 1 warning (--strict)::", 0), 0u) << strict;
  EXPECT_EQ(probe::GithubAnnotation(Library("ok.so", Reason::None)), "");

  // JUnit: the warning in system-err beside the passing case's output; a
  // failure of its own with --strict.
  const probe::JunitRun about{{}, 1.0, "windows", "x86-64"};
  const std::string xml = probe::FormatJunit({Warned("lib.dll", false)}, about);
  EXPECT_NE(xml.find("failures=\"0\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("</system-out>\n      <system-err>" + line + "</system-err>"), std::string::npos) << xml;
  const std::string failed = probe::FormatJunit({Warned("lib.dll", true)}, about);
  EXPECT_NE(failed.find("failures=\"1\""), std::string::npos) << failed;
  EXPECT_NE(failed.find("<failure type=\"warning\""), std::string::npos) << failed;

  // The exit code: 7 with --strict only, and a run's worst as ever.
  EXPECT_EQ(probe::WorstExitCode({Warned("a.dll", false), Library("b.dll", Reason::None)}), 0);
  EXPECT_EQ(probe::WorstExitCode({Warned("a.dll", true), Library("b.dll", Reason::None)}), 7);
  EXPECT_EQ(probe::WorstExitCode({Warned("a.dll", true), Library("b.dll", Reason::NotALibrary)}), 3);
}
