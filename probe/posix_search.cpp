// The dynamic linker's search for a library's dependencies: RPATH,
// LD_LIBRARY_PATH, RUNPATH, its cache, the system's folders. It passes over
// a library of another class or machine and searches on, but gives up on a
// file that is no ELF file at all.
#include <cstdlib>
#include <filesystem>
#include <set>

#include "dependencies.h"

namespace probe {

namespace {

std::string Folder(const std::string &Path) {
  const std::size_t slash = Path.rfind('/');
  return slash == std::string::npos ? "." : Path.substr(0, slash == 0 ? 1 : slash);
}

class ElfResolver : public DependencyResolver {
public:
  ElfResolver() { ReadFileStart("/etc/ld.so.cache", 64u << 20, cache_); }

  bool Virtual(const std::string &) override { return false; }

  Found Find(const std::string &Name, const std::vector<std::string> &Chain) override {
    Found found;
    // Whether the search ends at Path: with it, or with a file that is no library.
    const auto stops = [&](const std::string &Path, image::SearchRule Rule) {
      found.Searched.push_back({Path, image::Name(Rule), WhatIsAt(Path, Files)});
      if (Inspect(Path) != FileKind::Regular)
        return false;
      const ImageCache::File &file = Files.At(Path);
      if (file.Read && LoadableHere(*file.Read)) {
        found.Path = Path;
        found.Rule = Rule;
        if (Rule == image::SearchRule::LdCache || Rule == image::SearchRule::SystemFolder)
          system_.insert(Path);
        return true;
      }
      if (found.Rejected.empty()) {
        found.Rejected = Path;
        found.RejectedIsLibrary = file.Read.has_value();
      }
      return !file.Read;
    };
    if (Name.find('/') != std::string::npos) {
      stops(IsAbsolutePath(Name) ? Name : JoinPath(CurrentDirectory(), Name), image::SearchRule::Path);
      return found;
    }
    std::vector<image::Needing> chain;
    for (const std::string &path : Chain)
      chain.push_back({Folder(path), Files.At(path).Read ? &*Files.At(path).Read : nullptr});
    const char *variable = std::getenv("LD_LIBRARY_PATH");
    image::ElfSearch(
        Name, chain, variable ? variable : "", [&] { return ByteView(cache_.data(), cache_.size()); },
        [&](const std::string &Path, image::SearchRule Rule) {
          return stops(std::filesystem::path(Path).lexically_normal().string(), Rule);
        });
    return found;
  }

  bool System(const std::string &Path) override { return system_.count(Path) != 0; }

private:
  std::vector<std::uint8_t> cache_;
  std::set<std::string> system_;
};

} // namespace

std::unique_ptr<DependencyResolver> PlatformResolver(const std::string &) { return std::make_unique<ElfResolver>(); }

} // namespace probe
