// The Windows worker's entry, shared by the probe (its bare worker) and
// probe-worker.exe.
#pragma once

#include <string>
#include <vector>

#include "protocol/worker_lines.h"

namespace probe {

// Runs the worker from its command line (WorkerMode first); returns 2 when
// it is not the probe's, otherwise ends the process.
int RunAsWorker(const std::vector<std::string> &Arguments);

} // namespace probe
