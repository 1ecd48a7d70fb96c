// Why the POSIX loader refused a library: dlerror names the missing file or
// the undefined symbol; the dependency walk finds the way to it, following
// the dynamic linker's search (RPATH, LD_LIBRARY_PATH, RUNPATH, its cache,
// the system's folders).
#include <cstdlib>
#include <map>
#include <set>

#include "dependencies.h"
#include "image.h"
#include "ld_cache.h"
#include "platform.h"
#include "probe.h"

namespace probe {

namespace {

std::vector<std::string> SplitList(const std::string &List) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= List.size()) {
    const std::size_t end = std::min(List.find(':', start), List.size());
    if (end > start)
      parts.push_back(List.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string Folder(const std::string &Path) {
  const std::size_t slash = Path.rfind('/');
  return slash == std::string::npos ? "." : Path.substr(0, slash == 0 ? 1 : slash);
}

// A search folder with $ORIGIN taken as the folder of the file naming it;
// empty for one with another token this probe does not expand.
std::string Expand(std::string Entry, const std::string &Origin) {
  for (const char *token : {"${ORIGIN}", "$ORIGIN"}) {
    const std::string name = token;
    for (std::size_t at = Entry.find(name); at != std::string::npos; at = Entry.find(name, at + Origin.size()))
      Entry.replace(at, name.size(), Origin);
  }
  return Entry.find('$') == std::string::npos ? Entry : std::string();
}

std::string Multiarch() {
  const std::string arch = ProbeArch();
  if (arch == "x86-64")
    return "x86_64-linux-gnu";
  if (arch == "aarch64")
    return "aarch64-linux-gnu";
  return {};
}

class ElfResolver : public DependencyResolver {
public:
  bool Virtual(const std::string &) override { return false; }

  Found Find(const std::string &Name, const std::vector<std::string> &Chain) override {
    Found found;
    const auto accept = [&](const std::string &Path, bool System) {
      if (Inspect(Path) != FileKind::Regular)
        return false;
      const std::optional<Image> image = ReadImageFile(Path);
      if (!image || !LoadableHere(*image)) {
        // The dynamic linker passes over files it cannot load and searches on.
        if (found.WrongArchitecture.empty())
          found.WrongArchitecture = Path;
        return false;
      }
      found.Path = Path;
      if (System)
        system_.insert(Path);
      return true;
    };
    if (Name.find('/') != std::string::npos) {
      accept(IsAbsolutePath(Name) ? Name : JoinPath(CurrentDirectory(), Name), false);
      return found;
    }
    std::vector<std::string> folders;
    const Paths &requester = PathsOf(Chain.back());
    if (!requester.HasRunPath)
      for (auto it = Chain.rbegin(); it != Chain.rend(); ++it)
        for (const std::string &entry : PathsOf(*it).RPath)
          folders.push_back(Expand(entry, Folder(*it)));
    if (const char *list = std::getenv("LD_LIBRARY_PATH"))
      for (const std::string &entry : SplitList(list))
        folders.push_back(entry);
    for (const std::string &entry : requester.RunPath)
      folders.push_back(Expand(entry, Folder(Chain.back())));
    for (const std::string &folder : folders)
      if (!folder.empty() && accept(JoinPath(folder, Name), false))
        return found;
    for (const std::string &path : LdCacheLookup(ByteView(cache_.data(), cache_.size()), Name))
      if (accept(path, true))
        return found;
    for (const std::string &folder : SystemFolders())
      if (accept(folder + "/" + Name, true))
        return found;
    return found;
  }

  bool System(const std::string &Path) override { return system_.count(Path) != 0; }

  ElfResolver() { ReadFileStart("/etc/ld.so.cache", 64u << 20, cache_); }

private:
  struct Paths {
    std::vector<std::string> RPath, RunPath;
    bool HasRunPath = false;
  };

  const Paths &PathsOf(const std::string &Path) {
    auto known = paths_.find(Path);
    if (known == paths_.end()) {
      Paths paths;
      if (const std::optional<Image> image = ReadImageFile(Path))
        paths = {image->RPath, image->RunPath, image->HasRunPath};
      known = paths_.emplace(Path, paths).first;
    }
    return known->second;
  }

  static std::vector<std::string> SystemFolders() {
    std::vector<std::string> folders;
    if (const std::string triple = Multiarch(); !triple.empty())
      folders = {"/lib/" + triple, "/usr/lib/" + triple};
    for (const char *folder : {"/lib64", "/usr/lib64", "/lib", "/usr/lib"})
      folders.emplace_back(folder);
    return folders;
  }

  std::vector<std::uint8_t> cache_;
  std::map<std::string, Paths> paths_;
  std::set<std::string> system_;
};

// "a needs b, which needs c, which cannot be found"
std::string ChainSentence(const std::vector<std::string> &Chain, const std::string &End) {
  std::string sentence = Chain.front();
  for (std::size_t i = 1; i < Chain.size(); ++i)
    sentence += (i == 1 ? " needs " : ", which needs ") + Chain[i];
  return sentence + ", which " + End;
}

} // namespace

std::unique_ptr<DependencyResolver> PlatformResolver(const std::string &) { return std::make_unique<ElfResolver>(); }

bool FindProblemBeforeLoading(Verdict &, const std::string &, const Image &) { return false; }

void ExplainLoadFailure(Verdict &V, const std::string &Path, const Image &Library, std::uint32_t,
                        const std::string &Text) {
  const std::string name = FileName(Path);
  static const std::string cannotOpen = ": cannot open shared object file: ", undefined = ": undefined symbol: ";
  if (const std::size_t at = Text.find(cannotOpen); at != std::string::npos) {
    const std::string dependency = Text.substr(0, at), cause = Text.substr(at + cannotOpen.size());
    V.Dependency = dependency;
    const auto resolver = PlatformResolver(Path);
    const auto problem = FindDependencyProblem(Path, Library, *resolver, false, true);
    if (problem && problem->Dependency == dependency)
      V.Chain = problem->Chain;
    else
      V.Chain = {name, dependency};
    if (cause.rfind("Permission denied", 0) == 0) {
      V.Why = Reason::Denied;
      V.Detail = ChainSentence(V.Chain, "cannot be read: permission denied");
    } else if (problem && problem->Dependency == dependency &&
               problem->What == DependencyProblem::Kind::WrongArchitecture) {
      // The dynamic linker passes over it and says "not found".
      V.Why = Reason::WrongArchitecture;
      V.Detail = ChainSentence(V.Chain, "is built for another architecture (" + problem->Found + "): an " +
                                            ProbeArch() + " program cannot load it");
    } else {
      V.Why = Reason::MissingDependency;
      V.Detail = ChainSentence(V.Chain, "cannot be found");
    }
    return;
  }
  if (const std::size_t at = Text.find(undefined); at != std::string::npos) {
    const std::string needer = FileName(Text.substr(0, at));
    std::string symbol = Text.substr(at + undefined.size());
    std::string version;
    if (const std::size_t comma = symbol.find(", version "); comma != std::string::npos) {
      version = symbol.substr(comma + 10);
      symbol.erase(comma);
    }
    V.Why = Reason::UnresolvedSymbol;
    V.Symbol = symbol;
    V.Detail = needer + " needs the symbol " + symbol + (version.empty() ? "" : " (version " + version + ")") +
               ", which none of the libraries loaded with it defines";
    if (needer != name)
      V.Detail += " (" + needer + " is loaded as a dependency of " + name + ")";
    return;
  }
  // "<file>: <what is wrong>", about a dependency when the file is not ours.
  const std::size_t colon = Text.find(": ");
  const std::string file = colon == std::string::npos ? std::string() : Text.substr(0, colon);
  if (!file.empty() && file != Path && FileName(file) != name) {
    const std::string dependency = FileName(file);
    const auto resolver = PlatformResolver(Path);
    const auto problem = FindDependencyProblem(Path, Library, *resolver, false, true);
    V.Dependency = dependency;
    V.Chain =
        problem && problem->Dependency == dependency ? problem->Chain : std::vector<std::string>{name, dependency};
    if ((problem && problem->Dependency == dependency && problem->What == DependencyProblem::Kind::WrongArchitecture) ||
        Text.find("wrong ELF class") != std::string::npos || Text.find("ELF file's machine") != std::string::npos) {
      V.Why = Reason::WrongArchitecture;
      V.Detail = ChainSentence(V.Chain, "is built for another architecture: an " + std::string(ProbeArch()) +
                                            " program cannot load it");
    } else {
      V.Why = Reason::NotALibrary;
      V.Detail = ChainSentence(V.Chain, "the loader refused: " + Text.substr(colon + 2));
    }
    return;
  }
  V.Why = Reason::NotALibrary;
  V.Detail = name + (Library.Library ? " is a damaged library" : " is an " + Library.Description + ", not a library") +
             ": the loader refused it";
}

} // namespace probe
