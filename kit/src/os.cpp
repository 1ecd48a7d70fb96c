// kit/os.h over the backends' own helpers.
#include <kit/os.h>

#if defined(_WIN32)
#include "win32_executable.h"
#include "win32_utf16.h"
#else
#include "posix_executable.h"
#endif

namespace kit {

#if defined(_WIN32)
std::string ExecutablePath() { return detail::Narrow(detail::ExecutablePath()); }
std::wstring Widen(std::string_view Utf8) { return detail::Widen(Utf8); }
std::string Narrow(std::wstring_view Utf16) { return detail::Narrow(Utf16); }
#else
// The detail:: prefix is needed: a plain ExecutablePath() would find the function being defined
// here, which would then call itself without end.
std::string ExecutablePath() { return detail::ExecutablePath(); }
#endif

} // namespace kit
