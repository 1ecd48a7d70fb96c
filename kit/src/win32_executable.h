// Where the running program is, for the Win32 backend (its name) and the
// Windows library loader (its folder).
#pragma once

#include <string>

namespace kit::detail {

// The running executable's full path, or empty when it cannot be read.
std::wstring ExecutablePath();

} // namespace kit::detail
