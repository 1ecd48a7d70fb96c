// The probe's files on POSIX systems: what is at a path, and a file's
// bytes read in ranges for the format readers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <thread>

#include <kit/os.h>

#include "os/posix_os.h"
#include "platform.h"

namespace probe {

FileKind KindOf(const std::string &Path) {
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
      return lstat(Path.c_str(), &info) == 0 && S_ISLNK(info.st_mode) ? FileKind::DanglingLink : FileKind::Missing;
    default:
      return FileKind::Missing;
    }
  }
  if (S_ISREG(info.st_mode))
    return FileKind::Regular;
  return S_ISDIR(info.st_mode) ? FileKind::Directory : FileKind::Other;
}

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

OpenedFile::~OpenedFile() {
  if (handle_ >= 0)
    close(static_cast<int>(handle_));
}

ReadStatus OpenFile(const std::string &Path, OpenedFile &File) {
  // Non-blocking: should the file turn into a FIFO meanwhile, no wait for a writer.
  const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return errno == EACCES || errno == EPERM ? ReadStatus::Denied : ReadStatus::Failed;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return ReadStatus::Failed;
  }
  File.handle_ = fd;
  File.size_ = static_cast<std::uint64_t>(info.st_size);
  return ReadStatus::Ok;
}

bool OpenedFile::ReadAt(std::uint64_t Offset, std::uint8_t *Into, std::size_t Length) {
  for (std::size_t done = 0; done < Length;) {
    const ssize_t got = pread(static_cast<int>(handle_), Into + done, Length - done, static_cast<off_t>(Offset + done));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false; // cut short meanwhile, or unreadable
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool SomethingAt(const std::string &Path) {
  struct stat info {};
  return lstat(Path.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

std::string LinkTarget(const std::string &Path) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::read_symlink(Path, error);
  return error ? std::string() : target.string();
}

Format NativeFormat() { return Format::Elf; }

const char *SystemName() { return "Linux"; }

std::string ExecutableDirectory() {
  const std::string self = kit::ExecutablePath();
  return self.empty() ? std::string() : std::filesystem::path(self).parent_path().string();
}

std::string CurrentDirectory() {
  std::error_code error;
  const std::filesystem::path here = std::filesystem::current_path(error);
  return error ? std::string() : here.string();
}

std::string JoinPath(const std::string &Folder, const std::string &Path) {
  return (std::filesystem::path(Folder) / Path).lexically_normal().string();
}

bool IsAbsolutePath(const std::string &Path) { return !Path.empty() && Path.front() == '/'; }

std::string FileName(const std::string &Path) { return std::filesystem::path(Path).filename().string(); }

void WriteOutput(const std::string &Text) { WriteAll(STDOUT_FILENO, Text); }
void WriteError(const std::string &Text) { WriteAll(STDERR_FILENO, Text); }

namespace {

// The relay's end: a thread copying from the pipe to the real stderr until
// told to stop (on a second pipe), then what the pipe holds already.
class PipeRelay : public ErrorRelay {
public:
  PipeRelay(int Real, int ReadEnd, int StopRead, int StopWrite)
      : real_(Real), read_(ReadEnd), stopRead_(StopRead), stopWrite_(StopWrite) {
    thread_ = std::thread([this] { Copy(); });
  }
  PipeRelay(const PipeRelay &) = delete;
  PipeRelay &operator=(const PipeRelay &) = delete;
  ~PipeRelay() override { Finish(); }

  void Finish() override {
    if (finished_)
      return;
    finished_ = true;
    // stderr the real one again: the pipe's write end is then held only by
    // what the workers left running, if anything.
    dup2(real_, STDERR_FILENO);
    const char stop = 1;
    while (write(stopWrite_, &stop, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    for (const int fd : {read_, stopRead_, stopWrite_, real_})
      close(fd);
  }

private:
  void Copy() {
    // A real stderr whose reader has gone fails the write (EPIPE), and ends
    // neither the probe nor the copying: the workers' writes go on being
    // taken, so that none of them blocks.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    bool lost = false;
    char chunk[65536];
    bool stopping = false;
    // Once stopping, no more than the pipe can have held: something still
    // writing is not waited for.
    std::size_t left = 16 * sizeof chunk;
    for (;;) {
      pollfd ready[2] = {{read_, POLLIN, 0}, {stopRead_, POLLIN, 0}};
      const int count = poll(ready, stopping ? 1 : 2, stopping ? 0 : -1);
      if (count < 0 && errno == EINTR)
        continue;
      if (count <= 0)
        return; // stopping, and nothing more in the pipe
      if (!stopping && (ready[1].revents & POLLIN)) {
        stopping = true;
        continue;
      }
      if (!(ready[0].revents & (POLLIN | POLLHUP)))
        continue;
      const ssize_t got = read(read_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0 || (stopping && left < static_cast<std::size_t>(got)))
        return;
      if (stopping)
        left -= static_cast<std::size_t>(got);
      if (!lost)
        lost = !WriteAll(real_, std::string(chunk, static_cast<std::size_t>(got)));
    }
  }

  int real_, read_, stopRead_, stopWrite_;
  std::thread thread_;
  bool finished_ = false;
};

} // namespace

std::unique_ptr<ErrorRelay> RelayErrors(const std::string &Before) {
  const int real = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (real < 0) {
    WriteError(Before);
    return nullptr;
  }
  WriteAll(real, Before);
  int ends[2], stop[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    close(real);
    return nullptr;
  }
  if (pipe2(stop, O_CLOEXEC) != 0) {
    close(ends[0]);
    close(ends[1]);
    close(real);
    return nullptr;
  }
  // Descriptor 2 made by dup2 is inherited; the pipe's own ends are not.
  dup2(ends[1], STDERR_FILENO);
  close(ends[1]);
  return std::make_unique<PipeRelay>(real, ends[0], stop[0], stop[1]);
}

bool WriteAll(int Fd, const std::string &Text) {
  std::size_t done = 0;
  while (done < Text.size()) {
    const ssize_t written = write(Fd, Text.data() + done, Text.size() - done);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0)
      return false;
    done += static_cast<std::size_t>(written);
  }
  return true;
}

} // namespace probe
