// The probe's entry on POSIX systems, and its bare worker's: the same
// executable, started by the probe with WorkerMode first.
//
// The probe's signals: those that would end it are taken by one thread of
// its own (every other thread has them blocked, so none can be interrupted
// by them). One sent by the library (its worker or what that started, told
// by the sender's id) is let pass: the probe goes on and reports. One from
// anywhere else (a CI job's timeout, a closed terminal, ^C) ends every
// worker and all they started, then the probe as that signal would.
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/main.h"
#include "supervisor/posix_child.h"
#include "worker/posix_worker.h"

namespace {

// The signals whose default is to end the process, but for the faults a
// thread raises itself. A write to a closed pipe raises SIGPIPE on the
// thread that wrote, where it stays blocked: the write fails instead.
sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM, SIGVTALRM, SIGPROF,
                           SIGIO, SIGPWR, SIGXCPU, SIGXFSZ, SIGSTKFLT})
    sigaddset(&set, number);
  for (int number = SIGRTMIN; number <= SIGRTMAX; ++number)
    sigaddset(&set, number);
  return set;
}

[[noreturn]] void TakeSignals(sigset_t Set) {
  for (;;) {
    siginfo_t info{};
    const int number = sigwaitinfo(&Set, &info);
    if (number < 0)
      continue;
    if (probe::StartedByProbe(info.si_pid))
      continue;
    probe::EndEveryWorker();
    signal(number, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, number);
    raise(number);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    // A signal whose default is to be ignored would not end the probe.
    _exit(128 + number);
  }
}

} // namespace

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], probe::WorkerMode) == 0)
    return probe::RunWorkerFromArguments(argc - 2, argv + 2);
  // Not dumpable: /proc/<probe>/fd and /proc/<probe>/mem are then closed to
  // the library in the worker (the probe's stdout is the report), and no
  // core file is left. The worker and the inspector are programs started
  // afresh, dumpable again, so the inspector can still trace the worker.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Blocked before any other thread starts, so that every thread has them
  // blocked; the workers start with none blocked.
  const sigset_t ending = EndingSignals();
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  std::thread(TakeSignals, ending).detach();
  const int code = probe::Main(std::vector<std::string>(argv + 1, argv + argc));
  // Nothing a library started outlives the probe.
  probe::EndEveryWorker();
  return code;
}
