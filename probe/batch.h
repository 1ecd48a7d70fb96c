// Several libraries in one run: what each came to, and the run's exit code,
// the worst of theirs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "verdict.h"

namespace probe {

// One library of a run, once judged.
struct Judged {
  std::string Library;          // as named in the reports
  std::optional<Verdict> Found; // null: the probe itself failed on it
  std::string Error;            // why it failed, then
  double Seconds = 0;           // how long judging it took
};

// Exit codes, from the worst: 1 the probe failed, 2 usage, 6 timeout,
// 5 crashed, 4 export missing, 3 not loaded, 0 ok.
int ExitCodeOf(const Judged &Library);
// Where an exit code stands in that order: higher is worse; a code outside
// it stands with the probe's own failure.
int Severity(int ExitCode);
int WorseExitCode(int A, int B);
int WorstExitCode(const std::vector<Judged> &Run);

} // namespace probe
