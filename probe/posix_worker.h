// The POSIX worker's side, shared by the probe (its bare worker, started as
// "probe --worker") and the worker executable that carries the host's image.
#pragma once

#include <string>

#include "platform.h"

namespace probe {

// Writes all of Text to Fd, going on after interruptions; false when a
// write fails first.
bool WriteAll(int Fd, const std::string &Text);

// Runs the worker with its channel on Fd and ends the process; what the
// library printed goes to stderr, never into the report.
[[noreturn]] void RunWorkerAndEnd(int Fd, const WorkerRequest &Request);

// The probe's own worker mode (its bare image): probe --worker ARGUMENTS.
inline constexpr char WorkerMode[] = "--worker";
// Runs the worker from its Count arguments, as the probe passes them:
//   CHANNEL-FD PATH EXPORT CALLS LINGER-MILLISECONDS TOOLKIT(0|1)
// Returns 2 when they are not that; otherwise does not return.
int RunWorkerFromArguments(int Count, char **Arguments);

} // namespace probe
