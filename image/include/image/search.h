// Where a system's loader looks for a library that another one needs, in
// its order, and by which rule it found it: the part of the search that
// needs no system call (the caller supplies the environment and reads the
// files).
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "image/image.h"

namespace image {

enum class SearchRule {
  Path,           // the name holds a path of its own
  RPath,          // ELF: DT_RPATH of the needing file or those that loaded it
  LdLibraryPath,  // ELF: the LD_LIBRARY_PATH variable
  RunPath,        // ELF: DT_RUNPATH of the needing file
  LdCache,        // ELF: /etc/ld.so.cache
  SystemFolder,   // the system's own library folders
  LibraryFolder,  // PE: the folder of the library being loaded
  WindowsFolder,  // PE: the Windows folder
  CurrentFolder,  // PE: the current directory
  PathVariable,   // PE: the PATH variable
  SystemFolder16, // PE: the 16-bit system folder (C:\Windows\System)
};

// "RPATH", "LD_LIBRARY_PATH", "system folder", ...
const char *Name(SearchRule Rule);

struct SearchPlace {
  std::string Folder;
  SearchRule Rule = SearchRule::SystemFolder;
  // RPATH, RUNPATH: the file name of the library that lists it, and the
  // entry as written there, before $ORIGIN was expanded.
  std::string ListedBy{}, Entry{};
};

// The rule in words: "RUNPATH of libmid.so", with the entry as written where
// it holds a token ("RUNPATH of libmid.so, $ORIGIN/../lib").
std::string Describe(const SearchPlace &Place);

// A file that needs a library: its folder (for $ORIGIN), its file name,
// and what it says.
struct Needing {
  std::string Folder;
  const Image *File = nullptr;
  std::string Name{};
};

// The folders the dynamic linker searches, before its cache, for a library
// the last of Chain needs (Chain runs from the first file loaded down):
// RPATH of the chain from the last up (unless the last has a RUNPATH; a
// file with a RUNPATH has no RPATH to the linker),
// LD_LIBRARY_PATH, then RUNPATH of the last. Entries with a token other
// than $ORIGIN are left out.
std::vector<SearchPlace> ElfSearchFolders(const std::vector<Needing> &Chain, std::string_view LdLibraryPath);
// The system's folders for a program of the architecture Arch, after the cache.
std::vector<std::string> ElfSystemFolders(std::string_view Arch);
// The system's folders as the loader itself lists them in the output of
// "ld.so --list-diagnostics" (its path.system_dirs, in order, without the
// closing slash); empty when the text lists none.
std::vector<std::string> LoaderSystemFolders(std::string_view Diagnostics);
// The subfolders the loader tries in each folder of its search, before the
// folder itself (glibc 2.33 on): "glibc-hwcaps/NAME" for each level it
// lists as active for this processor (dl_hwcaps_subdirs, filtered by the
// bits of dl_hwcaps_subdirs_active, the first name the lowest bit), best
// first; empty when the text names none.
std::vector<std::string> LoaderHwcapsSubfolders(std::string_view Diagnostics);

// The files the dynamic linker tries for a library Name (a bare name, with
// no slash) that the last of Chain needs, in its order: in the folders of
// ElfSearchFolders, then the paths its cache lists (Cache is asked for the
// cache's bytes only when the search gets that far), then in the system's
// folders for this program's architecture. In every folder but the cache's
// paths, each of Subfolders is tried first, in order (its place's Folder is
// the subfolder). Try is given each path and the place that led to it; the
// search ends when it returns true.
void ElfSearch(std::string_view Name, const std::vector<Needing> &Chain, std::string_view LdLibraryPath,
               const std::function<ByteView()> &Cache,
               const std::function<bool(const std::string &Path, const SearchPlace &Place)> &Try,
               const std::vector<std::string> *SystemFolders = nullptr,
               const std::vector<std::string> *Subfolders = nullptr);

// What the dynamic linker maps for a name a file of the walk needs.
struct ElfFound {
  std::string Path;            // empty: nothing (the name is missing, or the load fails on it)
  const Image *File = nullptr; // what Path holds, to follow; null: not followed
};

// Walks a library's dependencies in the order the dynamic linker maps them
// (glibc's): breadth first, each file's DT_NEEDED in turn, a name already
// known not searched again (a name needed before, the path or DT_SONAME of
// a file the walk has mapped, or one of Known: what the process holds
// already), a file mapped once. Find is given each name to search for,
// with the chain of files that led to it (from Library, at Path, down to
// the one that needs it: their paths, and as ElfSearch takes them), and
// tells what the linker maps; the walk ends when it returns null. There is
// no bound on the depth: Find bounds the work it does.
void WalkElfLoadOrder(
    const std::string &Path, const Image &Library, std::set<std::string> Known,
    const std::function<std::optional<ElfFound>(const std::string &Name, const std::vector<std::string> &Paths,
                                                const std::vector<Needing> &Chain)> &Find);

} // namespace image
