// What the probe's POSIX processes share of the system beyond platform.h.
#pragma once

#include <signal.h>

#include <string>

namespace probe {

// Writes all of Text to Fd, going on after interruptions; false when a
// write fails first.
bool WriteAll(int Fd, const std::string &Text);

// The signal that stops a hung worker for the inspector (its handler
// answers with a "paused" line).
inline int PauseSignal() { return SIGRTMIN + 3; }

} // namespace probe
