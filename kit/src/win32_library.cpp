// The Windows library loader. The library's path is resolved here, not by
// the loader: LoadLibrary would try a relative path against every folder of
// its search path and load whatever file of that name it met first.
#include <windows.h>

#include <string>
#include <string_view>

#include <kit/library.h>
#include <kit/os.h>

namespace kit {

namespace {
// Rooted ("\x", "/x", "\\server\share") or with a drive ("C:...").
bool IsAbsolute(std::wstring_view Path) {
  return (!Path.empty() && (Path[0] == L'\\' || Path[0] == L'/')) || (Path.size() >= 2 && Path[1] == L':');
}

// Path made full against the current directory, "." and ".." removed.
std::wstring FullPath(const std::wstring &Path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(Path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0)
      return {};
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);
  }
}

// Nothing at all of that name, a missing folder on the way included; any
// other failure leaves open that something is there.
bool NothingAt(const std::wstring &Path) {
  if (GetFileAttributesW(Path.c_str()) != INVALID_FILE_ATTRIBUTES)
    return false;
  const DWORD error = GetLastError();
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool IsFile(const std::wstring &Path) {
  const DWORD attributes = GetFileAttributesW(Path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}
} // namespace

std::string ResolveLibraryPath(const std::string &Path) {
  const std::string executable = ExecutablePath();
  return ResolveLibraryPath(Path, executable.substr(0, executable.find_last_of("\\/") + 1));
}

std::string ResolveLibraryPath(const std::string &Path, const std::string &ExecutableDirectory) {
  const std::wstring path = Widen(Path);
  if (path.empty())
    return {};
  std::wstring file;
  if (IsAbsolute(path)) {
    file = FullPath(path);
  } else {
    const std::wstring beside =
        ExecutableDirectory.empty() ? std::wstring() : FullPath(Widen(ExecutableDirectory) + path);
    file = !beside.empty() && !NothingAt(beside) ? beside : FullPath(path);
  }
  return !file.empty() && IsFile(file) ? Narrow(file) : std::string();
}

std::uint64_t LoadLibraryFile(const std::string &File) {
  if (File.empty())
    return 0;
  // A relative File would send the loader searching again.
  const std::wstring file = FullPath(Widen(File));
  if (file.empty())
    return 0;
  // Keep the loader's own error boxes (a missing dependency, a bad image)
  // away: the program reports a failed load in its own words.
  const UINT previous = GetErrorMode();
  SetErrorMode(previous | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // The library's dependencies are looked for in its own folder first.
  const HMODULE library = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  SetErrorMode(previous);
  return reinterpret_cast<std::uintptr_t>(library);
}

std::uint64_t OpenLibrary(const char *Path) { return LoadLibraryFile(ResolveLibraryPath(Path)); }

void *FindSymbol(std::uint64_t Library, const char *Name) {
  if (Library == 0)
    return nullptr;
  return reinterpret_cast<void *>(
      GetProcAddress(reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(Library)), Name));
}

} // namespace kit
