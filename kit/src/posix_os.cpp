// kit_os on POSIX systems: where the running program is.
#include <unistd.h>

#include <kit/os.h>

namespace kit {

std::string ExecutablePath() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
    return {};
  path.resize(static_cast<std::size_t>(length));
  return path;
}

} // namespace kit
