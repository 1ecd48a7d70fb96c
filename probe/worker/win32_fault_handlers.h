// A Windows worker's fault handlers.
#pragma once

#include <windows.h>

#include "worker/worker.h"

namespace probe {

// Tells the exception on Out as a fault line, then waits, inspectable,
// until the probe lets it go on. Thread is the one that faulted, where
// another thread tells it.
void TellFaultAndWait(Channel &Out, EXCEPTION_POINTERS *Info, DWORD Thread = GetCurrentThreadId());
// Does the same for abort() (an uncaught C++ exception ends in it), from
// where it was called.
void WatchAborts(Channel &Out);
// Tells the C++ exception whose being uncaught called abort(), where GCC's
// runtime threw it on this thread (win32_worker.cpp notes each throw).
void TellUncaughtThrow(Channel &Out);

} // namespace probe
