// What the probe's Windows processes share of the system beyond platform.h.
#pragma once

#include <windows.h>

namespace probe {

// No error box, crash dialog or "insert a disk" prompt, for the worker and
// what it starts.
inline constexpr UINT QuietErrorMode = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;

// Whether an exception or exit code is an error's (severity bits 11).
inline bool IsFault(DWORD Code) { return (Code >> 28) == 0xC; }

} // namespace probe
