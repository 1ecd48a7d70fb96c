// The POSIX library loader. Symbols bind at load time, so a library with
// unresolved symbols fails here rather than at the call.
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <kit/library.h>
#include <kit/os.h>

#include "posix_library.h"

namespace kit {

namespace {
std::string ExecutableDirectory() {
  const std::string path = kit::ExecutablePath();
  return path.substr(0, path.rfind('/') + 1);
}

// Not even a dangling link of that name: a missing folder on the way counts
// as nothing too. Any other failure leaves open that something is there.
bool NothingAt(const std::string &Path) {
  struct stat status {};
  return lstat(Path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// Opening anything else could block (a named pipe waits for a writer) or
// read without end (a device).
bool IsRegularFile(const std::string &Path) {
  struct stat status {};
  return stat(Path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}
// True when File is a library of this program's class whose loadable
// segments reach past its end (a copy cut short). The loader maps such
// segments as the headers say, and the program would die of SIGBUS on the
// first page past the end instead of the load failing. Anything else is
// left for dlopen to judge.
bool CutShort(const std::string &File) {
  const int fd = open(File.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  bool cut = false;
  struct stat status {};
  ElfW(Ehdr) header{};
  constexpr unsigned char NativeClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
  if (fstat(fd, &status) == 0 && pread(fd, &header, sizeof(header), 0) == static_cast<ssize_t>(sizeof(header)) &&
      std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == NativeClass &&
      header.e_phentsize == sizeof(ElfW(Phdr))) {
    std::vector<ElfW(Phdr)> segments(header.e_phnum);
    const auto bytes = static_cast<ssize_t>(segments.size() * sizeof(ElfW(Phdr)));
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (pread(fd, segments.data(), static_cast<std::size_t>(bytes), static_cast<off_t>(header.e_phoff)) == bytes) {
      for (const ElfW(Phdr) & segment : segments)
        cut = cut ||
              (segment.p_type == PT_LOAD && (segment.p_offset > size || segment.p_filesz > size - segment.p_offset));
    }
  }
  close(fd);
  return cut;
}
} // namespace

std::string ResolveLibraryPath(const std::string &Path) { return ResolveLibraryPath(Path, ExecutableDirectory()); }

std::string ResolveLibraryPath(const std::string &Path, const std::string &ExecutableDirectory) {
  std::string file = Path;
  if (!Path.empty() && Path.front() != '/') {
    const std::string beside = ExecutableDirectory.empty() ? std::string() : ExecutableDirectory + Path;
    if (!beside.empty() && !NothingAt(beside))
      file = beside;
    else if (Path.find('/') == std::string::npos)
      file = "./" + Path; // dlopen would search the library path for a bare name
  }
  return IsRegularFile(file) ? file : std::string();
}

std::string &detail::LoaderRefusal() {
  thread_local std::string refusal;
  return refusal;
}

std::uint64_t LoadLibraryFile(const std::string &File) {
  detail::LoaderRefusal().clear();
  if (File.empty()) {
    detail::LoaderRefusal() = "no library file at that path";
    return 0;
  }
  if (CutShort(File)) {
    detail::LoaderRefusal() = File + ": the file is cut short: parts of it that the loader maps lie past its end";
    return 0;
  }
  return reinterpret_cast<std::uintptr_t>(dlopen(File.c_str(), RTLD_NOW | RTLD_LOCAL));
}

std::uint64_t OpenLibrary(const char *Path) { return LoadLibraryFile(ResolveLibraryPath(Path)); }

void *FindSymbol(std::uint64_t Library, const char *Name) {
  if (Library == 0)
    return nullptr;
  void *handle = reinterpret_cast<void *>(static_cast<std::uintptr_t>(Library));
  void *symbol = dlsym(handle, Name);
  if (symbol == nullptr)
    return nullptr;
  // dlsym goes on into the library's dependencies; only an address inside
  // the library's own object is its export.
  link_map *own = nullptr;
  link_map *holder = nullptr;
  Dl_info info{};
  if (dlinfo(handle, RTLD_DI_LINKMAP, &own) != 0 ||
      dladdr1(symbol, &info, reinterpret_cast<void **>(&holder), RTLD_DL_LINKMAP) == 0 || holder != own)
    return nullptr;
  return symbol;
}

} // namespace kit
