// Operating-system helpers that need no window system (kit_os): where the
// running program is, and on Windows the conversion between the toolkit's
// UTF-8 and the UTF-16 of the Windows API.
#pragma once

#include <string>
#if defined(_WIN32)
#include <string_view>
#endif

namespace kit {

// The running executable's full path (UTF-8), links resolved, or empty when
// it cannot be known. On Windows as long as the system allows, not cut at
// MAX_PATH; on Linux from /proc, or without it from the path the program
// was started by, taken against the folder it was started from.
std::string ExecutablePath();

#if defined(_WIN32)
std::wstring Widen(std::string_view Utf8);
std::string Narrow(std::wstring_view Utf16);
#endif

} // namespace kit
