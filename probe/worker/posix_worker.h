// The POSIX worker's side, shared by the probe (its bare worker, started as
// "probe --worker") and the worker executable that carries the host's image.
#pragma once

#include <string>

#include "platform.h"

#include "protocol/worker_lines.h"

namespace probe {

// Runs the worker with its channel on Fd, its lines sealed with Token, and
// ends the process; what the library printed goes to stderr, never into
// the report.
[[noreturn]] void RunWorkerAndEnd(int Fd, const std::string &Token, const WorkerRequest &Request);

// Runs the worker from its Count arguments, as the probe passes them
// (EncodeRequest), and the run's token, the one line on its stdin. Returns
// 2 when they are not that; otherwise does not return.
int RunWorkerFromArguments(int Count, char **Arguments);

} // namespace probe
