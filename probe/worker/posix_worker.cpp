// The POSIX worker process: its preparation, what it tells of its process
// image, and its end, with the library's buffered output flushed.
#include "worker/posix_worker.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#endif

#include "os/posix_os.h"
#include "protocol/valgrind_xml.h"
#include "worker/posix_fault_handlers.h"
#include "worker/worker.h"

namespace probe {

namespace {

class PipeChannel : public Channel {
public:
  explicit PipeChannel(int Fd) : fd_(Fd) {}
  void Write(const std::string &Text) override { WriteAll(fd_, Text); }

private:
  int fd_;
};

} // namespace

namespace {

int ChannelFd = -1;
// The read end of the pipe the token came through: the probe closes its end
// once it has ended what the library left running.
int GoFd = -1;

// Waits until the probe lets the worker exit (its end of GoFd closed), for
// 10 s at most: the worker's exit runs the library's clean-up, and what
// that starts must not meet the probe's ending of what the calls left.
void LeaveToExit() {
  if (GoFd < 0)
    return;
  pollfd go{GoFd, POLLIN, 0};
  while (poll(&go, 1, 10000) < 0 && errno == EINTR) {
  }
  close(GoFd);
  GoFd = -1;
}
// The channel's seal, for the handlers that write lines of their own.
LineSeal *ChannelSeal = nullptr;

// A crash in the library: the parent learns the signal first, then what the
// library left in stdio's buffers is written out, where the crash left
// stdio usable; should that hang (the crash came inside stdio, holding its
// lock), the alarm ends the worker, and the parent keeps the signal it was
// told. Then the signal takes its default course.
void FlushAfterCrash(int Signal) {
  char line[LineSeal::PrefixSize + 32];
  const std::size_t prefix = ChannelSeal->Prefix(line);
  std::snprintf(line + prefix, sizeof line - prefix, "signal %d\n", Signal);
  [[maybe_unused]] const ssize_t told = write(ChannelFd, line, std::strlen(line));
  alarm(2);
  std::fflush(nullptr);
  signal(Signal, SIG_DFL);
  raise(Signal);
}

// The run's token, the one line on the worker's stdin, which is then
// closed: it is gone from every descriptor before the library is loaded.
std::string ReadToken() {
  std::string token;
  char chunk[TokenDigits + 1];
  while (token.size() < sizeof chunk) {
    const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk - token.size());
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      break;
    token.append(chunk, static_cast<std::size_t>(got));
  }
  // The pipe stays the probe's way to let the worker exit (LeaveToExit).
  GoFd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 100);
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nothing >= 0) {
    dup2(nothing, STDIN_FILENO);
    close(nothing);
  } else {
    close(STDIN_FILENO);
  }
  if (token.size() != sizeof chunk || token.back() != '\n')
    return {};
  token.pop_back();
  return token;
}

} // namespace

int RunWorkerFromArguments(int Count, char **Arguments) {
  std::uint64_t fd = 0;
  const std::optional<WorkerRequest> request =
      DecodeRequest(std::vector<std::string>(Arguments, Arguments + Count), fd);
  const std::string token = request && fd <= 1024 ? ReadToken() : std::string();
  if (!IsToken(token)) {
    std::fputs("the probe's worker: started by the probe only\n", stderr);
    return 2;
  }
  RunWorkerAndEnd(static_cast<int>(fd), token, *request);
}

void RunWorkerAndEnd(int Fd, const std::string &Token, const WorkerRequest &Request) {
  ChannelFd = Fd;
  // The worker ends with the probe, however the probe ends; a probe gone
  // already has closed the channel's other end.
  prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  pollfd channelEnd{Fd, 0, 0};
  if (poll(&channelEnd, 1, 0) > 0 && (channelEnd.revents & (POLLERR | POLLHUP)))
    _exit(1);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  PipeChannel channel(Fd);
  channel.Seal.SetToken(Token);
  ChannelSeal = &channel.Seal;
  const bool called = RunWorker(channel, Request);
  FlushLibraryOutput();
  // What the library started and left running stays below the worker until
  // the probe, told the last line, has ended it: the worker reaps it all.
  siginfo_t child{};
  while (waitid(P_ALL, 0, &child, WEXITED) == 0 || errno == EINTR) {
  }
  if (!called)
    _exit(0);
  LeaveToExit();
  // Then it ends as the host ends, returning from its main with the
  // library loaded: the library's destructors, atexit handlers and fini
  // functions run now, under the fault handlers, and how the process ends
  // is the probe's to judge.
  channel.Send({Event::Exit});
  std::exit(0);
}

namespace {

// Takes the power to trace other processes from the worker, run as root:
// with it, the library could open the probe's stdout (the report) through
// /proc/<probe>/fd, which the probe keeps closed by being not dumpable.
void DropTracing() {
  prctl(PR_CAPBSET_DROP, CAP_SYS_PTRACE, 0, 0, 0);
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0)
    return;
  const unsigned bit = 1u << (CAP_SYS_PTRACE % 32);
  auto &word = data[CAP_SYS_PTRACE / 32];
  word.effective &= ~bit;
  word.permitted &= ~bit;
  word.inheritable &= ~bit;
  syscall(SYS_capset, &header, data);
}

} // namespace

void PrepareWorkerProcess(Channel &) {
  // No core file from a crash in the library; the parent reports it.
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  DropTracing();
  // Whatever the library starts stays below the worker, even a daemon
  // whose parent ended: the probe finds it there and ends it.
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  // The library's crash ends the worker with its signal, whatever handlers
  // the probe's own runtime (a sanitizer, say) set up: first the fault
  // handler tells where and waits for the inspector, then its output is
  // flushed; on a stack of their own, so that a stack overflow is handled
  // too. The probe, the worker's parent, is the one allowed to trace it.
  InstallFaultHandlers(ChannelFd, ChannelSeal, FlushAfterCrash);
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
}

namespace {

using TerminateHandler = void (*)();
// The shared C++ runtime's terminate handler before the worker's (the one
// that prints the exception), called after the type is told.
TerminateHandler RuntimeTerminate = nullptr;

// The shared C++ runtime, where the library brought it: the worker's own
// is linked in, and so is not the library's.
void *SharedCxxRuntime() { return dlopen("libstdc++.so.6", RTLD_NOW | RTLD_NOLOAD); }

// Tells the type of the exception that nothing caught.
void TellThrownType(const std::type_info *Type) {
  if (Type == nullptr)
    return;
  int status = 0;
  char *demangled = abi::__cxa_demangle(Type->name(), nullptr, nullptr, &status);
  WriteAll(ChannelFd,
           ChannelSeal->Sealed(Encode({Event::Thrown, 0, 0, status == 0 && demangled ? demangled : Type->name()})) +
               "\n");
  std::free(demangled);
}

// std::terminate of the library's runtime, for an exception that nothing
// caught: tells its type, then goes on as that runtime would.
void TellUncaughtThrow() {
  using CurrentType = std::type_info *(*)();
  if (void *runtime = SharedCxxRuntime())
    if (const auto current = reinterpret_cast<CurrentType>(dlsym(runtime, "__cxa_current_exception_type")))
      TellThrownType(current());
  if (RuntimeTerminate)
    RuntimeTerminate();
  std::abort();
}

// The same for the worker's own runtime, which the library's throw reaches
// where the worker's exports interpose on the shared runtime's (as in a
// sanitizer build, which exports them).
TerminateHandler OwnTerminate = nullptr;
void TellOwnUncaughtThrow() {
  TellThrownType(abi::__cxa_current_exception_type());
  if (OwnTerminate)
    OwnTerminate();
  std::abort();
}

} // namespace

void WatchLoading(bool On) {
  // Once the library is loaded, with the shared C++ runtime it needs: that
  // runtime's std::terminate tells the type of an exception nothing caught.
  if (On)
    return;
  OwnTerminate = std::set_terminate(TellOwnUncaughtThrow);
  using SetTerminate = TerminateHandler (*)(TerminateHandler);
  if (void *runtime = SharedCxxRuntime())
    if (const auto set = reinterpret_cast<SetTerminate>(dlsym(runtime, "_ZSt13set_terminatePFvvE")))
      RuntimeTerminate = set(TellUncaughtThrow);
}

void FlushLibraryOutput() { std::fflush(nullptr); }

void CheckLeaksAfterCall(std::uint32_t Call) {
#ifdef VALGRIND_DO_LEAK_CHECK
  // Outside Valgrind a client request costs a few instructions and does
  // nothing. The mark before the check tells the probe which call the
  // loss records that follow it come after.
  if (RUNNING_ON_VALGRIND) {
    VALGRIND_PRINTF("%s%u\n", LeakCheckMark, Call);
    VALGRIND_DO_LEAK_CHECK;
  }
#else
  (void)Call;
#endif
}

std::vector<std::string> NeededLibraries() {
  // The running program's own dynamic section, as the loader used it.
  std::vector<std::string> names;
  const char *strings = nullptr;
  for (const ElfW(Dyn) *entry = _DYNAMIC; entry->d_tag != DT_NULL; ++entry)
    if (entry->d_tag == DT_STRTAB)
      strings = reinterpret_cast<const char *>(entry->d_un.d_ptr);
  if (strings == nullptr)
    return names;
  for (const ElfW(Dyn) *entry = _DYNAMIC; entry->d_tag != DT_NULL; ++entry)
    if (entry->d_tag == DT_NEEDED)
      names.emplace_back(strings + entry->d_un.d_val);
  return names;
}

// dlopen with a path opens that file, or returns the library already
// loaded from it.
std::optional<Message> LoadedModule(std::uint64_t) { return std::nullopt; }

bool IsCode(const void *Address) {
  // The symbol's type, where the library's table gives one for the address
  // found: data may lie in an executable segment (linked with -z
  // noseparate-code, read-only data shares the code's).
  Dl_info info{};
  ElfW(Sym) *symbol = nullptr;
  if (dladdr1(Address, &info, reinterpret_cast<void **>(&symbol), RTLD_DL_SYMENT) != 0 && symbol != nullptr &&
      info.dli_saddr == Address) {
    const unsigned type = ELF64_ST_TYPE(symbol->st_info);
    if (type == STT_FUNC || type == STT_GNU_IFUNC)
      return true;
    if (type == STT_OBJECT || type == STT_TLS || type == STT_COMMON)
      return false;
  }
  struct Search {
    std::uintptr_t Address;
    bool Code;
  } search{reinterpret_cast<std::uintptr_t>(Address), false};
  dl_iterate_phdr(
      [](dl_phdr_info *Info, std::size_t, void *Data) {
        auto *s = static_cast<Search *>(Data);
        for (ElfW(Half) i = 0; i < Info->dlpi_phnum; ++i) {
          const ElfW(Phdr) &segment = Info->dlpi_phdr[i];
          const std::uintptr_t start = Info->dlpi_addr + segment.p_vaddr;
          if (segment.p_type == PT_LOAD && s->Address >= start && s->Address - start < segment.p_memsz) {
            s->Code = (segment.p_flags & PF_X) != 0;
            return 1;
          }
        }
        return 0;
      },
      &search);
  return search.Code;
}

} // namespace probe
