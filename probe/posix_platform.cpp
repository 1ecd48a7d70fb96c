// The probe on POSIX systems: files, output, and a forked worker whose
// crash, exit or hang the parent watches through a pipe.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <kit/os.h>

#include "main.h"
#include "platform.h"
#include "posix_where.h"
#include "worker.h"

namespace probe {

namespace {

// Loops because write may take only part of the text: if 10 bytes go in and 4 are taken, the next
// call starts at offset 4. An interrupted call is retried, while another error ends it silently,
// so callers never learn that the rest was lost.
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

class PipeChannel : public Channel {
public:
  explicit PipeChannel(int Fd) : fd_(Fd) {}
  void Send(const std::string &Line) override { WriteAll(fd_, Line + "\n"); }
  int Fd() const { return fd_; }

private:
  int fd_;
};

// The parent's handle on one forked worker. It owns the process and the read end of the pipe. Once
// reaped_ is set the pid may belong to another process, so Kill and Pause do nothing from then on.
class ForkedWorker : public Worker {
public:
  ForkedWorker(pid_t Pid, int Fd) : pid_(Pid), fd_(Fd) {}
  ~ForkedWorker() override {
    // A worker nobody waited for is killed and reaped here, so that no zombie stays behind.
    // Killing comes first, since waiting on a hung worker would never return.
    if (!reaped_) {
      Kill();
      Wait();
    }
    close(fd_);
  }

  Read NextLine(std::string &Line, std::optional<std::chrono::steady_clock::time_point> Deadline) override {
    for (;;) {
      // Buffered text is looked at before the end of the pipe and the deadline, so a line that has
      // already arrived is still delivered after the worker died or the time ran out.
      if (TakeLine(buffer_, Line))
        return Read::Line;
      if (closed_)
        return Read::Closed;
      // Without a deadline, -1 makes poll wait indefinitely.
      int wait = -1;
      if (Deadline) {
        // Rounded up, so that 0.3 ms left waits 1 ms rather than counting as expired. The cap
        // below keeps the value within poll's int.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*Deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
          return Read::TimedOut;
        wait = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
      }
      pollfd watched{fd_, POLLIN, 0};
      const int ready = poll(&watched, 1, wait);
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready == 0)
        return Read::TimedOut;
      char chunk[4096];
      const ssize_t got = read(fd_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR)
        continue;
      // End of file and a read error both count as closed; the next turn of the loop hands out
      // what is left in the buffer first.
      if (got <= 0)
        closed_ = true;
      else
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  void Kill() override {
    if (!reaped_) {
      // The negative pid reaches the whole process group, with whatever the library started; the
      // second call reaches the worker even if its group could not be set up.
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
    }
  }

  // Call this while the worker waits in its signal handler, before Release. The handler gives up
  // after 600 steps of 50 ms, 30 seconds, which leaves room for the inspector's own limit of 20.
  Inspection Inspect(const Fault *From, bool AllThreads) override {
    return InspectWorker(pid_, JoinPath(ExecutableDirectory(), "probe-inspect"), From, AllThreads);
  }
  // Fault carries the address of the release word in the worker's memory; writing to it ends the
  // handler's wait.
  void Release(const Fault &From) override { ReleaseWorker(pid_, From.Release); }
  bool Pause() override { return !reaped_ && kill(pid_, PauseSignal()) == 0; }

  // Blocks until the worker ends. The outcome is kept in end_, so later calls return the same
  // answer without another waitpid.
  WorkerEnd Wait() override {
    if (!reaped_) {
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
      if (WIFSIGNALED(status))
        end_.Signal = WTERMSIG(status);
      else if (WIFEXITED(status))
        end_.Status = WEXITSTATUS(status);
      // Whatever the library started in the worker's group goes with it.
      kill(-pid_, SIGKILL);
    }
    return end_;
  }

private:
  pid_t pid_;
  int fd_;
  std::string buffer_;
  bool closed_ = false, reaped_ = false;
  WorkerEnd end_;
};

} // namespace

Format NativeFormat() { return Format::Elf; }

const char *SystemName() { return "Linux"; }

// Sorts a path by what stat finds behind its links, so a link to a regular file counts as regular.
FileKind Inspect(const std::string &Path) {
  struct stat info {};
  if (stat(Path.c_str(), &info) != 0) {
    switch (errno) {
    case EACCES:
      return FileKind::Denied;
    case ELOOP:
      return FileKind::LinkLoop;
    case ENOTDIR:
      return FileKind::NotUnderFolder;
    case ENAMETOOLONG:
      return FileKind::NameTooLong;
    case ENOENT:
      // stat reports ENOENT both for nothing at all and for a link whose target is gone; lstat,
      // which does not follow the link, tells them apart.
      return lstat(Path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) ? FileKind::DanglingLink : FileKind::Missing;
    default:
      return FileKind::Missing;
    }
  }
  if (S_ISREG(info.st_mode))
    return FileKind::Regular;
  return S_ISDIR(info.st_mode) ? FileKind::Directory : FileKind::Other;
}

// Reads at most Limit bytes: with a limit of 100000, at most 65536 and then 34464. A shorter file
// is still Ok. Bytes keeps its old content if the open fails, and may hold a part if a read fails.
ReadStatus ReadFileStart(const std::string &Path, std::size_t Limit, std::vector<std::uint8_t> &Bytes) {
  // Non-blocking: should the file turn into a FIFO meanwhile, no wait for a writer.
  const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return errno == EACCES || errno == EPERM ? ReadStatus::Denied : ReadStatus::Failed;
  Bytes.clear();
  std::uint8_t chunk[65536];
  while (Bytes.size() < Limit) {
    const ssize_t got = read(fd, chunk, std::min(sizeof chunk, Limit - Bytes.size()));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      close(fd);
      return ReadStatus::Failed;
    }
    if (got == 0)
      break;
    Bytes.insert(Bytes.end(), chunk, chunk + got);
  }
  close(fd);
  return ReadStatus::Ok;
}

// A dangling link counts as something. So does a path that cannot be examined, for instance for
// lack of permission: only ENOENT and ENOTDIR prove that nothing is there.
bool SomethingAt(const std::string &Path) {
  struct stat info {};
  return lstat(Path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// Follows one link only and returns the target as stored, possibly relative; empty if Path is no
// link or cannot be read.
std::string LinkTarget(const std::string &Path) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(Path, error);
  return error ? std::string() : target.string();
}

std::string ExecutableDirectory() {
  const std::string self = kit::ExecutablePath();
  return self.empty() ? std::string() : std::filesystem::path(self).parent_path().string();
}

std::string CurrentDirectory() {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  return error ? std::string() : here.string();
}

// An absolute Path replaces Folder altogether. Dots are resolved in the text alone: "/a/b" with
// "../c" gives "/a/c", even if b is a link to elsewhere.
std::string JoinPath(const std::string &Folder, const std::string &Path) {
  return (std::filesystem::path(Folder) / Path).lexically_normal().string();
}

bool IsAbsolutePath(const std::string &Path) { return !Path.empty() && Path.front() == '/'; }

std::string FileName(const std::string &Path) { return std::filesystem::path(Path).filename().string(); }

void WriteOutput(const std::string &Text) { WriteAll(STDOUT_FILENO, Text); }
void WriteError(const std::string &Text) { WriteAll(STDERR_FILENO, Text); }

std::unique_ptr<Worker> StartWorker(const WorkerRequest &Request, std::string &Error) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    Error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return nullptr;
  }
  // Unflushed stdio text would be copied into the child, and could be printed twice if the library
  // flushes or exits there.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    Error = std::string("cannot start a worker process: ") + std::strerror(errno);
    close(ends[0]);
    close(ends[1]);
    return nullptr;
  }
  if (pid == 0) {
    // Both sides set the group, here and in the parent, so it exists whichever runs first after
    // the fork.
    setpgid(0, 0);
    close(ends[0]);
    // Whatever the library prints goes to stderr, never into the report.
    dup2(STDERR_FILENO, STDOUT_FILENO);
    PipeChannel channel(ends[1]);
    RunWorker(channel, Request);
    // Ends without running exit handlers inherited from the parent, and without returning into the
    // parent's code.
    _exit(0);
  }
  setpgid(pid, pid);
  // The parent must drop its write end, or NextLine would never see end of file when the worker
  // dies.
  close(ends[1]);
  return std::make_unique<ForkedWorker>(pid, ends[0]);
}

std::string SignalName(int Signal) {
  // Signals without an abbreviation, such as the real-time ones, give null and are named by
  // number.
  if (const char *name = sigabbrev_np(Signal))
    return std::string("SIG") + name;
  return "signal " + std::to_string(Signal);
}

std::string ExceptionName(std::uint32_t Code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", Code);
  return text;
}

// Runs in the worker. Out must be the PipeChannel made in StartWorker, because the cast below is
// unchecked.
void PrepareWorkerProcess(Channel &Out) {
  // No core file from a crash in the library; the parent reports it.
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  // Keeps other unprivileged processes from tracing the worker; the fault and pause handlers lift
  // this while they wait for the inspector.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // The library's crash ends the worker with its signal, whatever handlers
  // the probe's own runtime (a sanitizer, say) set up.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  for (const int number : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
    sigaction(number, &fallback, nullptr);
  // ... once the worker's own handler has told where.
  InstallFaultHandlers(static_cast<PipeChannel &>(Out).Fd());
  sigset_t all;
  // Despite its name the set is empty: installing it unblocks every signal. A mask inherited
  // through the fork could otherwise hold back the pause signal.
  sigemptyset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);
}

void WatchLoading(bool) {}

// Tells whether an address lies in an executable segment of a loaded module, going by the program
// headers without touching the memory itself. An address outside them all gives false.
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
          // Subtracting avoids an overflow in start plus size. With start 0x7000 and size 0x1000,
          // 0x7fff is inside and 0x8000 is not.
          if (segment.p_type == PT_LOAD && s->Address >= start && s->Address - start < segment.p_memsz) {
            s->Code = (segment.p_flags & PF_X) != 0;
            // A nonzero return stops the walk over the modules, as the segment holding the address
            // has been found.
            return 1;
          }
        }
        return 0;
      },
      &search);
  return search.Code;
}

} // namespace probe

int main(int argc, char **argv) { return probe::Main(std::vector<std::string>(argv + 1, argv + argc)); }
