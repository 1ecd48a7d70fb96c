// A POSIX worker's fault handlers.
#pragma once

#include "protocol/worker_lines.h"

namespace probe {

// Handlers that tell a fatal signal, or the probe's pause signal, as a line
// on the channel Fd sealed with Seal (with no allocation), then wait to be
// inspected. After a fatal signal's inspection, Then (when given) has the
// signal's end to itself; otherwise the signal is raised again.
void InstallFaultHandlers(int Fd, LineSeal *Seal, void (*Then)(int Signal) = nullptr);

} // namespace probe
