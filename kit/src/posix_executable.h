// Where the running program is, for the GTK backend (its name) and the POSIX
// library loader (its folder).
#pragma once

#include <string>

namespace kit::detail {

// The running executable's absolute path, or empty when it cannot be read.
std::string ExecutablePath();

} // namespace kit::detail
