// The Windows library loader.
#include <windows.h>

#include <kit/library.h>

#include "win32_utf16.h"

namespace kit {

std::uint64_t OpenLibrary(const char *Path) {
  const std::wstring wide = detail::Widen(Path);
  // Keep the loader's own error boxes (a missing dependency, a bad image)
  // away: the program reports a failed load in its own words.
  const UINT previous = GetErrorMode();
  SetErrorMode(previous | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  const HMODULE library = LoadLibraryW(wide.c_str());
  SetErrorMode(previous);
  return reinterpret_cast<std::uintptr_t>(library);
}

void *FindSymbol(std::uint64_t Library, const char *Name) {
  if (Library == 0)
    return nullptr;
  return reinterpret_cast<void *>(
      GetProcAddress(reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(Library)), Name));
}

} // namespace kit
