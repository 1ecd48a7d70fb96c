// The probe's files on POSIX systems: what is at a path, and a file's
// bytes read or mapped for the format readers.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>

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

MappedFile::~MappedFile() {
  if (mapping_ != nullptr)
    munmap(mapping_, size_);
}

ReadStatus MapFile(const std::string &Path, MappedFile &File) {
  const int fd = open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return errno == EACCES || errno == EPERM ? ReadStatus::Denied : ReadStatus::Failed;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return ReadStatus::Failed;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // A mapped page past a new end faults (SIGBUS) when another program cuts
  // the file short while it is read, as `cp` over a library does. Files of
  // a usual size are read whole instead, so only a rare large one is
  // mapped.
  if (size <= ReadWholeLimit) {
    close(fd);
    // One byte more tells a file that grew meanwhile.
    const ReadStatus read = ReadFileStart(Path, ReadWholeLimit + 1, File.bytes_);
    File.data_ = File.bytes_.data();
    File.size_ = File.bytes_.size();
    File.whole_ = File.bytes_.size() <= ReadWholeLimit;
    return read;
  }
  void *mapping =
      size > SIZE_MAX ? MAP_FAILED : mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (mapping == MAP_FAILED) {
    const ReadStatus read = ReadFileStart(Path, ReadLimit, File.bytes_);
    File.data_ = File.bytes_.data();
    File.size_ = File.bytes_.size();
    File.whole_ = File.bytes_.size() == size;
    return read;
  }
  File.mapping_ = mapping;
  File.data_ = static_cast<const std::uint8_t *>(mapping);
  File.size_ = static_cast<std::size_t>(size);
  return ReadStatus::Ok;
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
