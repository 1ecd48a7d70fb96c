// Where a Windows worker crashed or hangs: its handlers' side, the probe's
// side of the inspector (the probe itself, started with --inspect), and the
// inspector.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "stack.h"
#include "worker.h"

namespace probe {

// In the worker: tells the exception on Out as a fault line, then waits,
// inspectable, until the probe lets it go on.
void TellFaultAndWait(Channel &Out, EXCEPTION_POINTERS *Info);
// Does the same for abort() (an uncaught C++ exception ends in it), from
// where it was called.
void WatchAborts(Channel &Out);
// Tells the C++ exception whose being uncaught called abort(), where GCC's
// runtime threw it on this thread (win32_platform.cpp notes each throw).
void TellUncaughtThrow(Channel &Out);

// Why there is no stack where the system lets no process's memory be read
// (Wine under a user-mode emulator, whose server cannot trace processes).
inline constexpr const char *MemoryUnreadable =
    "this system does not let the worker's memory be read (as under Wine in a user-mode emulator)";

// In the probe: runs the inspector on the worker and reads what it saw.
Inspection InspectWorker(HANDLE Process, const Fault *From, bool AllThreads);
// Lets the worker's handler go on, writing its release word.
void ReleaseWorker(HANDLE Process, std::uint64_t Address);

// The inspector: --inspect PID THREAD CONTEXT all|one.
int RunAsInspector(const std::vector<std::string> &Arguments);

} // namespace probe
