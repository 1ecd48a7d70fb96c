/*
 * Reads the program's path from the link the kernel keeps in /proc, and takes the file name from
 * it.
 */
#include "posix_executable.h"

#include <errno.h>
#include <unistd.h>

namespace kit::detail {

std::string ExecutablePath() {
  std::string path(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts a long path without reporting an error, so a completely filled buffer counts as
  // failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
    return {};
  path.resize(static_cast<std::size_t>(length));
  return path;
}

std::string ExecutableFileName() {
  const std::string path = ExecutablePath();
  // argv[0] as the C library keeps it, directories stripped.
  return path.empty() ? program_invocation_short_name : path.substr(path.rfind('/') + 1);
}

} // namespace kit::detail
