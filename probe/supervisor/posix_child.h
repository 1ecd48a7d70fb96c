// What the POSIX probe's signal handling needs of its running workers
// (cli/posix_main.cpp): whether a signal came from one of them, and ending
// them all before the probe itself ends.
#pragma once

#include <sys/types.h>

#include <functional>

namespace probe {

// Whether Sender is a process the probe started (a worker, an inspector) or
// one of theirs: a signal from there is the library's doing.
bool StartedByProbe(pid_t Sender);
// Ends every running worker and everything each started, without waiting;
// safe to call once the probe is about to end.
void EndEveryWorker();

// Starts one of the probe's own processes (Start returns its id, or -1)
// with the probe's table of them held, so that no sweep takes it for one
// the library left; Worker: a worker, which EndEveryWorker ends.
pid_t StartOwnProcess(const std::function<pid_t()> &Start, bool Worker);
// Reaps one of them that has ended (waited for with WNOWAIT) and forgets
// it, with that table held: every child of the probe is reaped so, and no
// sweep then reads a list of the probe's children while one leaves it.
int ReapOwnProcess(pid_t Pid);
// Runs Do, which starts and reaps a short-lived process of the probe's own
// (the loader asked about itself), with that table held: no sweep meanwhile
// takes the process for one a library left.
void HoldingOwnProcesses(const std::function<void()> &Do);

} // namespace probe
