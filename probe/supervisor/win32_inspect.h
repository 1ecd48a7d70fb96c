// The probe's side of the inspector on Windows.
#pragma once

#include <windows.h>

#include <cstdint>

#include "protocol/stack_lines.h"

namespace probe {

// Runs the inspector on the worker and reads what it saw.
Inspection InspectWorker(HANDLE Process, const Fault *From, bool AllThreads);
// Lets the worker's handler go on, writing its release word.
void ReleaseWorker(HANDLE Process, std::uint64_t Address);

} // namespace probe
