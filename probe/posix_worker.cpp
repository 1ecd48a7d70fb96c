// The POSIX worker process: its preparation, what it tells of its process
// image, and its end, with the library's buffered output flushed.
#include "posix_worker.h"

#include <link.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "worker.h"

namespace probe {

namespace {

class PipeChannel : public Channel {
public:
  explicit PipeChannel(int Fd) : fd_(Fd) {}
  void Send(const std::string &Line) override { WriteAll(fd_, Line + "\n"); }

private:
  int fd_;
};

} // namespace

void WriteAll(int Fd, const std::string &Text) {
  std::size_t done = 0;
  while (done < Text.size()) {
    const ssize_t written = write(Fd, Text.data() + done, Text.size() - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return;
    done += static_cast<std::size_t>(written);
  }
}

void RunWorkerAndEnd(int Fd, const WorkerRequest &Request) {
  dup2(STDERR_FILENO, STDOUT_FILENO);
  PipeChannel channel(Fd);
  RunWorker(channel, Request);
  FlushLibraryOutput();
  _exit(0);
}

void PrepareWorkerProcess(Channel &) {
  // No core file from a crash in the library; the parent reports it.
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // The library's crash ends the worker with its signal, whatever handlers
  // the probe's own runtime (a sanitizer, say) set up.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  for (const int number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
    sigaction(number, &fallback, nullptr);
  sigset_t all;
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
}

void WatchLoading(bool) {}

void FlushLibraryOutput() { std::fflush(nullptr); }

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

bool IsCode(const void *Address) {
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
