// Where the running program is, for the GTK backend (its name) and the POSIX
// library loader (its folder).
#pragma once

#include <string>

namespace kit::detail {

// The running executable's absolute path, or empty when it cannot be read.
std::string ExecutablePath();

// The running executable's file name, directories stripped: from its path,
// or when that cannot be read (no /proc, or a path longer than it gives
// back), the name the program was started by.
std::string ExecutableFileName();

} // namespace kit::detail
