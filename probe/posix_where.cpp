// Where a POSIX worker crashed or hangs. The worker's fatal-signal handler
// tells the fault on its channel and waits, inspectable, until the probe
// lets it go on to die of its signal; a pause signal does the same for a
// hang. The probe then runs probe-inspect beside itself, which attaches to
// the worker with ptrace and unwinds it with elfutils: the probe itself
// never reads debug information, and pays nothing unless something failed.
#include "posix_where.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace probe {

namespace {

int ChannelFd = -1;
void (*AfterFault)(int Signal) = nullptr;
// Set by the probe, through process_vm_writev, to let the handler go on.
volatile std::uint64_t Released = 0;
alignas(16) char AlternateStack[64 * 1024];

// Enough for the handler to wait for: an inspector that has not finished
// by then has failed.
constexpr int WaitSteps = 600; // of 50 ms

std::uint64_t InstructionOf(void *Context) {
  const auto *context = static_cast<ucontext_t *>(Context);
#if defined(__x86_64__)
  return static_cast<std::uint64_t>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return context->uc_mcontext.pc;
#else
  (void)context;
  return 0;
#endif
}

// What the faulting instruction did: x86-64 page faults carry it in the
// error code (bit 1 a write, bit 4 an instruction fetch).
const char *AccessOf(void *Context) {
#if defined(__x86_64__)
  const auto error = static_cast<ucontext_t *>(Context)->uc_mcontext.gregs[REG_ERR];
  if (error & 0x10)
    return "execute";
  return error & 0x2 ? "write" : "read";
#else
  (void)Context;
  return "-";
#endif
}

// Async-signal-safe text: a word, then numbers in hex.
struct Line {
  char Text[256];
  std::size_t Size = 0;
  void Add(const char *Word) {
    while (*Word && Size < sizeof Text - 1)
      Text[Size++] = *Word++;
  }
  void Hex(std::uint64_t Value) {
    char digits[17];
    int n = 0;
    do {
      digits[n++] = "0123456789abcdef"[Value & 0xF];
      Value >>= 4;
    } while (Value);
    while (n && Size < sizeof Text - 2) {
      Text[Size++] = digits[--n];
    }
    Text[Size++] = ' ';
  }
  void Send() {
    if (Size && Text[Size - 1] == ' ')
      --Size;
    Text[Size++] = '\n';
    std::size_t done = 0;
    while (done < Size) {
      const ssize_t written = write(ChannelFd, Text + done, Size - done);
      if (written < 0 && errno == EINTR)
        continue;
      if (written <= 0)
        return;
      done += static_cast<std::size_t>(written);
    }
  }
};

void WaitForRelease() {
  for (int i = 0; i < WaitSteps && !Released; ++i) {
    timespec step{0, 50'000'000};
    nanosleep(&step, nullptr);
  }
}

void OnFault(int Signal, siginfo_t *Info, void *Context) {
  const int saved = errno;
  Released = 0;
  // Inspectable while it waits; no core file, since the probe ends it.
  prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  Line line;
  line.Add("fault ");
  line.Hex(static_cast<std::uint64_t>(Signal));
  line.Hex(static_cast<std::uint64_t>(syscall(SYS_gettid)));
  line.Hex(InstructionOf(Context));
  // A fault the hardware raised says which address it touched; a signal
  // sent by kill or raise does not.
  if ((Signal == SIGSEGV || Signal == SIGBUS) && Info->si_code > 0) {
    line.Hex(reinterpret_cast<std::uintptr_t>(Info->si_addr));
    line.Add(Signal == SIGSEGV ? AccessOf(Context) : "-");
    line.Add(" ");
  } else {
    line.Add("- - ");
  }
  line.Hex(0);
  line.Hex(reinterpret_cast<std::uintptr_t>(&Released));
  line.Send();
  WaitForRelease();
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (AfterFault)
    AfterFault(Signal);
  // The disposition is the default again (SA_RESETHAND): the signal, raised
  // again, ends the worker when the handler returns, as it would have.
  raise(Signal);
  errno = saved;
}

void OnPause(int, siginfo_t *, void *Context) {
  const int saved = errno;
  Released = 0;
  prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
  Line line;
  line.Add("paused ");
  line.Hex(static_cast<std::uint64_t>(syscall(SYS_gettid)));
  line.Hex(InstructionOf(Context));
  line.Hex(reinterpret_cast<std::uintptr_t>(&Released));
  line.Send();
  WaitForRelease();
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  errno = saved;
}

std::string Describe(int Status) {
  if (WIFSIGNALED(Status))
    return "ended by signal " + std::to_string(WTERMSIG(Status));
  return "exit status " + std::to_string(WEXITSTATUS(Status));
}

} // namespace

int PauseSignal() { return SIGRTMIN + 3; }

void InstallFaultHandlers(int Fd, void (*Then)(int Signal)) {
  ChannelFd = Fd;
  AfterFault = Then;
  // Only the probe (and what it starts: the inspector) may trace the worker,
  // where the kernel restricts ptrace to a process's ancestors.
  prctl(PR_SET_PTRACER, static_cast<unsigned long>(getppid()), 0, 0, 0);
  stack_t alternate{};
  alternate.ss_sp = AlternateStack;
  alternate.ss_size = sizeof AlternateStack;
  sigaltstack(&alternate, nullptr);
  struct sigaction fault {};
  fault.sa_sigaction = OnFault;
  fault.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&fault.sa_mask);
  for (const int number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
    sigaction(number, &fault, nullptr);
  struct sigaction pause {};
  pause.sa_sigaction = OnPause;
  pause.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&pause.sa_mask);
  sigaction(PauseSignal(), &pause, nullptr);
}

Inspection InspectWorker(int Pid, const std::string &Inspector, const Fault *From, bool AllThreads) {
  Inspection failed;
  std::vector<std::string> arguments{Inspector, std::to_string(Pid)};
  if (From) {
    arguments.push_back(std::to_string(From->Thread));
    arguments.push_back(std::to_string(From->Address));
  } else {
    arguments.insert(arguments.end(), {"0", "0"});
  }
  arguments.push_back(AllThreads ? "all" : "one");
  std::vector<char *> argv;
  for (std::string &argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);

  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    failed.Error = std::string("cannot make a pipe for the inspector: ") + std::strerror(errno);
    return failed;
  }
  const pid_t child = fork();
  if (child < 0) {
    close(ends[0]);
    close(ends[1]);
    failed.Error = std::string("cannot start the inspector: ") + std::strerror(errno);
    return failed;
  }
  if (child == 0) {
    dup2(ends[1], STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0)
      dup2(null, STDERR_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(ends[1]);
  std::string output;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool timedOut = false;
  for (;;) {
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
    if (got <= 0 || output.size() > (8u << 20))
      break;
    output.append(chunk, static_cast<std::size_t>(got));
  }
  close(ends[0]);
  if (timedOut)
    kill(child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  Inspection result = DecodeInspection(output);
  if (timedOut)
    result.Error = "the inspector did not finish within 20 seconds";
  else if (WIFEXITED(status) && WEXITSTATUS(status) == 127 && output.empty())
    result.Error = "the inspector " + Inspector + " could not be started";
  else if (result.Threads.empty() && result.Error.empty())
    result.Error = "the inspector failed (" + Describe(status) + ")";
  return result;
}

void ReleaseWorker(int Pid, std::uint64_t Address) {
  std::uint64_t one = 1;
  iovec local{&one, sizeof one};
  iovec remote{reinterpret_cast<void *>(static_cast<std::uintptr_t>(Address)), sizeof one};
  process_vm_writev(Pid, &local, 1, &remote, 1, 0);
}

} // namespace probe
