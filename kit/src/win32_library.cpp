// The Windows library loader.
#include <windows.h>

#include <string>

#include <kit/library.h>

namespace kit {

std::uint64_t OpenLibrary(const char *Path) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, Path, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, Path, -1, wide.data(), length);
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
