// The run as a JUnit XML report: one test suite, one test case per library.
#include "report/junit.h"

#include <cstdio>

#include "report/utf8.h"
#include "verdict/verdict.h"

namespace probe {

namespace {

// The length of the UTF-8 sequence at Text[At] that XML can carry, or 0.
std::size_t XmlCharLength(const std::string &Text, std::size_t At) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(Text[i]); };
  const unsigned char lead = byte(At);
  if (lead < 0x80)
    return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
  const std::size_t length = Utf8Length(Text, At);
  // XML carries no U+FFFE or U+FFFF (EF BF BE, EF BF BF).
  if (length == 3 && lead == 0xEF && byte(At + 1) == 0xBF && byte(At + 2) >= 0xBE)
    return 0;
  return length;
}

std::string Seconds(double Value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", Value);
  return text;
}

std::string Attribute(const char *Name, const std::string &Value) {
  return std::string(" ") + Name + "=\"" + XmlText(Value, true) + "\"";
}

std::string Property(const char *Name, const std::string &Value) {
  return std::string("<property") + Attribute("name", Name) + Attribute("value", Value) + "/>";
}

} // namespace

std::string XmlText(const std::string &Text, bool InAttribute) {
  std::string out;
  for (std::size_t i = 0; i < Text.size();) {
    const std::size_t length = XmlCharLength(Text, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD"; // U+FFFD
      ++i;
      continue;
    }
    if (length > 1) {
      out += Text.substr(i, length);
      i += length;
      continue;
    }
    const char c = Text[i++];
    switch (c) {
    case '&':
      out += "&amp;";
      break;
    case '<':
      out += "&lt;";
      break;
    case '>':
      out += "&gt;";
      break;
    case '"':
      out += InAttribute ? "&quot;" : "\"";
      break;
    case '\t':
      out += InAttribute ? "&#9;" : "\t";
      break;
    case '\n':
      out += InAttribute ? "&#10;" : "\n";
      break;
    case '\r':
      // A parser turns a raw CR into a line feed, in content too.
      out += "&#13;";
      break;
    default:
      out += c;
    }
  }
  return out;
}

std::string IsoTime(std::chrono::system_clock::time_point When) {
  using namespace std::chrono;
  const auto day = floor<days>(When);
  const year_month_day date(day);
  const hh_mm_ss time(floor<seconds>(When - day));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long long>(time.seconds().count()));
  return text;
}

std::string FormatJunit(const std::vector<LibraryResult> &Run, const JunitRun &About) {
  std::size_t failures = 0, errors = 0;
  for (const LibraryResult &library : Run) {
    if (!library.Result)
      ++errors;
    else if (library.Result->Why != Reason::None)
      ++failures;
  }
  const std::string counts = Attribute("tests", std::to_string(Run.size())) +
                             Attribute("failures", std::to_string(failures)) +
                             Attribute("errors", std::to_string(errors));
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<testsuites" + Attribute("name", "probe") + counts + Attribute("time", Seconds(About.Seconds)) + ">\n";
  out += "  <testsuite" + Attribute("name", "probe") + counts + Attribute("skipped", "0") +
         Attribute("time", Seconds(About.Seconds)) + Attribute("timestamp", IsoTime(About.Started)) + ">\n";
  out += "    <properties>" + Property("probe_arch", About.ProbeArch) + Property("system", About.System) +
         "</properties>\n";
  for (const LibraryResult &library : Run) {
    // Names one line each, as in the text verdict: a report's reader may
    // print them into a CI log.
    out += "    <testcase" + Attribute("name", OneLine(library.Library)) +
           Attribute("classname", "probe." + About.System) + Attribute("time", Seconds(library.Seconds)) + ">\n";
    if (!library.Result) {
      out += "      <error" + Attribute("type", "probe-failure") + Attribute("message", OneLine(library.Error)) + ">" +
             XmlText("probe: " + OneLine(library.Error) + "\n", false) + "</error>\n";
      out += "    </testcase>\n";
      continue;
    }
    const Verdict &v = *library.Result;
    std::string properties = Property("probe_arch", v.ProbeArch);
    if (v.LibraryArch)
      properties += Property("library_arch", *v.LibraryArch);
    if (v.LibraryBits)
      properties += Property("library_bits", std::to_string(*v.LibraryBits));
    out += "      <properties>" + properties + "</properties>\n";
    const std::string text = XmlText(FormatText(v), false);
    if (v.Why == Reason::None)
      out += "      <system-out>" + text + "</system-out>\n";
    else
      out += "      <failure" + Attribute("type", Name(v.Why)) + Attribute("message", OneLine(v.Detail)) + ">" + text +
             "</failure>\n";
    out += "    </testcase>\n";
  }
  out += "  </testsuite>\n</testsuites>\n";
  return out;
}

} // namespace probe
