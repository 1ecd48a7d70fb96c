// The probe's side of the inspector on POSIX systems: it runs probe-inspect
// beside itself, which attaches to the stopped worker with ptrace and
// unwinds it with elfutils; the probe itself never reads debug information,
// and pays nothing unless something failed.
#include "supervisor/posix_inspect.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "supervisor/posix_child.h"

namespace probe {

namespace {

// Status is a wait status of a process that has ended, so one that was not signalled has exited
// and its exit code is valid.
std::string Describe(int Status) {
  if (WIFSIGNALED(Status))
    return "ended by signal " + std::to_string(WTERMSIG(Status));
  return "exit status " + std::to_string(WEXITSTATUS(Status));
}

} // namespace

// Failures come back in Error. A reader that timed out may still return the threads decoded from
// what arrived.
Inspection InspectWorker(int Pid, const std::string &Inspector, const Fault *From, bool AllThreads) {
  Inspection failed;
  std::vector<std::string> arguments{Inspector, std::to_string(Pid)};
  if (From) {
    arguments.push_back(std::to_string(From->Thread));
    arguments.push_back(std::to_string(From->Address));
  } else {
    // Zeros hold the places of thread and address, so "all" or "one" is the fifth argument either
    // way.
    arguments.insert(arguments.end(), {"0", "0"});
  }
  arguments.push_back(AllThreads ? "all" : "one");
  std::vector<char *> argv;
  // The pointers lead into the strings of arguments, which must stay unchanged until execv.
  for (std::string &argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    failed.Error = std::string("cannot make a pipe for the inspector: ") + std::strerror(errno);
    return failed;
  }
  const pid_t child = StartOwnProcess([] { return fork(); }, false);
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    failed.Error = std::string("cannot start the inspector: ") + std::strerror(errno);
    return failed;
  }
  if (child == 0) {
    // It ends with the probe, whatever ends the probe.
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    // A signal mask survives execv, so one inherited from the probe would keep signals blocked in
    // the inspector.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // The copy lacks O_CLOEXEC and outlives execv, while both original ends close there.
    dup2(ends[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0)
      dup2(null, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // With this write end open, read would never report end of file and the loop would run to its
  // deadline.
  close(ends[1]);
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool timedOut = false;
  for (;;) {
    // Rounded up, 0.4 ms left gives 1, not a 0 that would count as timed out early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd watched{ends[0], POLLIN, 0};
    const int ready = poll(&watched, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready == 0) {
      timedOut = true;
      break;
    }
    char chunk[4096];
    const ssize_t got = read(ends[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    // The size is tested before appending, so output can pass 8 MiB by at most one 4096-byte
    // chunk.
    if (got <= 0 || output.size() > (8u << 20))
      break;
    output.append(chunk, static_cast<std::size_t>(got));
  }
  close(ends[0]);
  if (timedOut)
    kill(child, SIGKILL);
  // WNOWAIT leaves the ended child unreaped, so its id cannot be reused before ReapOwnProcess
  // collects it.
  siginfo_t ended{};
  while (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  const int status = ReapOwnProcess(child);
  Inspection result = DecodeInspection(output);
  // The timeout is tested first, since the SIGKILL above would otherwise be told as the
  // inspector's own failure.
  if (timedOut)
    result.Error = "the inspector did not finish within 20 seconds";
  else if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && output.empty())
    result.Error = "the inspector " + Inspector + " could not be started";
  else if (result.Threads.empty() && result.Error.empty())
    result.Error = "the inspector failed (" + Describe(status) + ")";
  return result;
}

// Address belongs to the worker's address space and is never dereferenced here; the kernel copies
// the eight bytes across.
void ReleaseWorker(int Pid, std::uint64_t Address) {
  std::uint64_t one = 1;
  iovec local{&one, sizeof one};
  iovec remote{reinterpret_cast<void *>(static_cast<std::uintptr_t>(Address)), sizeof one};
  process_vm_writev(Pid, &local, 1, &remote, 1, 0);
}

} // namespace probe
