// Every form a verdict is told in, and a run's exit code. Each entry point
// reads a Verdict (verdict/verdict.h), or a run of them, and returns a
// string; the command line (cli/) writes it. Which optional parts a verdict
// shows is one rule per part (shown.h), for the text and the JSON alike.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "verdict/verdict.h"

namespace probe {

// The inputs: a verdict, and for runs of several libraries each library's
// result and the run's own facts.

// One library of a run, once judged.
struct LibraryResult {
  std::string Library;           // as named in the reports
  std::optional<Verdict> Result; // null: the probe itself failed on it
  std::string Error;             // why it failed, then
  double Seconds = 0;            // how long judging it took
  bool Strict = false;           // --strict: its warnings fail it
};

// Whether the library fails only for its warnings (--strict).
bool FailsForWarnings(const LibraryResult &Library);

// A run, for the JUnit report.
struct JunitRun {
  std::chrono::system_clock::time_point Started;
  double Seconds = 0;
  std::string System;    // "linux", "windows": the test cases' class
  std::string ProbeArch; // the probe's architecture, for the suite
};

// Text for people (text.cpp): what was tried and loaded, the outcome and
// its reason, what went wrong and where, and what the host shows; Verbose
// also the process image where it did not bear on the verdict.
std::string FormatText(const Verdict &V, bool Verbose = false);
// One JSON object for tools (verdict_json.cpp), and a line end.
std::string FormatJson(const Verdict &V);

// The run as a JUnit XML report (junit.cpp), the form CI systems show test
// results in (GitLab's artifacts:reports:junit, Jenkins' junit step): one
// test suite, one test case per library, named by its path.
std::string FormatJunit(const std::vector<LibraryResult> &Run, const JunitRun &About);
// A GitHub Actions annotation (annotations.cpp): "::error title=...::..."
// and a line end for a library that failed, "::warning ..." for one that
// passed with warnings (an error with --strict), or nothing when it passed.
std::string GithubAnnotation(const LibraryResult &Library);
// The libraries' own output shares stderr with the annotations, and the
// runner would act on a command a library prints: from StopCommands until
// ResumeCommands with the same token it acts on none. The token is fresh
// and random (DrawToken), so no library can end that stretch; the
// resuming line begins a line of its own whatever a library left
// unterminated.
std::string StopCommands(const std::string &Token);
std::string ResumeCommands(const std::string &Token);

// The watch's line for a run at Time ("14:03:59") (watch.cpp): "TIME
// OUTCOME (REASON): DETAIL", or the verdict's JSON object with "time" as its
// first key.
std::string FormatWatchLine(const Verdict &V, const std::string &Time, bool Json);
// A run the probe failed on: a line in the text; nothing in the JSON, which
// carries only verdicts (the error goes to stderr).
std::string FormatWatchFailure(const std::string &Error, const std::string &Time, bool Json);

// Exit codes (exit_code.cpp), from the worst: 1 the probe failed, 2 usage,
// then the outcomes' by their severity (PROBE_OUTCOMES): 6 timeout,
// 5 crashed, 4 export missing, 3 not loaded, then 7 ok but with warnings
// (--strict only), 0 ok.
int ExitCodeOf(const LibraryResult &Library);
// Where an exit code stands in that order: higher is worse; a code outside
// it stands with the probe's own failure.
int Severity(int ExitCode);
int WorseExitCode(int A, int B);
// A run's: the worst of its libraries'.
int WorstExitCode(const std::vector<LibraryResult> &Run);

} // namespace probe
