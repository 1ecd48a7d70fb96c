#include "report/report.h"

namespace probe {

int ExitCodeOf(const LibraryResult &Library) { return Library.Result ? ExitCode(OutcomeOf(Library.Result->Why)) : 1; }

int Severity(int ExitCode) {
  constexpr int order[] = {0, 3, 4, 5, 6, 2, 1}; // from the best
  for (int rank = 0; rank < static_cast<int>(std::size(order)); ++rank)
    if (order[rank] == ExitCode)
      return rank;
  return static_cast<int>(std::size(order)) - 1;
}

int WorseExitCode(int A, int B) { return Severity(B) > Severity(A) ? B : A; }

int WorstExitCode(const std::vector<LibraryResult> &Run) {
  int worst = 0;
  for (const LibraryResult &library : Run)
    worst = WorseExitCode(worst, ExitCodeOf(library));
  return worst;
}

} // namespace probe
