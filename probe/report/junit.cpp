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

// The civil date of a day count since 1970-01-01 (proleptic Gregorian), by
// 400-year eras; the standard's calendar types are newer than the oldest
// library the probe is built with (GCC 10's).
std::string IsoTime(std::chrono::system_clock::time_point When) {
  using namespace std::chrono;
  const long long total = duration_cast<seconds>(When.time_since_epoch()).count();
  const long long day = (total >= 0 ? total : total - 86399) / 86400;
  const long long second = total - day * 86400;
  const long long shifted = day + 719468;
  const long long era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const long long dayOfEra = shifted - era * 146097;
  const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const long long monthIndex = (5 * dayOfYear + 2) / 153;
  const long long dayOfMonth = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[80]; // room for any year the clock can hold
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", year, month, dayOfMonth, second / 3600,
                second / 60 % 60, second % 60);
  return text;
}

std::string FormatJunit(const std::vector<LibraryResult> &Run, const JunitRun &About) {
  std::size_t failures = 0, errors = 0;
  for (const LibraryResult &library : Run) {
    if (!library.Result)
      ++errors;
    else if (library.Result->Why != Reason::None || FailsForWarnings(library))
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
    // The warnings, each a line of the text, where the runners show a
    // passing case's messages; with --strict they fail it.
    std::string warnings;
    for (const Warning &w : v.Warnings)
      warnings += "warning: " + OneLine(w.What) + "\n";
    if (FailsForWarnings(library))
      out += "      <failure" + Attribute("type", "warning") +
             Attribute("message", OneLine(v.Warnings.front().What) + " (--strict)") + ">" + text + "</failure>\n";
    else if (v.Why == Reason::None)
      out += "      <system-out>" + text + "</system-out>\n";
    else
      out += "      <failure" + Attribute("type", Name(v.Why)) + Attribute("message", OneLine(v.Detail)) + ">" + text +
             "</failure>\n";
    if (!warnings.empty())
      out += "      <system-err>" + XmlText(warnings, false) + "</system-err>\n";
    out += "    </testcase>\n";
  }
  out += "  </testsuite>\n</testsuites>\n";
  return out;
}

} // namespace probe
