// The probe's entry on POSIX systems, and its bare worker's: the same
// executable, started by the probe with WorkerMode first.
#include <cstring>
#include <string>
#include <vector>

#include "cli/main.h"
#include "worker/posix_worker.h"

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], probe::WorkerMode) == 0)
    return probe::RunWorkerFromArguments(argc - 2, argv + 2);
  return probe::Main(std::vector<std::string>(argv + 1, argv + argc));
}
