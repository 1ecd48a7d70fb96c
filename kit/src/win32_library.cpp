// The Windows library loader. The library's path is resolved here, not by
// the loader: LoadLibrary would try a relative path against every folder of
// its search path and load whatever file of that name it met first.
#include <windows.h>

#include <cstdint>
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

// How many bytes from Address on are readable memory of the image mapped
// at Base (at most Limit): committed pages whose protection allows reading,
// as mapped now (a section without read access, a page a library's own
// code has protected since).
std::size_t ReadableBytes(const unsigned char *Base, const unsigned char *Address, std::size_t Limit) {
  std::size_t readable = 0;
  while (readable < Limit) {
    MEMORY_BASIC_INFORMATION region{};
    if (VirtualQuery(Address + readable, &region, sizeof region) == 0 || region.AllocationBase != Base ||
        region.State != MEM_COMMIT || (region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0 ||
        (region.Protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                           PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) == 0)
      break;
    const auto *end = static_cast<const unsigned char *>(region.BaseAddress) + region.RegionSize;
    readable = static_cast<std::size_t>(end - Address);
  }
  return readable < Limit ? readable : Limit;
}

// True when GetProcAddress can look Name up in the loaded Module without
// faulting: its export tables lie in readable memory of the mapped image,
// and each export name either ends there or differs from Name there, as
// GetProcAddress compares them byte by byte (the loader itself does not
// look at them). The mapped image runs to the end of its last page, past
// SizeOfImage, with zeros after a section's bytes from the file, and so
// does a name. A library without exports passes.
bool ExportsReadable(HMODULE Module, const char *Name) {
  const auto *base = reinterpret_cast<const unsigned char *>(Module);
  // The address of Rva, null where it would wrap (a 32-bit process).
  const auto at = [base](std::uint64_t Rva) -> const unsigned char * {
    const auto start = reinterpret_cast<std::uintptr_t>(base);
    return Rva <= UINTPTR_MAX - start
               ? reinterpret_cast<const unsigned char *>(start + static_cast<std::uintptr_t>(Rva))
               : nullptr;
  };
  const auto readable = [base, at](std::uint64_t Rva, std::uint64_t Bytes) {
    return at(Rva) != nullptr && Bytes == static_cast<std::size_t>(Bytes) &&
           ReadableBytes(base, at(Rva), static_cast<std::size_t>(Bytes)) == Bytes;
  };
  const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  if (!readable(0, sizeof *dos) || dos->e_lfanew < 0 ||
      !readable(static_cast<std::uint64_t>(dos->e_lfanew), sizeof(IMAGE_NT_HEADERS)))
    return false;
  const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  const IMAGE_OPTIONAL_HEADER &optional = nt->OptionalHeader;
  if (optional.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT)
    return true;
  const IMAGE_DATA_DIRECTORY &entry = optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (entry.VirtualAddress == 0)
    return true;
  if (!readable(entry.VirtualAddress, entry.Size) || !readable(entry.VirtualAddress, sizeof(IMAGE_EXPORT_DIRECTORY)))
    return false;
  const auto &exports = *reinterpret_cast<const IMAGE_EXPORT_DIRECTORY *>(base + entry.VirtualAddress);
  if (!readable(exports.AddressOfFunctions, std::uint64_t{exports.NumberOfFunctions} * sizeof(DWORD)) ||
      !readable(exports.AddressOfNames, std::uint64_t{exports.NumberOfNames} * sizeof(DWORD)) ||
      !readable(exports.AddressOfNameOrdinals, std::uint64_t{exports.NumberOfNames} * sizeof(WORD)))
    return false;
  const auto *names = reinterpret_cast<const DWORD *>(base + exports.AddressOfNames);
  const std::size_t wanted = std::strlen(Name) + 1;
  for (DWORD i = 0; i < exports.NumberOfNames; ++i) {
    const unsigned char *name = at(names[i]);
    const std::size_t bytes = name != nullptr ? ReadableBytes(base, name, wanted) : 0;
    // Where the comparison with Name stops: at the first difference, or
    // at the name's end.
    bool stops = false;
    for (std::size_t k = 0; k < bytes && !stops; ++k)
      stops = name[k] != static_cast<unsigned char>(Name[k]) || name[k] == '\0';
    if (!stops)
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
  if (!ExportsReadable(module, Name))
    return nullptr;
  return reinterpret_cast<void *>(GetProcAddress(module, Name));
}

} // namespace kit
