// kit_os on POSIX systems: where the running program is.
#include <sys/auxv.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include <kit/os.h>

namespace kit {

namespace {

std::string FindExecutable() {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length > 0 && static_cast<std::size_t>(length) < path.size()) {
    path.resize(static_cast<std::size_t>(length));
    return path;
  }
  // Without /proc (or past what it gives back): the path the program was
  // started by, as the kernel keeps it for the program, taken against the
  // folder it was started from, which is the current one as long as nothing
  // has changed it: hence read once, before main.
  const auto *started = reinterpret_cast<const char *>(getauxval(AT_EXECFN));
  if (started == nullptr || *started == '\0')
    return {};
  char *full = realpath(started, nullptr);
  if (full == nullptr)
    return {};
  path = full;
  std::free(full);
  return path;
}

const std::string &KeptExecutable() {
  static const std::string path = FindExecutable();
  return path;
}

[[gnu::constructor]] void ReadExecutableEarly() { KeptExecutable(); }

} // namespace

std::string ExecutablePath() { return KeptExecutable(); }

} // namespace kit
