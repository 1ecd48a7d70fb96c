// Where a POSIX worker crashed or hangs: its handlers, and the probe's side
// of the inspector (probe-inspect, beside the probe).
#pragma once

#include <cstdint>
#include <string>

#include "stack.h"

namespace probe {

// In the worker: handlers that tell a fatal signal, or the probe's pause
// signal, as a line on the channel Fd, then wait to be inspected. After a
// fatal signal's inspection, Then (when given) has the signal's end to
// itself; otherwise the signal is raised again.
void InstallFaultHandlers(int Fd, void (*Then)(int Signal) = nullptr);
int PauseSignal();

// In the probe: runs Inspector on the worker Pid and reads what it saw.
Inspection InspectWorker(int Pid, const std::string &Inspector, const Fault *From, bool AllThreads);
// Lets the worker's handler go on, writing its release word.
void ReleaseWorker(int Pid, std::uint64_t Address);

} // namespace probe
