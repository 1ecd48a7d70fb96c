// The watch's line for each run: the clock time first, then the outcome,
// as text or as one JSON object.
#include "report/report.h"
#include "report/utf8.h"
#include "report/verdict_json.h"

namespace probe {

std::string FormatWatchLine(const Verdict &V, const std::string &Time, bool Json) {
  if (Json) {
    JsonWriter json;
    json.BeginObject().Key("time").String(Time);
    WriteVerdictFields(json, V);
    json.End();
    return json.Text() + "\n";
  }
  std::string line = Time + " " + Name(OutcomeOf(V.Why));
  if (V.Why != Reason::None)
    line += std::string(" (") + Name(V.Why) + ")";
  return line + ": " + OneLine(V.Detail) + "\n";
}

std::string FormatWatchFailure(const std::string &Error, const std::string &Time, bool Json) {
  return Json ? std::string() : Time + " probe-failure: " + OneLine(Error) + "\n";
}

} // namespace probe
