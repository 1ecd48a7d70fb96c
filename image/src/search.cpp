/*
 * Emulates how the glibc loader turns a needed library name into a file, and in which order it
 * maps the files that follow. ElfSearchFolders lists the folders that the chain of needing files
 * and LD_LIBRARY_PATH give, and ElfSearch offers candidates from them, then from the cache, then
 * from the system folders, until a callback accepts one. The two Loader functions read system
 * folders and hwcaps subfolders out of the loader's diagnostics text, in the form ElfSearch takes
 * them. WalkElfLoadOrder applies a caller's lookup breadth first and hands it the chain that
 * ElfSearchFolders expects.
 */
#include "image/search.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>

#include "image/ld_cache.h"
#include "image/text.h"

namespace image {

namespace {

// A search folder with $ORIGIN taken as Origin; empty for one with another
// token, which this emulation does not expand.
std::string ExpandOrigin(std::string Entry, const std::string &Origin) {
  // The search resumes after the inserted text, so an Origin that itself holds the token cannot
  // loop forever. With Origin "/opt/app", "$ORIGIN/../lib" becomes "/opt/app/../lib".
  for (const std::string token : {"${ORIGIN}", "$ORIGIN"})
    for (std::size_t at = Entry.find(token); at != std::string::npos; at = Entry.find(token, at + Origin.size()))
      Entry.replace(at, token.size(), Origin);
  return Entry.find('$') == std::string::npos ? Entry : std::string();
}

} // namespace

const char *Name(SearchRule Rule) {
  switch (Rule) {
  case SearchRule::Path:
    return "its own path";
  case SearchRule::RPath:
    return "RPATH";
  case SearchRule::LdLibraryPath:
    return "LD_LIBRARY_PATH";
  case SearchRule::RunPath:
    return "RUNPATH";
  case SearchRule::LdCache:
    return "ld.so.cache";
  case SearchRule::SystemFolder:
    return "system folder";
  case SearchRule::LibraryFolder:
    return "library folder";
  case SearchRule::WindowsFolder:
    return "Windows folder";
  case SearchRule::CurrentFolder:
    return "current directory";
  case SearchRule::PathVariable:
    return "PATH";
  case SearchRule::SystemFolder16:
    return "16-bit system folder";
  }
  // A value outside the cases gives an empty string rather than null, since Describe builds a
  // std::string from the result.
  return "";
}

std::string Describe(const SearchPlace &Place) {
  std::string text = Name(Place.Rule);
  if (!Place.ListedBy.empty())
    text += " of " + Place.ListedBy;
  // The entry is added only when it holds a token, as in "RUNPATH of libfoo.so, $ORIGIN/lib".
  if (Place.Entry.find('$') != std::string::npos)
    text += ", " + Place.Entry;
  return text;
}

// Chain runs from the first file loaded to the one whose need is being resolved, so its last
// element decides which rules apply. The result is in search order and may hold duplicates.
std::vector<SearchPlace> ElfSearchFolders(const std::vector<Needing> &Chain, std::string_view LdLibraryPath) {
  std::vector<SearchPlace> places;
  if (Chain.empty())
    return places;
  const Needing &last = Chain.back();
  // An empty Folder is dropped here, which is how entries that ExpandOrigin gives up on vanish
  // from the search.
  const auto add = [&](const std::string &Folder, SearchRule Rule, const Needing *By, const std::string &Entry) {
    if (!Folder.empty())
      places.push_back({Folder, Rule, By ? By->Name : std::string(), By ? Entry : std::string()});
  };
  // A RUNPATH in the needing file turns RPATH off for the whole chain. Otherwise RPATHs are
  // inherited, nearest file first, passing over any ancestor that has a RUNPATH of its own. Each
  // entry expands against the folder of the file that lists it, not of the one in need.
  if (!last.File || !last.File->HasRunPath)
    for (auto it = Chain.rbegin(); it != Chain.rend(); ++it)
      if (it->File && !it->File->HasRunPath)
        for (const std::string &entry : it->File->RPath)
          add(ExpandOrigin(entry, it->Folder), SearchRule::RPath, &*it, entry);
  for (const std::string &entry : SplitPathList(LdLibraryPath, ':'))
    add(entry, SearchRule::LdLibraryPath, nullptr, entry);
  // RUNPATH is not inherited: only the needing file's own counts, and it comes after
  // LD_LIBRARY_PATH.
  if (last.File)
    for (const std::string &entry : last.File->RunPath)
      add(ExpandOrigin(entry, last.Folder), SearchRule::RunPath, &last, entry);
  return places;
}

std::vector<std::string> ElfSystemFolders(std::string_view Arch) {
  std::vector<std::string> folders;
  const std::string triple = Arch == "x86-64" ? "x86_64-linux-gnu" : Arch == "aarch64" ? "aarch64-linux-gnu" : "";
  if (!triple.empty())
    folders = {"/lib/" + triple, "/usr/lib/" + triple};
  for (const char *folder : {"/lib64", "/usr/lib64", "/lib", "/usr/lib"})
    folders.emplace_back(folder);
  return folders;
}

void ElfSearch(std::string_view Name, const std::vector<Needing> &Chain, std::string_view LdLibraryPath,
               const std::function<ByteView()> &Cache,
               const std::function<bool(const std::string &Path, const SearchPlace &Place)> &Try,
               const std::vector<std::string> *SystemFolders, const std::vector<std::string> *Subfolders) {
  const std::string name(Name);
  // A folder's subfolders first, then the folder itself.
  const auto tryIn = [&](const SearchPlace &Place) {
    if (Subfolders)
      for (const std::string &subfolder : *Subfolders) {
        SearchPlace place = Place;
        // The changed copy tells Try the subfolder really searched, while Place stays intact for
        // the next round.
        place.Folder += "/" + subfolder;
        if (Try(place.Folder + "/" + name, place))
          return true;
      }
    return Try(Place.Folder + "/" + name, Place);
  };
  for (const SearchPlace &place : ElfSearchFolders(Chain, LdLibraryPath))
    if (tryIn(place))
      return;
  // Cache is called only once the listed folders have all failed, so a search that ends earlier
  // never asks for its bytes.
  for (const std::string &path : LdCacheLookup(Cache(), Name, Subfolders))
    if (Try(path, {path, SearchRule::LdCache}))
      return;
  // A null SystemFolders means the built-in list for this build's architecture; an empty list
  // means no system folders at all.
  for (const std::string &folder : SystemFolders ? *SystemFolders : ElfSystemFolders(BuildArch()))
    if (tryIn({folder, SearchRule::SystemFolder}))
      return;
}

std::vector<std::string> LoaderSystemFolders(std::string_view Diagnostics) {
  // Lines such as: path.system_dirs[0x0]="/lib/x86_64-linux-gnu/"
  std::vector<std::string> folders;
  static constexpr std::string_view key = "path.system_dirs[";
  while (!Diagnostics.empty()) {
    const std::size_t end = Diagnostics.find('\n');
    std::string_view line = Diagnostics.substr(0, end);
    Diagnostics = end == std::string_view::npos ? std::string_view() : Diagnostics.substr(end + 1);
    if (line.substr(0, key.size()) != key)
      continue;
    const std::size_t open = line.find("]=\"");
    // The size check demands a closing quote apart from the opening one. Without it, a line ending
    // in ]=" would make the length below wrap around.
    if (open == std::string_view::npos || line.size() < open + 4 || line.back() != '"')
      continue;
    std::string folder(line.substr(open + 3, line.size() - open - 4));
    // "/lib/" becomes "/lib", but a lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
      folder.pop_back();
    if (!folder.empty() && folder.front() == '/' && folder.find('"') == std::string::npos &&
        folder.find('\\') == std::string::npos)
      folders.push_back(std::move(folder));
  }
  return folders;
}

// Both lines must be present, or the result is empty: the names alone don't tell which ones this
// machine supports.
std::vector<std::string> LoaderHwcapsSubfolders(std::string_view Diagnostics) {
  // Lines such as: dl_hwcaps_subdirs="x86-64-v4:x86-64-v3:x86-64-v2" and
  // dl_hwcaps_subdirs_active=0x6 (x86-64-v4 not supported).
  std::optional<std::string_view> names;
  std::optional<std::uint64_t> active;
  while (!Diagnostics.empty()) {
    const std::size_t end = Diagnostics.find('\n');
    const std::string_view line = Diagnostics.substr(0, end);
    Diagnostics = end == std::string_view::npos ? std::string_view() : Diagnostics.substr(end + 1);
    static constexpr std::string_view namesKey = "dl_hwcaps_subdirs=\"", activeKey = "dl_hwcaps_subdirs_active=0x";
    if (line.substr(0, namesKey.size()) == namesKey && line.size() > namesKey.size() && line.back() == '"') {
      names = line.substr(namesKey.size(), line.size() - namesKey.size() - 1);
    } else if (line.substr(0, activeKey.size()) == activeKey && line.size() > activeKey.size() &&
               line.size() <= activeKey.size() + 16) {
      // At most 16 digits get here, so the shifts cannot push bits out of the 64. One character
      // that is not a lowercase hex digit discards the value.
      std::uint64_t bits = 0;
      bool hex = true;
      for (const char c : line.substr(activeKey.size())) {
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        hex = hex && digit >= 0;
        bits = bits << 4 | static_cast<std::uint64_t>(digit < 0 ? 0 : digit);
      }
      if (hex)
        active = bits;
    }
  }
  std::vector<std::string> subfolders;
  if (!names || !active)
    return subfolders;
  // Each name keeps its bit, an empty one too.
  std::size_t bit = 0;
  // Bit 0 belongs to the first name. With the names above and 0x6 (binary 110), x86-64-v4 is
  // skipped, and v3 and v2 give "glibc-hwcaps/x86-64-v3" and "glibc-hwcaps/x86-64-v2". Stopping at
  // 64 keeps the shift defined.
  for (std::size_t start = 0; start <= names->size() && bit < 64; ++bit) {
    const std::size_t end = std::min(names->find(':', start), names->size());
    const std::string_view name = names->substr(start, end - start);
    start = end + 1;
    if (*active >> bit & 1 && !name.empty() && name.find_first_of("/\"\\") == std::string_view::npos && name != "." &&
        name != "..")
      subfolders.push_back("glibc-hwcaps/" + std::string(name));
  }
  return subfolders;
}

namespace {

// "/libc.so" gives "/", and a path without a slash gives ".".
std::string FolderOf(const std::string &Path) {
  const std::size_t slash = Path.rfind('/');
  return slash == std::string::npos ? "." : Path.substr(0, slash == 0 ? 1 : slash);
}

} // namespace

// Find steers the walk: no value ends it, an empty Path skips that name for good, and a null File
// records the path without following its needs. The images it returns must outlive the walk, which
// keeps only pointers to them.
void WalkElfLoadOrder(
    const std::string &Path, const Image &Library, std::set<std::string> Known,
    const std::function<std::optional<ElfFound>(const std::string &Name, const std::vector<std::string> &Paths,
                                                const std::vector<Needing> &Chain)> &Find) {
  // Each mapped file, with the one whose DT_NEEDED brought it in (the
  // linker's l_loader, whose RPATH its search inherits).
  struct Mapped {
    std::string Path;
    const Image *File;
    std::size_t Loader;
  };
  std::deque<Mapped> mapped{{Path, &Library, 0}};
  std::set<std::string> paths{Path};
  Known.insert(Path);
  if (!Library.Soname.empty())
    Known.insert(Library.Soname);
  // Taking files in the order they were added makes the walk breadth first: if the program needs a
  // and b, and a needs c, then b is looked up before c.
  for (std::size_t next = 0; next < mapped.size(); ++next) {
    std::vector<std::size_t> line;
    // Climbs from the file to the first one, inserting at the front so that the chain starts at
    // the root. A Loader index is always smaller than the index of the file it brought in, so the
    // climb reaches 0.
    for (std::size_t at = next;; at = mapped[at].Loader) {
      line.insert(line.begin(), at);
      if (at == 0)
        break;
    }
    std::vector<std::string> chainPaths;
    std::vector<Needing> chain;
    for (const std::size_t at : line) {
      chainPaths.push_back(mapped[at].Path);
      chain.push_back(
          {FolderOf(mapped[at].Path), mapped[at].File, mapped[at].Path.substr(mapped[at].Path.rfind('/') + 1)});
    }
    // The deque grows as the file's names are mapped; what is needed
    // stays valid as the images are the caller's.
    const Image &file = *mapped[next].File;
    for (const std::string &name : file.Needed) {
      if (!Known.insert(name).second)
        continue;
      const std::optional<ElfFound> found = Find(name, chainPaths, chain);
      if (!found)
        return;
      if (found->Path.empty())
        continue;
      // Later needs may name the file by its path or, below, by its soname; recording both keeps
      // Find from being asked again.
      Known.insert(found->Path);
      if (!paths.insert(found->Path).second)
        continue; // the same file by another name: mapped once
      if (found->File && !found->File->Soname.empty())
        Known.insert(found->File->Soname);
      if (found->File)
        mapped.push_back({found->Path, found->File, next});
    }
  }
}

} // namespace image
