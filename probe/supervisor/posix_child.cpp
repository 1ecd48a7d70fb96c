// The probe's side of a POSIX worker (the worker executable, or the probe
// itself in its bare image), whose crash, exit or hang it follows through a
// pipe.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <kit/os.h>

#include "os/posix_os.h"
#include "platform.h"
#include "protocol/hex.h"
#include "supervisor/posix_inspect.h"

namespace probe {

namespace {

class SpawnedChild : public Child {
public:
  SpawnedChild(pid_t Pid, int Fd, std::string Token) : pid_(Pid), fd_(Fd) { token_ = std::move(Token); }
  ~SpawnedChild() override {
    if (!reaped_) {
      Kill();
      Wait();
    }
    close(fd_);
  }

  Read NextLine(std::string &Line, std::optional<std::chrono::steady_clock::time_point> Deadline) override {
    for (;;) {
      if (TakeLine(buffer_, Line))
        return Read::Line;
      if (closed_)
        return Read::Closed;
      int wait = -1;
      if (Deadline) {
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
      if (got <= 0)
        closed_ = true;
      else
        buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

  void Kill() override {
    if (!reaped_) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
    }
  }

  Inspection ReadStacks(const Fault *From, bool AllThreads) override {
    return InspectWorker(pid_, JoinPath(ExecutableDirectory(), "probe-inspect"), From, AllThreads);
  }
  void Release(const Fault &From) override { ReleaseWorker(pid_, From.Release); }
  bool Pause() override { return !reaped_ && kill(pid_, PauseSignal()) == 0; }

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

std::string HostImageWorkerPath() {
  const std::string folder = ExecutableDirectory();
  if (folder.empty())
    return {};
  const std::string path = JoinPath(folder, "probe-worker");
  return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// A POSIX worker ends at once: it is waited for.
void Dismiss(std::unique_ptr<Child> Done) { Done.reset(); }

namespace {

// A new run's token, from the system's random source.
bool DrawToken(std::string &Token) {
  unsigned char bytes[TokenDigits / 2];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t drawn = getrandom(bytes + got, sizeof bytes - got, 0);
    if (drawn < 0 && errno == EINTR)
      continue;
    if (drawn <= 0)
      return false;
    got += static_cast<std::size_t>(drawn);
  }
  Token = HexBytes(std::string_view(reinterpret_cast<const char *>(bytes), sizeof bytes));
  return true;
}

} // namespace

std::unique_ptr<Child> StartChild(const WorkerRequest &Request, const std::string &Executable, std::string &Error) {
  std::string token;
  if (!DrawToken(token)) {
    Error = std::string("cannot draw the run's token: ") + std::strerror(errno);
    return nullptr;
  }
  // The token reaches the worker as the one line on its stdin, written
  // before it starts (a pipe holds it), and read by the worker before it
  // loads the library.
  int ends[2], secret[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    Error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return nullptr;
  }
  if (pipe2(secret, O_CLOEXEC) != 0) {
    Error = std::string("cannot make a pipe: ") + std::strerror(errno);
    close(ends[0]);
    close(ends[1]);
    return nullptr;
  }
  const bool handed = WriteAll(secret[1], token + "\n");
  close(secret[1]);
  if (!handed) {
    Error = std::string("cannot hand the worker its token: ") + std::strerror(errno);
    close(secret[0]);
    close(ends[0]);
    close(ends[1]);
    return nullptr;
  }
  // The worker is a program started afresh: the one linked like the host
  // (Executable), or else the probe itself in its worker mode, never a bare
  // fork. A fork of a process with threads (a run of several libraries)
  // holds every lock another thread held at that moment, and would wait for
  // ever on one of those in the loader or the allocator.
  const std::string self = kit::ExecutablePath();
  const std::string program = !Executable.empty() ? Executable : !self.empty() ? self : "/proc/self/exe";
  std::fflush(nullptr);
  pid_t pid = -1;
  {
    // The channel is descriptor 3; whatever the library prints goes to
    // stderr, never into the report. The worker leads a process group of
    // its own, so that whatever the library starts ends with it.
    constexpr int channel = 3;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], channel);
    posix_spawn_file_actions_adddup2(&actions, secret[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> arguments{program};
    if (Executable.empty())
      arguments.emplace_back(WorkerMode);
    for (std::string &argument : EncodeRequest(channel, Request))
      arguments.push_back(std::move(argument));
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
      argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const int failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(secret[0]);
    if (failed != 0) {
      Error = "cannot start the worker " + program + ": " + std::strerror(failed);
      close(ends[0]);
      close(ends[1]);
      return nullptr;
    }
  }
  setpgid(pid, pid);
  close(ends[1]);
  return std::make_unique<SpawnedChild>(pid, ends[0], std::move(token));
}

std::string SignalName(int Signal) {
  if (const char *name = sigabbrev_np(Signal))
    return std::string("SIG") + name;
  return "signal " + std::to_string(Signal);
}

std::string ExceptionName(std::uint32_t Code) { return "0x" + HexCode(Code); }

void FaultEndsAs(const Fault &F, WorkerEnd &End) { End.Signal = static_cast<int>(F.Code); }

} // namespace probe
