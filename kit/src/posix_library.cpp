// The POSIX library loader. A relative path is looked for beside the
// executable first, then from the current directory, as the Windows loader
// does; symbols bind at load time, so a library with unresolved symbols
// fails here rather than at the call.
#include <dlfcn.h>

#include <cstdint>
#include <string>

#include <kit/library.h>

#include "posix_executable.h"

namespace kit {

namespace {
std::string ExecutableDirectory() {
  const std::string path = detail::ExecutablePath();
  return path.substr(0, path.rfind('/') + 1);
}

void *Load(const std::string &Path) { return dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL); }
} // namespace

std::uint64_t OpenLibrary(const char *Path) {
  const std::string file(Path);
  void *library = nullptr;
  if (!file.empty() && file.front() != '/') {
    if (const std::string directory = ExecutableDirectory(); !directory.empty())
      library = Load(directory + file);
    // dlopen searches the library path for a bare name; "./" keeps a
    // relative path relative to the current directory.
    if (library == nullptr)
      library = Load(file.find('/') == std::string::npos ? "./" + file : file);
  } else {
    library = Load(file);
  }
  return reinterpret_cast<std::uintptr_t>(library);
}

void *FindSymbol(std::uint64_t Library, const char *Name) {
  if (Library == 0)
    return nullptr;
  return dlsym(reinterpret_cast<void *>(static_cast<std::uintptr_t>(Library)), Name);
}

} // namespace kit
