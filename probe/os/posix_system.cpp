// The POSIX side of runs in CI and of the watch: inotify for changes,
// rename(2) for a report that appears whole.
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "os/posix_os.h"
#include "platform.h"
#include "protocol/hex.h"
#include "protocol/worker_lines.h"

namespace probe {

namespace {

// Owns the inotify descriptor and closes it, which also drops the watches added to it. The
// descriptor is expected to be non-blocking, as WatchFolders makes it.
class InotifyWatch : public FolderWatch {
public:
  explicit InotifyWatch(int Fd) : fd_(Fd) {}
  ~InotifyWatch() override { close(fd_); }

  // Waits in poll, then takes one buffer of events and reports a single change for all of them.
  // Events that did not fit keep the descriptor readable, so the next call returns Changed at
  // once.
  Wait Next(std::optional<std::chrono::milliseconds> For) override {
    // A negative timeout makes poll wait without limit.
    const int wait = For ? static_cast<int>(For->count()) : -1;
    for (;;) {
      pollfd watched{fd_, POLLIN, 0};
      const int ready = poll(&watched, 1, wait);
      if (ready < 0 && errno == EINTR)
        continue;
      if (ready < 0)
        return Wait::Failed;
      if (ready == 0)
        return Wait::Quiet;
      // What changed does not matter, only that something did.
      alignas(inotify_event) char events[8192];
      const ssize_t got = read(fd_, events, sizeof events);
      // An interrupted or empty read still counts as a change, since poll has already said that
      // something was there.
      if (got < 0 && errno != EINTR && errno != EAGAIN)
        return Wait::Failed;
      return Wait::Changed;
    }
  }

private:
  int fd_;
};

// Accepts "libx.so" and versioned names such as "libx.so.1.2"; refuses ".so" alone, "libx.so." and
// "libx.so.bak".
bool IsLibraryName(const std::string &Name) {
  const std::size_t so = Name.find(".so");
  if (so == std::string::npos || so == 0)
    return false;
  const std::string rest = Name.substr(so + 3);
  return rest.empty() || (rest[0] == '.' && rest.size() > 1 && std::all_of(rest.begin() + 1, rest.end(), [](char c) {
                            return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
                          }));
}

} // namespace

// The affinity mask comes first because it counts only the processors this process may run on,
// which can be fewer than those online. The result is at least 1, even when both queries fail.
unsigned ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 1;
}

const char *SystemKey() { return "linux"; }

// Paths is left as it was when the folder cannot be opened.
bool ListLibraries(const std::string &Folder, std::vector<std::string> &Paths, std::string &Error) {
  std::error_code error;
  std::filesystem::directory_iterator entries(Folder, error);
  if (error) {
    Error = error.message();
    return false;
  }
  std::vector<std::string> names;
  for (const auto &entry : entries) {
    const std::string name = entry.path().filename().string();
    // is_regular_file follows links, so a link to a library is listed and a dangling one is passed
    // over.
    if (IsLibraryName(name) && entry.is_regular_file(error))
      names.push_back(name);
  }
  // A directory is read in no particular order; sorting makes the result the same from run to run.
  std::sort(names.begin(), names.end());
  Paths.clear();
  for (const std::string &name : names)
    Paths.push_back((std::filesystem::path(Folder) / name).string());
  return true;
}

// getrandom may give fewer bytes than asked or be interrupted, so the loop goes on until the
// buffer is full. Token is set only on success.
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

bool WriteFileWhole(const std::string &Path, const std::string &Content, std::string &Error) {
  // A new file of a name no other program can tell in advance (the
  // library's code reads the probe's command line), made here or not at
  // all: never a FIFO, a link or a file someone put in its place.
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
    std::string name;
    if (!DrawToken(name))
      break;
    temporary = Path + ".tmp-" + name;
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Only a name already taken is worth another draw; any other error would come back for each
    // name.
    if (fd < 0 && errno != EEXIST)
      break;
  }
  if (fd < 0) {
    Error = std::strerror(errno);
    return false;
  }
  // A write that returns 0 sets no errno, so EIO stands in: a zero here would pass for success.
  const int writeError = WriteAll(fd, Content) ? 0 : errno ? errno : EIO;
  // The order matters: the content is flushed to disk before rename puts it in the place of Path,
  // so a reader sees either the old file or the whole new one. The temporary file lies in the same
  // folder because rename cannot cross file systems.
  if (writeError || fsync(fd) != 0 || close(fd) != 0 || rename(temporary.c_str(), Path.c_str()) != 0) {
    Error = std::strerror(writeError ? writeError : errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Empty for a bare file name; WatchFolders reads an empty folder as the current one.
std::string FolderOf(const std::string &Path) { return std::filesystem::path(Path).parent_path().string(); }

std::string ClockTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// One descriptor carries the watches of all folders. It is all or nothing: if one folder cannot be
// watched, closing the descriptor drops those already added.
std::unique_ptr<FolderWatch> WatchFolders(const std::vector<std::string> &Folders, std::string &Error) {
  const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) {
    Error = std::string("inotify: ") + std::strerror(errno);
    return nullptr;
  }
  // IN_MOVED_TO catches a library renamed into place, which is never written under its final name.
  // IN_ONLYDIR makes adding the watch fail for a path that is no directory.
  constexpr std::uint32_t changes = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                    IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  for (const std::string &folder : Folders) {
    if (inotify_add_watch(fd, folder.empty() ? "." : folder.c_str(), changes) < 0) {
      Error = folder + ": " + std::strerror(errno);
      close(fd);
      return nullptr;
    }
  }
  return std::make_unique<InotifyWatch>(fd);
}

// Runs the dynamic loader as a program of its own and returns what it prints on stdout. The result
// is empty when the program names no interpreter, or when the loader cannot be started or fails.
std::string LoaderDiagnostics() {
  // The interpreter this program names: the loader the worker has too.
  std::string loader;
  dl_iterate_phdr(
      [](dl_phdr_info *Info, std::size_t, void *Data) {
        for (ElfW(Half) i = 0; i < Info->dlpi_phnum; ++i)
          if (Info->dlpi_phdr[i].p_type == PT_INTERP) {
            *static_cast<std::string *>(Data) =
                reinterpret_cast<const char *>(Info->dlpi_addr + Info->dlpi_phdr[i].p_vaddr);
            break;
          }
        return 1; // the program comes first
      },
      &loader);
  if (loader.empty())
    return {};
  int pipes[2];
  if (pipe2(pipes, O_CLOEXEC) != 0)
    return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy at descriptor 1 survives the exec, while both original ends are closed by O_CLOEXEC.
  posix_spawn_file_actions_adddup2(&actions, pipes[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string option = "--list-diagnostics";
  char *arguments[] = {loader.data(), option.data(), nullptr};
  // Only the tunables bear on what it says (which glibc-hwcaps levels the
  // worker's loader takes), and the worker has the probe's.
  const char *tunables = std::getenv("GLIBC_TUNABLES");
  std::string tunable = tunables ? std::string("GLIBC_TUNABLES=") + tunables : std::string();
  char *environment[] = {tunables ? tunable.data() : nullptr, nullptr};
  pid_t child = 0;
  const int started = posix_spawn(&child, loader.c_str(), &actions, nullptr, arguments, environment);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end has to go before reading starts; while it is open, read would never
  // report the end of the output.
  close(pipes[1]);
  std::string text;
  if (started == 0) {
    char chunk[4096];
    for (ssize_t got; (got = read(pipes[0], chunk, sizeof chunk)) != 0 && text.size() < (1u << 20);) {
      if (got < 0 && errno == EINTR)
        continue;
      if (got < 0)
        break;
      text.append(chunk, static_cast<std::size_t>(got));
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // Output of a loader that was killed or exited with an error, for example because it does not
    // know the option, is dropped and not returned in part.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      text.clear();
  }
  close(pipes[0]);
  return text;
}

std::string LoaderSearchVariable() {
  const char *variable = std::getenv("LD_LIBRARY_PATH");
  return variable ? variable : "";
}

std::string FindOnPath(const std::string &Name) {
  const char *path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  // The bound includes folders.size(), so an empty PATH or one ending in ':' still yields its
  // last, empty entry. An empty entry means the current directory: "/a::/b" is searched as "/a",
  // ".", "/b".
  for (std::size_t start = 0; start <= folders.size();) {
    const std::size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder = folders.substr(start, end - start);
    const std::string candidate = JoinPath(folder.empty() ? "." : folder, Name);
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = end + 1;
  }
  return {};
}

std::string MakePrivateFolder(const std::string &Prefix) {
  const char *temporary = std::getenv("TMPDIR");
  // A relative or empty TMPDIR is ignored in favour of /tmp.
  const std::string pattern =
      std::string(temporary != nullptr && *temporary == '/' ? temporary : "/tmp") + "/" + Prefix + "XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable buffer with its own
  // terminating null.
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back(0);
  // mkdtemp makes it with mode 0700.
  return mkdtemp(folder.data()) != nullptr ? std::string(folder.data()) : std::string();
}

} // namespace probe
