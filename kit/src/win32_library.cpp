// The Windows library loader. The library's path is resolved here, not by
// the loader: LoadLibrary would try a relative path against every folder of
// its search path and load whatever file of that name it met first.
#include <windows.h>

#include <cstring>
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

// True when the export tables of the loaded Module lie inside its mapped
// image, names included: GetProcAddress reads them as they stand and would
// fault on a library whose tables point elsewhere (the loader itself does
// not look at them). A library without exports passes.
bool ExportsInsideImage(HMODULE Module) {
  const auto *base = reinterpret_cast<const unsigned char *>(Module);
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  const IMAGE_OPTIONAL_HEADER &optional = nt->OptionalHeader;
  if (optional.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT)
    return true;
  const IMAGE_DATA_DIRECTORY &entry = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (entry.VirtualAddress == 0)
    return true;
  const std::uint64_t size = optional.SizeOfImage;
  const auto inside = [size](std::uint64_t Rva, std::uint64_t Bytes) { return Rva <= size && Bytes <= size - Rva; };
  if (!inside(entry.VirtualAddress, entry.Size) || !inside(entry.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY)))
    return false;
  const auto &exports = *reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + entry.VirtualAddress);
  if (!inside(exports.AddressOfFunctions, std::uint64_t{exports.NumberOfFunctions} * sizeof(DWORD)) ||
      !inside(exports.AddressOfNames, std::uint64_t{exports.NumberOfNames} * sizeof(DWORD)) ||
      !inside(exports.AddressOfNameOrdinals, std::uint64_t{exports.NumberOfNames} * sizeof(WORD)))
    return false;
  const auto *names = reinterpret_cast<const DWORD *>(base + exports.AddressOfNames);
  for (DWORD i = 0; i < exports.NumberOfNames; ++i) {
    if (names[i] >= size)
      return false;
    const auto *name = base + names[i];
    if (std::memchr(name, '\0', static_cast<std::size_t>(size - names[i])) == nullptr)
      return false;
  }
  return true;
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
  const auto module = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(Library));
  if (!ExportsInsideImage(module))
    return nullptr;
  return reinterpret_cast<void *>(GetProcAddress(module, Name));
}

} // namespace kit
