// The operating system's dynamic library loader.
#pragma once

#include <cstdint>
#include <string>

// The platform's standard calling convention for library entry points.
#if defined(_WIN32)
#define KIT_STDCALL __stdcall
#else
#define KIT_STDCALL
#endif

namespace kit {

// Where a program finds the library it names by Path (UTF-8):
//   - an absolute path names itself;
//   - a relative one is looked for beside the executable's folder
//     (ExecutableDirectory + Path), and from the current directory only when
//     nothing at all of that name is there: a library beside the executable
//     that fails to load is the one that failed, not a reason to take
//     another;
//   - nowhere else: not along the loader's search path (on Windows the
//     program's folder, the system folders and PATH), where anyone may have
//     left a file of that name;
//   - what is found must be a file once links are followed: a folder is not
//     a library, nor on POSIX a named pipe or a device.
// Returns the file to hand to LoadLibraryFile (on Windows a full path), or an
// empty string when there is nothing to load. Each platform's loader defines
// these three.
std::string ResolveLibraryPath(const std::string &Path);
// The same from the folder ExecutableDirectory (ending in a separator; empty
// when the executable's own path cannot be known) in place of the
// executable's.
std::string ResolveLibraryPath(const std::string &Path, const std::string &ExecutableDirectory);

// Loads the file at File, as ResolveLibraryPath gives it, with no search of
// its own; the library's own dependencies are found by the loader's usual
// search (on Windows beginning in the library's folder). Returns its handle,
// or 0 on failure (an empty File included). Shows no system error message.
// The library is never unloaded.
std::uint64_t LoadLibraryFile(const std::string &File);

// ResolveLibraryPath, then LoadLibraryFile: how a program loads its library.
std::uint64_t OpenLibrary(const char *Path);

// The address of the export Name (exact case) of Library itself, or null:
// exports of the libraries it depends on do not count. A 0 handle yields
// null, and so does a library whose export tables point outside its image
// (on Windows, where the system's lookup would fault on them).
void *FindSymbol(std::uint64_t Library, const char *Name);

} // namespace kit
