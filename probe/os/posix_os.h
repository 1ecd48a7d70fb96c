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

// The program Name as a shell finds it on PATH; empty when it is nowhere
// there.
std::string FindOnPath(const std::string &Name);
// Makes a new folder only this user may enter, named Prefix and random
// characters, in TMPDIR (else /tmp); empty with errno set when it cannot.
std::string MakePrivateFolder(const std::string &Prefix);

} // namespace probe
