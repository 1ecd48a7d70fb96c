// Why the operating system's loader refused a library: for tools that
// explain a failed OpenLibrary rather than only report it.
#pragma once

#include <cstdint>
#include <string>

namespace kit {

struct LibraryError {
  std::uint32_t Code = 0; // Windows: the system error code; POSIX: 0
  std::string Text;       // the loader's own message, UTF-8
};

// What the loader said about the last library it failed to load on this
// thread. Call it right after OpenLibrary returns 0.
LibraryError LastLibraryError();

} // namespace kit
