// The operating system's dynamic library loader.
#pragma once

#include <cstdint>

// The platform's standard calling convention for library entry points.
#if defined(_WIN32)
#define KIT_STDCALL __stdcall
#else
#define KIT_STDCALL
#endif

namespace kit {

// Loads the library at Path (UTF-8, handed to the loader as written; the
// loader's search rules apply). Returns its handle, or 0 on failure. Shows
// no system error message. The library is never unloaded.
std::uint64_t OpenLibrary(const char *Path);

// The address of the export Name (exact case) in Library, or null. A 0
// handle yields null.
void *FindSymbol(std::uint64_t Library, const char *Name);

} // namespace kit
