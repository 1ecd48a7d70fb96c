// A POSIX worker's fault handlers: the fatal-signal handler tells the fault
// on its channel and waits, inspectable, until the probe lets it go on to
// die of its signal; the pause signal does the same for a hang.
#include "worker/posix_fault_handlers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "os/posix_os.h"
#include "protocol/stack_lines.h"

namespace probe {

namespace {

int ChannelFd = -1;
LineSeal *ChannelSeal = nullptr;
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

// The interrupted thread's stack pointer: a fault just below it is the
// stack running out.
std::uint64_t StackPointerOf(void *Context) {
  const auto *context = static_cast<ucontext_t *>(Context);
#if defined(__x86_64__)
  return static_cast<std::uint64_t>(context->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
  return context->uc_mcontext.sp;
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

// Async-signal-safe text: a word, then numbers in hex, as DecodeFault reads
// them; written here, since protocol/hex.h allocates, which a signal
// handler may not.
struct Line {
  Line() { Size = ChannelSeal ? ChannelSeal->Prefix(Text) : 0; }
  char Text[LineSeal::PrefixSize + 256];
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
  line.Hex(StackPointerOf(Context));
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

} // namespace

void InstallFaultHandlers(int Fd, LineSeal *Seal, void (*Then)(int Signal)) {
  ChannelFd = Fd;
  ChannelSeal = Seal;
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
  // Older C libraries spell SA_RESETHAND as an unsigned constant.
  fault.sa_flags = static_cast<int>(SA_SIGINFO | SA_ONSTACK | SA_RESETHAND);
  sigemptyset(&fault.sa_mask);
  for (const int number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
    sigaction(number, &fault, nullptr);
  struct sigaction pause {};
  pause.sa_sigaction = OnPause;
  pause.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
  sigemptyset(&pause.sa_mask);
  sigaction(PauseSignal(), &pause, nullptr);
}

} // namespace probe
