// The probe's side of a POSIX worker (the worker executable, or the probe
// itself in its bare image), whose crash, exit or hang it follows through a
// pipe and through the process itself, and everything it starts, which the
// probe ends with it.
//
// Containment: the worker is a subreaper (worker/posix_worker.cpp), so that
// whatever the library starts, even a daemon that left its session, stays
// among its descendants while it lives; the probe is one too, so that what
// a worker leaves when it ends comes to the probe rather than to init. Each
// is found in /proc by its parent and ended; what was still running is
// named in the transcript.
#include "supervisor/posix_child.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <kit/os.h>

#include "os/posix_os.h"
#include "platform.h"
#include "protocol/hex.h"
#include "supervisor/posix_inspect.h"

namespace probe {

namespace {

// ---- The processes the probe started, and the others below it -------------

struct ProcessEntry {
  pid_t Pid = 0;
  pid_t Parent = 0;
  pid_t Group = 0;   // its process group: a worker's own, unless it left it
  bool Live = false; // neither a zombie nor dead
  std::string Name;
};

// What /proc tells of Pid: its parent, state and command name.
bool ReadEntry(pid_t Pid, ProcessEntry &Entry) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(Pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char text[1024];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0)
    return false;
  text[got] = 0;
  // "pid (name) S ppid ...": the name may hold anything, ")" too.
  char *open = std::strchr(text, '(');
  char *close = std::strrchr(text, ')');
  if (open == nullptr || close == nullptr || close < open)
    return false;
  char state = 0;
  int parent = 0, group = 0;
  if (std::sscanf(close + 1, " %c %d %d", &state, &parent, &group) != 3)
    return false;
  Entry.Pid = Pid;
  Entry.Parent = parent;
  Entry.Group = group;
  Entry.Live = state != 'Z' && state != 'X' && state != 'x';
  // The name is the library's to choose: no control character is kept.
  Entry.Name.assign(open + 1, close);
  for (char &c : Entry.Name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      c = '?';
  return true;
}

std::vector<ProcessEntry> ProcessTable() {
  std::vector<ProcessEntry> table;
  DIR *folder = opendir("/proc");
  if (folder == nullptr)
    return table;
  while (const dirent *entry = readdir(folder)) {
    char *end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    ProcessEntry found;
    if (pid > 0 && *end == 0 && ReadEntry(static_cast<pid_t>(pid), found))
      table.push_back(std::move(found));
  }
  closedir(folder);
  return table;
}

// The threads of Pid, by id, in the order /proc lists them; empty where it
// cannot be read.
std::vector<long> ThreadsOf(pid_t Pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(Pid));
  std::vector<long> threads;
  DIR *folder = opendir(path);
  if (folder == nullptr)
    return threads;
  while (const dirent *entry = readdir(folder)) {
    char *end = nullptr;
    const long thread = std::strtol(entry->d_name, &end, 10);
    if (thread > 0 && *end == 0)
      threads.push_back(thread);
  }
  closedir(folder);
  return threads;
}

// The children of Pid from its threads' own lists (/proc/PID/task/TID/
// children), a few reads where the whole process table is one read per
// process on the machine. Null where a list cannot be read, or a thread
// came or went meanwhile (its children move to another thread): then only
// the table tells. A list read while a child leaves it may pass over
// another child, never over all of them: an empty answer is exact, and it
// is all this is asked for.
std::optional<std::vector<pid_t>> ChildrenOf(pid_t Pid) {
  const std::vector<long> threads = ThreadsOf(Pid);
  if (threads.empty())
    return std::nullopt;
  std::vector<pid_t> children;
  for (const long thread : threads) {
    char path[96];
    std::snprintf(path, sizeof path, "/proc/%d/task/%ld/children", static_cast<int>(Pid), thread);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return std::nullopt;
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
      if (got > 0)
        text.append(chunk, static_cast<std::size_t>(got));
    close(fd);
    if (got < 0)
      return std::nullopt;
    const char *at = text.c_str();
    for (char *end = nullptr;; at = end) {
      const long child = std::strtol(at, &end, 10);
      if (end == at)
        break;
      children.push_back(static_cast<pid_t>(child));
    }
  }
  if (ThreadsOf(Pid) != threads)
    return std::nullopt;
  return children;
}

// Root's descendants in Table, Root itself not among them.
std::vector<const ProcessEntry *> Descendants(const std::vector<ProcessEntry> &Table, pid_t Root) {
  std::vector<const ProcessEntry *> found;
  std::vector<pid_t> parents{Root};
  for (std::size_t next = 0; next < parents.size(); ++next)
    for (const ProcessEntry &entry : Table)
      if (entry.Parent == parents[next] && entry.Pid != Root &&
          std::find(parents.begin(), parents.end(), entry.Pid) == parents.end()) {
        found.push_back(&entry);
        parents.push_back(entry.Pid);
      }
  return found;
}

// The processes the library left running, by id, with their names.
using Ended = std::map<pid_t, std::string>;

void KillLive(const ProcessEntry &Entry, Ended &Into) {
  if (!Entry.Live)
    return;
  Into.emplace(Entry.Pid, Entry.Name);
  kill(Entry.Pid, SIGKILL);
}

// The probe's own processes: its workers and inspectors from their start
// to their reaping, and every one it ever started (a signal's sender may
// have ended since). One lock for them and for every sweep, so that no
// sweep takes a process just started for something left behind.
std::mutex &TableLock() {
  static std::mutex lock;
  return lock;
}
std::set<pid_t> &Running() {
  static std::set<pid_t> running;
  return running;
}
std::set<pid_t> &Workers() {
  static std::set<pid_t> workers;
  return workers;
}
std::set<pid_t> &EverStarted() {
  static std::set<pid_t> ever;
  return ever;
}

// With the lock held: ends every live descendant of a running Worker,
// again until none is left (a process may start another meanwhile).
void SweepBelow(pid_t Worker, Ended &Into) {
  for (int round = 0; round < 200; ++round) {
    // A worker without a child has no descendant: the table is not read.
    if (const std::optional<std::vector<pid_t>> children = ChildrenOf(Worker); children && children->empty())
      return;
    const std::vector<ProcessEntry> table = ProcessTable();
    bool any = false;
    for (const ProcessEntry *entry : Descendants(table, Worker))
      if (entry->Live) {
        any = true;
        KillLive(*entry, Into);
      }
    if (!any)
      return;
    usleep(1000);
  }
}

// With the lock held: whether every child of the probe is one of its own
// running processes, told by its threads' lists of children without
// reading the table. Every child of the probe is reaped with the lock held,
// so no list loses an entry while it is read: the answer is exact.
bool NoOrphans(pid_t Self) {
  const std::optional<std::vector<pid_t>> children = ChildrenOf(Self);
  return children &&
         std::all_of(children->begin(), children->end(), [](pid_t Child) { return Running().count(Child) != 0; });
}

// With the lock held: ends and reaps whatever came to the probe from a
// worker that ended by itself (its children, their children), until nothing
// does; LiveToo false: only reaps what has ended (what a worker the probe
// ended left), unless no other worker runs: what still runs then may be
// another worker's, whose own end names it (and the probe's end ends it).
// Of several workers that ended at once, each takes what is still in its
// process group, never what is in another's (Worker 0: all of them).
void EndOrphans(Ended &Into, bool LiveToo = true, pid_t Worker = 0) {
  const pid_t self = getpid();
  const auto others = [Worker](const ProcessEntry &Entry) {
    return Worker != 0 && Entry.Group != Worker && EverStarted().count(Entry.Group) != 0;
  };
  for (int round = 0; round < 200; ++round) {
    if (NoOrphans(self))
      return;
    const std::vector<ProcessEntry> table = ProcessTable();
    std::vector<pid_t> orphans;
    for (const ProcessEntry &entry : table)
      if (entry.Parent == self && Running().count(entry.Pid) == 0 && !others(entry) &&
          (LiveToo || !entry.Live || Workers().empty())) {
        orphans.push_back(entry.Pid);
        KillLive(entry, Into);
        for (const ProcessEntry *below : Descendants(table, entry.Pid))
          KillLive(*below, Into);
      }
    if (orphans.empty())
      return;
    for (const pid_t orphan : orphans)
      while (waitpid(orphan, nullptr, __WALL) < 0 && errno == EINTR) {
      }
  }
}

// Whatever a worker leaves when it ends comes to the probe, not to init.
void BecomeSubreaper() {
  static std::once_flag once;
  std::call_once(once, [] { prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0); });
}

// How often a worker's process is looked at while its channel is quiet: a
// traced stop (the library made the probe its tracer) shows nowhere else.
constexpr int TickMilliseconds = 100;
// What is read of the channel once the worker has ended: what the library's
// processes may still write into it is not waited for.
constexpr std::size_t DrainLimit = 2 * LongestLine;

class SpawnedChild : public Child {
public:
  SpawnedChild(pid_t Pid, int Fd, int Go, std::string Token, std::string CheckerFolder = {})
      : pid_(Pid), fd_(Fd), go_(Go), checkerFolder_(std::move(CheckerFolder)) {
    token_ = std::move(Token);
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, Pid, 0));
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~SpawnedChild() override {
    if (!reaped_) {
      Kill();
      Wait();
    }
    close(fd_);
    if (pidfd_ >= 0)
      close(pidfd_);
    LetItEnd();
    if (!checkerFolder_.empty()) {
      unlink(CheckerFile().c_str());
      rmdir(checkerFolder_.c_str());
    }
  }

  std::optional<std::string> CheckerOutput(std::string &Note) override {
    if (checkerFolder_.empty() || !reaped_)
      return std::nullopt;
    // Valgrind's output is as long as the library's errors make it: read
    // up to this much, and said to be cut short past it.
    constexpr std::size_t Limit = 64u << 20;
    std::vector<std::uint8_t> bytes;
    if (ReadFileStart(CheckerFile(), Limit + 1, bytes) != ReadStatus::Ok) {
      Note = "memcheck wrote no output";
      return std::nullopt;
    }
    if (bytes.size() > Limit) {
      bytes.resize(Limit);
      Note = "memcheck's output is longer than " + std::to_string(Limit >> 20) + " MiB: what follows is left out";
    }
    return std::string(bytes.begin(), bytes.end());
  }

  Read NextLine(std::string &Line, std::optional<std::chrono::steady_clock::time_point> Deadline) override {
    for (;;) {
      if (TakeBuffered(Line))
        return Read::Line;
      if (overlong_)
        return Read::Overlong;
      if (exited_) {
        if (drained_)
          return Read::Closed;
        Drain();
        continue;
      }
      int wait = TickMilliseconds;
      if (Deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*Deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
          return Read::TimedOut;
        wait = static_cast<int>(std::min<long long>(left.count(), wait));
      }
      pollfd watched[2];
      nfds_t count = 0;
      if (!eof_)
        watched[count++] = {fd_, POLLIN, 0};
      if (pidfd_ >= 0)
        watched[count++] = {pidfd_, POLLIN, 0};
      if (poll(watched, count, wait) < 0 && errno != EINTR)
        usleep(TickMilliseconds * 1000);
      ReadSome();
      LookAtProcess();
    }
  }

  void Kill() override {
    if (reaped_)
      return;
    {
      const std::lock_guard<std::mutex> hold(TableLock());
      SweepBelow(pid_, ended_);
    }
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    killed_ = true;
    LetItEnd();
  }

  Inspection ReadStacks(const Fault *From, bool AllThreads) override {
    return InspectWorker(pid_, JoinPath(ExecutableDirectory(), "probe-inspect"), From, AllThreads);
  }
  void Release(const Fault &From) override {
    // The fault ends the worker: what the library started is ended first,
    // while it is still the worker's.
    if (!reaped_) {
      const std::lock_guard<std::mutex> hold(TableLock());
      SweepBelow(pid_, ended_);
    }
    ReleaseWorker(pid_, From.Release);
  }
  bool Pause() override { return !reaped_ && kill(pid_, PauseSignal()) == 0; }

  WorkerEnd Wait() override {
    if (reaped_)
      return end_;
    // Ended, not yet reaped: its process group still names only its own.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    if (!killed_) {
      // What it left came to the probe: named while it still runs.
      const std::lock_guard<std::mutex> hold(TableLock());
      EndOrphans(ended_, true, pid_);
    }
    kill(-pid_, SIGKILL);
    // Reaped with the table held, as every child of the probe is.
    const std::lock_guard<std::mutex> hold(TableLock());
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (WIFSIGNALED(status))
      end_.Signal = WTERMSIG(status);
    else if (WIFEXITED(status))
      end_.Status = WEXITSTATUS(status);
    Running().erase(pid_);
    Workers().erase(pid_);
    EndOrphans(ended_, !killed_, pid_);
    return end_;
  }

  std::vector<std::string> EndStarted() override {
    {
      const std::lock_guard<std::mutex> hold(TableLock());
      if (reaped_)
        EndOrphans(ended_, !killed_, pid_);
      else
        SweepBelow(pid_, ended_);
    }
    // Only now may the worker's exit run: a process its clean-up starts
    // (a sanitizer's tracer, the library's own) is never taken for one
    // the library left running.
    LetItEnd();
    std::vector<std::string> names;
    for (const auto &[pid, name] : ended_)
      names.push_back(name);
    return names;
  }

private:
  std::string CheckerFile() const { return checkerFolder_ + "/memcheck.xml"; }

  void LetItEnd() {
    if (go_ >= 0)
      close(go_);
    go_ = -1;
  }

  // The next whole line from what was read, in time linear in its length;
  // sets overlong_ at a line longer than any the worker writes.
  bool TakeBuffered(std::string &Line) {
    if (overlong_)
      return false;
    const std::size_t end = buffer_.find('\n', scanned_);
    if (end == std::string::npos) {
      scanned_ = buffer_.size();
      overlong_ = buffer_.size() - start_ > LongestLine;
      return false;
    }
    if (end - start_ > LongestLine) {
      overlong_ = true;
      return false;
    }
    Line.assign(buffer_, start_, end - start_);
    start_ = scanned_ = end + 1;
    // What is taken is dropped once it is the greater part.
    if (start_ * 2 >= buffer_.size()) {
      buffer_.erase(0, start_);
      start_ = scanned_ = 0;
    }
    return true;
  }

  // Reads what the channel holds now, once.
  void ReadSome() {
    if (eof_)
      return;
    char chunk[65536];
    const ssize_t got = read(fd_, chunk, sizeof chunk);
    if (got > 0)
      buffer_.append(chunk, static_cast<std::size_t>(got));
    else if (got == 0 || (errno != EAGAIN && errno != EINTR))
      eof_ = true;
  }

  // What the worker wrote before it ended, and no more than that could be.
  void Drain() {
    std::size_t read = 0;
    while (!eof_ && read < DrainLimit && !overlong_) {
      const std::size_t before = buffer_.size();
      ReadSome();
      if (buffer_.size() == before)
        break;
      read += buffer_.size() - before;
    }
    drained_ = true;
  }

  // Whether the worker ended; a worker in a traced stop (it made its
  // parent, the probe, its tracer) is let go with its signal, so that its
  // fault handler runs as it would untraced.
  void LookAtProcess() {
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WSTOPPED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != pid_)
      return;
    if (info.si_code == CLD_TRAPPED)
      ptrace(PTRACE_DETACH, pid_, nullptr, reinterpret_cast<void *>(static_cast<std::intptr_t>(info.si_status)));
    else if (info.si_code == CLD_EXITED || info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED)
      exited_ = true;
  }

  pid_t pid_;
  int fd_;
  // The pipe the token came through, held open until what the library left
  // running has been ended: its end is the worker's leave to exit.
  int go_ = -1;
  int pidfd_ = -1;
  std::string buffer_;
  std::size_t start_ = 0, scanned_ = 0;
  bool eof_ = false, exited_ = false, drained_ = false, overlong_ = false, reaped_ = false, killed_ = false;
  WorkerEnd end_;
  Ended ended_;
  // Where Valgrind writes its XML, a folder of the probe's own; empty
  // where the worker runs under no checker.
  std::string checkerFolder_;
};

// Valgrind's command line in front of the worker's: memcheck, its XML
// into a file in Folder, leaks of the kinds that are lost for good, where
// an uninitialised value came from, and the suppressions kept beside the
// probe; no gdbserver, whose pipes any process could open. No error exit
// code of its own: the worker's status stays the
// library's.
std::vector<std::string> MemcheckArguments(const std::string &Valgrind, const std::string &Folder) {
  std::vector<std::string> arguments{Valgrind,
                                     "--tool=memcheck",
                                     "--vgdb=no",
                                     "--xml=yes",
                                     "--xml-file=" + Folder + "/memcheck.xml",
                                     "--leak-check=full",
                                     "--show-leak-kinds=definite,indirect",
                                     "--errors-for-leak-kinds=definite,indirect",
                                     "--track-origins=yes",
                                     "--num-callers=24",
                                     "--child-silent-after-fork=yes"};
  const std::string suppressions = JoinPath(ExecutableDirectory(), "probe-memcheck.supp");
  if (access(suppressions.c_str(), R_OK) == 0)
    arguments.push_back("--suppressions=" + suppressions);
  return arguments;
}

} // namespace

pid_t StartOwnProcess(const std::function<pid_t()> &Start, bool Worker) {
  BecomeSubreaper();
  const std::lock_guard<std::mutex> hold(TableLock());
  const pid_t pid = Start();
  if (pid > 0) {
    Running().insert(pid);
    EverStarted().insert(pid);
    if (Worker)
      Workers().insert(pid);
  }
  return pid;
}

void HoldingOwnProcesses(const std::function<void()> &Do) {
  const std::lock_guard<std::mutex> hold(TableLock());
  Do();
}

int ReapOwnProcess(pid_t Pid) {
  const std::lock_guard<std::mutex> hold(TableLock());
  int status = 0;
  while (waitpid(Pid, &status, 0) < 0 && errno == EINTR) {
  }
  Running().erase(Pid);
  return status;
}

bool StartedByProbe(pid_t Sender) {
  if (Sender <= 0)
    return false;
  const pid_t self = getpid();
  {
    const std::lock_guard<std::mutex> hold(TableLock());
    if (EverStarted().count(Sender))
      return true;
  }
  ProcessEntry entry;
  for (int step = 0; step < 4096; ++step) {
    if (!ReadEntry(step == 0 ? Sender : entry.Parent, entry)) {
      // Gone already, or a process between it and the probe: a child of the
      // library's that signalled and was reaped at once, or a short-lived
      // program from outside. While a worker runs, it is taken as the
      // library's: the probe then still ends in its time.
      const std::lock_guard<std::mutex> hold(TableLock());
      return !Workers().empty();
    }
    if (entry.Parent == self)
      return true;
    if (entry.Parent <= 1)
      return false;
  }
  return false;
}

void EndEveryWorker() {
  const std::lock_guard<std::mutex> hold(TableLock());
  Ended ignored;
  for (const pid_t worker : Workers()) {
    SweepBelow(worker, ignored);
    kill(-worker, SIGKILL);
    kill(worker, SIGKILL);
  }
  for (const pid_t own : Running())
    kill(own, SIGKILL);
  EndOrphans(ignored);
}

std::string HostImageWorkerPath() {
  const std::string folder = ExecutableDirectory();
  if (folder.empty())
    return {};
  const std::string path = JoinPath(folder, "probe-worker");
  return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

// A POSIX worker ends at once: it is waited for.
void Dismiss(std::unique_ptr<Child> Done) { Done.reset(); }
void EndDismissed() {}

// The worker's environment: the probe's, with the request's entries in
// place of those of the same name; its LD_PRELOAD goes first, before the
// probe's own, as a sanitizer's runtime must come first in the process.
std::vector<std::string> WorkerEnvironment(const WorkerRequest &Request) {
  std::vector<std::string> out;
  std::string preloaded; // the probe's own LD_PRELOAD
  const auto nameOf = [](const std::string &Entry) { return Entry.substr(0, Entry.find('=')); };
  for (char **entry = environ; entry && *entry; ++entry) {
    std::string own = *entry;
    if (nameOf(own) == "LD_PRELOAD")
      preloaded = own.substr(11);
    if (std::none_of(Request.Environment.begin(), Request.Environment.end(),
                     [&](const std::string &Set) { return nameOf(Set) == nameOf(own); }))
      out.push_back(std::move(own));
  }
  for (const std::string &set : Request.Environment) {
    out.push_back(nameOf(set) == "LD_PRELOAD" && !preloaded.empty() ? set + ":" + preloaded : set);
  }
  return out;
}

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
  // Its write end stays open: closed, it is the worker's leave to exit.
  const bool handed = WriteAll(secret[1], token + "\n");
  if (!handed) {
    close(secret[1]);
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
  const std::string worker = !Executable.empty() ? Executable : !self.empty() ? self : "/proc/self/exe";
  // Under memcheck, Valgrind is the program, the worker its client; its
  // output goes to a folder only the probe's user may enter, removed with
  // the child.
  std::string valgrind, checkerFolder;
  if (Request.Memcheck) {
    valgrind = FindOnPath("valgrind");
    checkerFolder = valgrind.empty() ? std::string() : MakePrivateFolder("probe-memcheck-");
    if (checkerFolder.empty()) {
      Error = valgrind.empty() ? "--memcheck needs Valgrind, and there is none on the PATH (on Debian and Ubuntu: "
                                 "apt install valgrind)"
                               : std::string("cannot make a folder for memcheck's output: ") + std::strerror(errno);
      close(ends[0]);
      close(ends[1]);
      close(secret[0]);
      close(secret[1]);
      return nullptr;
    }
  }
  const std::string program = valgrind.empty() ? worker : valgrind;
  std::fflush(nullptr);
  pid_t pid = -1;
  {
    // The channel is descriptor 3; whatever the library prints goes to
    // stderr, never into the report. The worker leads a process group of
    // its own, so that a signal to the probe's group (a terminal's) is not
    // the worker's: the probe ends it.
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
    std::vector<std::string> arguments =
        valgrind.empty() ? std::vector<std::string>{} : MemcheckArguments(valgrind, checkerFolder);
    arguments.push_back(worker);
    if (Executable.empty())
      arguments.emplace_back(WorkerMode);
    for (std::string &argument : EncodeRequest(channel, Request))
      arguments.push_back(std::move(argument));
    std::vector<char *> argv;
    for (const std::string &argument : arguments)
      argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    std::vector<char *> envp;
    if (!Request.Environment.empty()) {
      environment = WorkerEnvironment(Request);
      for (const std::string &entry : environment)
        envp.push_back(const_cast<char *>(entry.c_str()));
      envp.push_back(nullptr);
    }
    int failed = 0;
    StartOwnProcess(
        [&] {
          failed = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(),
                               envp.empty() ? environ : envp.data());
          return failed == 0 ? pid : -1;
        },
        true);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(secret[0]);
    if (failed != 0) {
      Error = "cannot start the worker " + program + ": " + std::strerror(failed);
      close(ends[0]);
      close(ends[1]);
      close(secret[1]);
      if (!checkerFolder.empty())
        rmdir(checkerFolder.c_str());
      return nullptr;
    }
  }
  setpgid(pid, pid);
  close(ends[1]);
  return std::make_unique<SpawnedChild>(pid, ends[0], secret[1], std::move(token), std::move(checkerFolder));
}

// The standard signals' names, as sigabbrev_np has them; that call is not
// used, being newer (glibc 2.32) than the oldest system the probe runs on.
std::string SignalName(int Signal) {
  static constexpr struct {
    int Number;
    const char *Name;
  } Names[] = {
      {SIGHUP, "HUP"},       {SIGINT, "INT"},     {SIGQUIT, "QUIT"}, {SIGILL, "ILL"},   {SIGTRAP, "TRAP"},
      {SIGABRT, "ABRT"},     {SIGBUS, "BUS"},     {SIGFPE, "FPE"},   {SIGKILL, "KILL"}, {SIGUSR1, "USR1"},
      {SIGSEGV, "SEGV"},     {SIGUSR2, "USR2"},   {SIGPIPE, "PIPE"}, {SIGALRM, "ALRM"}, {SIGTERM, "TERM"},
      {SIGCHLD, "CHLD"},     {SIGCONT, "CONT"},   {SIGSTOP, "STOP"}, {SIGTSTP, "TSTP"}, {SIGTTIN, "TTIN"},
      {SIGTTOU, "TTOU"},     {SIGURG, "URG"},     {SIGXCPU, "XCPU"}, {SIGXFSZ, "XFSZ"}, {SIGVTALRM, "VTALRM"},
      {SIGPROF, "PROF"},     {SIGWINCH, "WINCH"}, {SIGPOLL, "POLL"}, {SIGSYS, "SYS"},
#ifdef SIGSTKFLT
      {SIGSTKFLT, "STKFLT"},
#endif
#ifdef SIGPWR
      {SIGPWR, "PWR"},
#endif
  };
  for (const auto &Entry : Names)
    if (Entry.Number == Signal)
      return std::string("SIG") + Entry.Name;
  return "signal " + std::to_string(Signal);
}

std::string ExceptionName(std::uint32_t Code) { return "0x" + HexCode(Code); }

void FaultEndsAs(const Fault &F, WorkerEnd &End) { End.Signal = static_cast<int>(F.Code); }

} // namespace probe
