// Where a system's loader looks for a library that another one needs, in
// its order, and by which rule it found it: the part of the search that
// needs no system call (the caller supplies the environment and reads the
// files).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"

namespace image {

enum class SearchRule {
  Path,          // the name holds a path of its own
  RPath,         // ELF: DT_RPATH of the needing file or those that loaded it
  LdLibraryPath, // ELF: the LD_LIBRARY_PATH variable
  RunPath,       // ELF: DT_RUNPATH of the needing file
  LdCache,       // ELF: /etc/ld.so.cache
  SystemFolder,  // the system's own library folders
  LibraryFolder, // PE: the folder of the library being loaded
  WindowsFolder, // PE: the Windows folder
  CurrentFolder, // PE: the current directory
  PathVariable,  // PE: the PATH variable
};

// "RPATH", "LD_LIBRARY_PATH", "system folder", ...
const char *Name(SearchRule Rule);

struct SearchPlace {
  std::string Folder;
  SearchRule Rule = SearchRule::SystemFolder;
};

// A file that needs a library: its folder (for $ORIGIN) and what it says.
struct Needing {
  std::string Folder;
  const Image *File = nullptr;
};

// The folders the dynamic linker searches, before its cache, for a library
// the last of Chain needs (Chain runs from the first file loaded down):
// RPATH of the chain from the last up (unless the last has a RUNPATH),
// LD_LIBRARY_PATH, then RUNPATH of the last. Entries with a token other
// than $ORIGIN are left out.
std::vector<SearchPlace> ElfSearchFolders(const std::vector<Needing> &Chain, std::string_view LdLibraryPath);
// The system's folders for a program of the architecture Arch, after the cache.
std::vector<std::string> ElfSystemFolders(std::string_view Arch);

} // namespace image
