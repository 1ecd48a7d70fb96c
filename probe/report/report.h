// Every form a verdict is told in: text for people, one JSON object for
// tools, JUnit and annotations for CI (junit.h, annotations.h), and a run's
// exit code, the worst of its libraries'. Each returns a string; the
// command line writes it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "protocol/stack_lines.h"
#include "verdict/verdict.h"

namespace probe {

// One library of a run, once judged.
struct LibraryResult {
  std::string Library;           // as named in the reports
  std::optional<Verdict> Result; // null: the probe itself failed on it
  std::string Error;             // why it failed, then
  double Seconds = 0;            // how long judging it took
};

// Exit codes, from the worst: 1 the probe failed, 2 usage, then the
// outcomes' by their severity (PROBE_OUTCOMES): 6 timeout, 5 crashed,
// 4 export missing, 3 not loaded, 0 ok.
int ExitCodeOf(const LibraryResult &Library);
// Where an exit code stands in that order: higher is worse; a code outside
// it stands with the probe's own failure.
int Severity(int ExitCode);
int WorseExitCode(int A, int B);
int WorstExitCode(const std::vector<LibraryResult> &Run);

std::string FormatText(const Verdict &V);
std::string FormatJson(const Verdict &V);

// The watch's line for a run at Time ("14:03:59"): "TIME OUTCOME (REASON):
// DETAIL", or the verdict's JSON object with "time" as its first key.
std::string FormatWatchLine(const Verdict &V, const std::string &Time, bool Json);
// A run the probe failed on: a line in the text; nothing in the JSON, which
// carries only verdicts (the error goes to stderr).
std::string FormatWatchFailure(const std::string &Error, const std::string &Time, bool Json);

} // namespace probe
