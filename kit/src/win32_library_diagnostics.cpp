// The Windows loader's error code and the system's text for it.
#include <windows.h>

#include <string>

#include <kit/library_diagnostics.h>

#include <kit/os.h>

namespace kit {

LibraryError LastLibraryError() {
  // Read first, since the calls below can overwrite the thread's error code; for the same reason,
  // call this right after the failure.
  const DWORD code = GetLastError();
  wchar_t *buffer = nullptr;
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
  std::string text;
  if (length > 0) {
    text = Narrow(std::wstring_view(buffer, length));
    // System texts end in a full stop and a line end: "Access is denied.\r\n" becomes "Access is
    // denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
      text.pop_back();
  }
  // Still null when no text was found, which LocalFree accepts.
  LocalFree(buffer);
  return {static_cast<std::uint32_t>(code), text};
}

} // namespace kit
