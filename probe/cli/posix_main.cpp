// The probe's entry on POSIX systems, and its bare worker's: the same
// executable, started by the probe with WorkerMode first.
#include <sys/prctl.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli/main.h"
#include "worker/posix_worker.h"

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], probe::WorkerMode) == 0)
    return probe::RunWorkerFromArguments(argc - 2, argv + 2);
  // Not dumpable: /proc/<probe>/fd and /proc/<probe>/mem are then closed to
  // the library in the worker (the probe's stdout is the report), and no
  // core file is left. The worker and the inspector are programs started
  // afresh, dumpable again, so the inspector can still trace the worker.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  return probe::Main(std::vector<std::string>(argv + 1, argv + argc));
}
