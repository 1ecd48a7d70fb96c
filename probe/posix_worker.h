// The POSIX worker's side, shared by the probe (its bare worker, forked) and
// the worker executable that carries the host's process image.
#pragma once

#include <string>

#include "platform.h"

namespace probe {

// Writes all of Text to Fd, going on after interruptions.
void WriteAll(int Fd, const std::string &Text);

// Runs the worker with its channel on Fd and ends the process; what the
// library printed goes to stderr, never into the report.
[[noreturn]] void RunWorkerAndEnd(int Fd, const WorkerRequest &Request);

} // namespace probe
