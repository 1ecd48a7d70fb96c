// The probe's side of the inspector on POSIX systems.
#pragma once

#include <cstdint>
#include <string>

#include "protocol/stack_lines.h"

namespace probe {

// Runs Inspector on the worker Pid and reads what it saw.
Inspection InspectWorker(int Pid, const std::string &Inspector, const Fault *From, bool AllThreads);
// Lets the worker's handler go on, writing its release word.
void ReleaseWorker(int Pid, std::uint64_t Address);

} // namespace probe
