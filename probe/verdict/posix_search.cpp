// The dynamic linker's search for a library's dependencies: RPATH,
// LD_LIBRARY_PATH, RUNPATH, its cache, the system's folders, in each folder
// its glibc-hwcaps subfolders for this processor first. It passes over
// a library of another class or machine and searches on, but gives up on a
// file that is no ELF file at all.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <utility>

#include "supervisor/posix_child.h"
#include "verdict/dependencies.h"

namespace probe {

namespace {

std::string Folder(const std::string &Path) {
  const std::size_t slash = Path.rfind('/');
  return slash == std::string::npos ? "." : Path.substr(0, slash == 0 ? 1 : slash);
}

bool HasOrigin(const std::string &Entry) {
  return Entry.find("$ORIGIN") != Entry.npos || Entry.find("${ORIGIN}") != Entry.npos;
}

// The folders another system's /etc/ld.so.conf names, with its includes,
// as its ldconfig would put their libraries in the cache: for a root
// without a cache. The folders are the root's.
void ConfFolders(const std::string &Root, const std::string &File, int Depth, std::vector<std::string> &Folders) {
  std::vector<std::uint8_t> bytes;
  if (Depth > 8 || ReadFileStart(Root + File, 1u << 20, bytes) != ReadStatus::Ok)
    return;
  const std::string text(bytes.begin(), bytes.end());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string line = text.substr(at, end - at);
    at = end + 1;
    line = line.substr(0, line.find('#'));
    const auto trim = [](std::string &Text) {
      const std::size_t first = Text.find_first_not_of(" \t\r"), last = Text.find_last_not_of(" \t\r");
      Text = first == std::string::npos ? std::string() : Text.substr(first, last - first + 1);
    };
    trim(line);
    if (line.empty() || line.rfind("hwcap ", 0) == 0)
      continue;
    if (line.rfind("include", 0) == 0 && line.size() > 7 && (line[7] == ' ' || line[7] == '\t')) {
      std::string pattern = line.substr(8);
      trim(pattern);
      if (!pattern.empty() && pattern.front() != '/')
        pattern = Folder(File) + "/" + pattern;
      // A pattern's last part may hold '*': the files of its folder that match, in order.
      const std::string folder = Folder(pattern), name = FileName(pattern);
      const std::size_t star = name.find('*');
      std::vector<std::string> matches;
      std::error_code error;
      if (star == std::string::npos)
        matches.push_back(pattern);
      else
        for (const auto &entry : std::filesystem::directory_iterator(Root + folder, error)) {
          const std::string found = entry.path().filename().string();
          if (found.size() + 1 >= name.size() && found.compare(0, star, name, 0, star) == 0 &&
              found.compare(found.size() - (name.size() - star - 1), std::string::npos, name, star + 1) == 0)
            matches.push_back(folder + "/" + found);
        }
      std::sort(matches.begin(), matches.end());
      for (const std::string &match : matches)
        ConfFolders(Root, match, Depth + 1, Folders);
      continue;
    }
    while (line.size() > 1 && line.back() == '/')
      line.pop_back();
    if (line.front() == '/' && std::find(Folders.begin(), Folders.end(), line) == Folders.end())
      Folders.push_back(line);
  }
}

class ElfResolver : public DependencyResolver {
public:
  // Another system's files under Root, as its loader would search them:
  // its cache (or, without one, the folders its ld.so.conf names), its
  // system folders for this architecture, and no LD_LIBRARY_PATH of ours.
  explicit ElfResolver(const std::string &Root) {
    Files.Root = Root;
    if (ReadFileStart(Root + "/etc/ld.so.cache", 64u << 20, cache_) != ReadStatus::Ok || cache_.empty())
      ConfFolders(Root, "/etc/ld.so.conf", 0, confFolders_);
    for (const std::string &folder : image::ElfSystemFolders(image::BuildArch()))
      rootFolders_.push_back(Root + folder);
    systemFolders_ = &rootFolders_;
  }

  ElfResolver() {
    ReadFileStart("/etc/ld.so.cache", 64u << 20, cache_);
    // The system's folders as this loader lists them (Debian's: no
    // /lib64); where it lists none, the usual ones. And the glibc-hwcaps
    // subfolders it tries first in every folder, for this processor.
    static const std::pair<std::vector<std::string>, std::vector<std::string>> loader = [] {
      std::string said;
      HoldingOwnProcesses([&said] { said = LoaderDiagnostics(); });
      return std::make_pair(image::LoaderSystemFolders(said), image::LoaderHwcapsSubfolders(said));
    }();
    if (!loader.first.empty())
      systemFolders_ = &loader.first;
    subfolders_ = &loader.second;
  }

  bool Virtual(const std::string &) override { return false; }

  Lookup Find(const std::string &Name, const std::vector<std::string> &Chain) override {
    Lookup found;
    // Whether the search ends at Path: with it, or with a file that is no library.
    const auto stops = [&](const std::string &Path, const image::SearchPlace &Place) {
      found.Searched.push_back({Path, image::Describe(Place), WhatIsAt(Path, Files)});
      if (Files.KindAt(Path) != FileKind::Regular)
        return false;
      const ImageCache::File &file = Files.At(Path);
      if (file.Read && LoadableHere(*file.Read)) {
        found.Path = Path;
        found.Rule = Place.Rule;
        if (Place.Rule == image::SearchRule::LdCache || Place.Rule == image::SearchRule::SystemFolder)
          system_.insert(Path);
        return true;
      }
      if (found.Rejected.empty()) {
        found.Rejected = Path;
        found.RejectedIsLibrary = file.Read.has_value();
      }
      return !file.Read;
    };
    if (Name.find('/') != std::string::npos && !Files.Root.empty()) {
      // There, a path is that system's path; a relative one is from a
      // current folder that cannot be known.
      if (IsAbsolutePath(Name))
        stops(Files.Root + std::filesystem::path(Name).lexically_normal().string(), {{}, image::SearchRule::Path});
      found.Why = IsAbsolutePath(Name) ? "the name is a full path, which the loader opens as it is, without searching"
                                       : "the name holds a slash, so the loader opens it as a path from the "
                                         "current directory there, which is not known";
      return found;
    }
    if (Name.find('/') != std::string::npos) {
      const bool absolute = IsAbsolutePath(Name);
      stops(absolute ? Name : JoinPath(CurrentDirectory(), Name), {{}, image::SearchRule::Path});
      found.Why = absolute ? "the name is a full path, which the loader opens as it is, without searching"
                           : "the name holds a slash, so the loader does not search for it: it opens it as a path "
                             "from the current directory (" +
                                 CurrentDirectory() + ")";
      return found;
    }
    const std::vector<image::Needing> chain = Needings(Chain);
    const std::string variable = Files.Root.empty() ? LoaderSearchVariable() : std::string();
    const auto inRoot = [&](const std::string &Path, const image::SearchPlace &Place) {
      // A folder a file names as it is (not from its own $ORIGIN), and
      // every path of the cache, lie in that system.
      if (Files.Root.empty() || Place.Rule == image::SearchRule::SystemFolder || HasOrigin(Place.Entry) ||
          (Place.Rule != image::SearchRule::LdCache && Place.Rule != image::SearchRule::RPath &&
           Place.Rule != image::SearchRule::RunPath))
        return Path;
      return Files.Root + Path;
    };
    const auto tried = [&](const std::string &Path, const image::SearchPlace &Place) {
      return stops(std::filesystem::path(inRoot(Path, Place)).lexically_normal().string(), Place);
    };
    bool done = false;
    image::ElfSearch(
        Name, chain, variable, [&] { return ByteView(cache_.data(), cache_.size()); },
        [&](const std::string &Path, const image::SearchPlace &Place) {
          // Without a cache there, the folders of its ld.so.conf stand
          // for it, before the system's own.
          if (!done && Place.Rule == image::SearchRule::SystemFolder) {
            done = true;
            for (const std::string &folder : confFolders_)
              if (tried(folder + "/" + Name, {folder, image::SearchRule::LdCache, "ld.so.conf"}))
                return true;
          }
          return tried(Path, Place);
        },
        systemFolders_, subfolders_);
    if (!Files.Root.empty())
      return found;
    if (found.Path.empty() && found.Rejected.empty())
      found.Why = WhyNotFound(Name, Chain, chain, variable);
    return found;
  }

  bool System(const std::string &Path) override { return system_.count(Path) != 0; }

private:
  std::vector<image::Needing> Needings(const std::vector<std::string> &Chain) {
    std::vector<image::Needing> chain;
    for (const std::string &path : Chain)
      chain.push_back({Folder(path), Files.At(path).Read ? &*Files.At(path).Read : nullptr, FileName(path)});
    return chain;
  }

  // Whether the loader would take a library at Path.
  bool LoadableAt(const std::string &Path) {
    if (Files.KindAt(Path) != FileKind::Regular)
      return false;
    const ImageCache::File &file = Files.At(Path);
    return file.Read && LoadableHere(*file.Read);
  }
  // Whether it would take a library Name in Folder, or in one of the
  // subfolders it tries there first.
  bool LoadableIn(const std::string &Folder, const std::string &Name) {
    for (const std::string &subfolder : *subfolders_)
      if (LoadableAt(JoinPath(JoinPath(Folder, subfolder), Name)))
        return true;
    return LoadableAt(JoinPath(Folder, Name));
  }

  // The two ways a search passes by a folder that a library's own paths
  // name: a RUNPATH, which serves only its own library's needs, and an
  // $ORIGIN taken from the folder of the path opened, a link's and not its
  // target's.
  std::string WhyNotFound(const std::string &Name, const std::vector<std::string> &Paths,
                          const std::vector<image::Needing> &Chain, const std::string &LdLibraryPath) {
    if (Chain.empty())
      return {};
    const image::Needing &needer = Chain.back();
    for (std::size_t i = 0; i + 1 < Chain.size(); ++i) {
      if (!Chain[i].File || !Chain[i].File->HasRunPath)
        continue;
      for (const image::SearchPlace &place : image::ElfSearchFolders({Chain[i]}, ""))
        if (place.Rule == image::SearchRule::RunPath && LoadableIn(place.Folder, Name))
          return "it lies in " + place.Folder + ", which the RUNPATH of " + Chain[i].Name +
                 " names, but a RUNPATH serves only the needs of the library that carries it, not those of " +
                 needer.Name + ", which that library loads" +
                 (needer.File && needer.File->HasRunPath ? "" : " (an RPATH would serve them too)");
    }
    std::error_code error;
    for (std::size_t i = 0; i < Chain.size(); ++i) {
      const std::string real = std::filesystem::canonical(Paths[i], error).string();
      if (error || Folder(real) == Folder(std::filesystem::path(Paths[i]).lexically_normal().string()))
        continue;
      std::vector<image::Needing> resolved = Chain;
      resolved[i].Folder = Folder(real);
      const std::vector<image::SearchPlace> places = image::ElfSearchFolders(Chain, LdLibraryPath),
                                            there = image::ElfSearchFolders(resolved, LdLibraryPath);
      for (std::size_t k = 0; k < there.size() && k < places.size(); ++k)
        if (there[k].ListedBy == Chain[i].Name && HasOrigin(there[k].Entry) && there[k].Folder != places[k].Folder &&
            LoadableIn(there[k].Folder, Name))
          return "the loader opened " + Chain[i].Name + " as " + Paths[i] +
                 ", which leads through a symbolic link to " + real +
                 ", and takes $ORIGIN from the folder of the path it opened (" + Folder(Paths[i]) +
                 "), not from the target's (" + Folder(real) + "), where " + Name + " is";
    }
    return {};
  }

  std::vector<std::uint8_t> cache_;
  std::vector<std::string> confFolders_, rootFolders_; // with a root: its ld.so.conf's and system folders
  // The glibc-hwcaps subfolders this machine's loader tries; with a root,
  // none: another system's loader may not try them, and ours cannot say.
  const std::vector<std::string> noSubfolders_;
  const std::vector<std::string> *systemFolders_ = nullptr, *subfolders_ = &noSubfolders_;
  std::set<std::string> system_;
};

} // namespace

std::unique_ptr<DependencyResolver> PlatformResolver(const std::string &) { return std::make_unique<ElfResolver>(); }

std::unique_ptr<DependencyResolver> RootResolver(const std::string &Root) {
  return std::make_unique<ElfResolver>(Root);
}

} // namespace probe
