// Exit codes in the order of the outcomes' severity column, then the
// probe's own two: usage, and worst, the probe's failure.
#include "report/report.h"

#include <algorithm>

namespace probe {

namespace {

struct Rank {
  int ExitCode;
  int Severity;
};
#define PROBE_OUTCOME_RANK(Value, Text, Code, Severity) {Code, Severity},
constexpr Rank Outcomes[] = {PROBE_OUTCOMES(PROBE_OUTCOME_RANK)};
#undef PROBE_OUTCOME_RANK

constexpr int WorstOutcome = std::max_element(std::begin(Outcomes), std::end(Outcomes), [](Rank A, Rank B) {
                               return A.Severity < B.Severity;
                             })->Severity;
constexpr int UsageSeverity = WorstOutcome + 1, ProbeFailedSeverity = WorstOutcome + 2;

// Each code and each severity once, or the order would not be one.
constexpr bool OneOrder() {
  for (const Rank &a : Outcomes) {
    if (a.ExitCode == UsageExitCode || a.ExitCode == ProbeFailedExitCode || a.ExitCode == StrictWarningExitCode ||
        a.Severity < 0 || a.Severity == StrictWarningSeverity)
      return false;
    for (const Rank &b : Outcomes)
      if (&a != &b && (a.ExitCode == b.ExitCode || a.Severity == b.Severity))
        return false;
  }
  // Warnings fail worse than ok only, and better than any failing outcome.
  for (const Rank &a : Outcomes)
    if ((a.ExitCode == 0) != (a.Severity < StrictWarningSeverity))
      return false;
  return UsageExitCode != ProbeFailedExitCode && StrictWarningExitCode != UsageExitCode &&
         StrictWarningExitCode != ProbeFailedExitCode;
}
static_assert(OneOrder(), "PROBE_OUTCOMES: an exit code or a severity twice, or a code of the probe's own");

} // namespace

bool FailsForWarnings(const LibraryResult &Library) {
  return Library.Strict && Library.Result && Library.Result->Why == Reason::None && !Library.Result->Warnings.empty();
}

int ExitCodeOf(const LibraryResult &Library) {
  if (FailsForWarnings(Library))
    return StrictWarningExitCode;
  return Library.Result ? ExitCode(OutcomeOf(Library.Result->Why)) : ProbeFailedExitCode;
}

int Severity(int ExitCode) {
  for (const Rank &outcome : Outcomes)
    if (outcome.ExitCode == ExitCode)
      return outcome.Severity;
  if (ExitCode == StrictWarningExitCode)
    return StrictWarningSeverity;
  return ExitCode == UsageExitCode ? UsageSeverity : ProbeFailedSeverity;
}

int WorseExitCode(int A, int B) { return Severity(B) > Severity(A) ? B : A; }

int WorstExitCode(const std::vector<LibraryResult> &Run) {
  int worst = ExitCode(Outcome::Ok);
  for (const LibraryResult &library : Run)
    worst = WorseExitCode(worst, ExitCodeOf(library));
  return worst;
}

} // namespace probe
