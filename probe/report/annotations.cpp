// GitHub Actions annotations: one error per failing library, one warning
// per passing library with warnings.
#include "report/annotations.h"

#include "report/utf8.h"

namespace probe {

namespace {

std::string Escape(const std::string &Text, bool Property) {
  std::string out;
  for (const char c : Text) {
    if (c == '%')
      out += "%25";
    else if (c == '\r')
      out += "%0D";
    else if (c == '\n')
      out += "%0A";
    else if (Property && c == ':')
      out += "%3A";
    else if (Property && c == ',')
      out += "%2C";
    else
      out += c;
  }
  return out;
}

} // namespace

std::string EscapeData(const std::string &Text) { return Escape(Text, false); }
std::string EscapeProperty(const std::string &Text) { return Escape(Text, true); }

std::string GithubAnnotation(const LibraryResult &Library) {
  // Names one line each, as in the text verdict: the runner's log shows
  // the command itself, and its message's line ends are the verdict's own.
  std::string title, message;
  const char *command = "error";
  if (!Library.Result) {
    title = "probe failed on " + OneLine(Library.Library);
    message = OneLine(Library.Error);
  } else if (Library.Result->Why != Reason::None) {
    const Verdict &v = *Library.Result;
    title = "probe: " + OneLine(Library.Library) + " " + Name(OutcomeOf(v.Why)) + " (" + Name(v.Why) + ")";
    // The whole verdict: where it was looked for, the loader's words, what
    // the host shows; a trailing line end would show as an empty line.
    message = FormatText(v);
    while (!message.empty() && message.back() == '\n')
      message.pop_back();
  } else if (!Library.Result->Warnings.empty()) {
    // Ok, as the host is; the warnings, and with --strict as an error.
    const Verdict &v = *Library.Result;
    command = FailsForWarnings(Library) ? "error" : "warning";
    title = "probe: " + OneLine(Library.Library) + " ok, with " + std::to_string(v.Warnings.size()) +
            (v.Warnings.size() == 1 ? " warning" : " warnings") + (Library.Strict ? " (--strict)" : "");
    message = FormatText(v);
    while (!message.empty() && message.back() == '\n')
      message.pop_back();
  } else {
    return {};
  }
  return std::string("::") + command + " title=" + EscapeProperty(title) + "::" + EscapeData(message) + "\n";
}

std::string StopCommands(const std::string &Token) { return "::stop-commands::" + Token + "\n"; }
std::string ResumeCommands(const std::string &Token) { return "\n::" + Token + "::\n"; }

} // namespace probe
