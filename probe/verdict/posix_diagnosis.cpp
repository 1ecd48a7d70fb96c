// Why the POSIX loader refused a library: dlerror names the missing file,
// the file it could not load or the undefined symbol; the dependency walk
// (posix_search.cpp) finds the way to it.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <unordered_set>

#include "verdict/dependencies.h"
#include "verdict/floor.h"
#include "verdict/near_miss.h"
#include "verdict/verdict.h"

namespace probe {

bool FindProblemBeforeLoading(Verdict &, const std::string &, const Image &) { return false; }

namespace {

// This machine's search, or the one over the files of the system at Root.
std::unique_ptr<DependencyResolver> ResolverIn(const std::string &Path, const std::string &Root) {
  return Root.empty() ? PlatformResolver(Path) : RootResolver(Root);
}

// The walk's problem with the dependency the loader named, if it finds that one.
std::optional<DependencyProblem> ProblemWith(const std::string &Path, const Image &Library,
                                             const std::string &Dependency) {
  const auto resolver = PlatformResolver(Path);
  const Walked walked = WalkDependencies(Path, Library, *resolver, {.FollowSystem = true});
  if (walked.Problem && walked.Problem->Dependency == Dependency)
    return walked.Problem;
  // The loader may name another file than the walk's first (one it found
  // but could not load): the walk on past every missing file has it.
  for (const DependencyProblem &other : walked.Others)
    if (other.Dependency == Dependency)
      return other;
  return std::nullopt;
}

// The names from the library down to the dependency at File, as the loader
// met it; the library and File's name when the walk does not meet it.
std::vector<std::string> ChainTo(const std::string &Path, const Image &Library, const std::string &File) {
  const auto resolver = PlatformResolver(Path);
  const std::string file = std::filesystem::path(File).lexically_normal().string();
  for (const ResolvedDependency &found : WalkDependencies(Path, Library, *resolver, {.FollowSystem = true}).Resolved)
    if (std::filesystem::path(found.Path).lexically_normal().string() == file)
      return found.Chain;
  return {FileName(Path), FileName(File)};
}

// Like "ldd -r": every symbol that the library, or a dependency of it that
// is not the system's, takes from elsewhere and that no file of the process
// exports (its dependency tree, the host image's libraries and theirs);
// empty when part of the tree cannot be read, and nothing can be told.
// The files are this machine's, or those of the system at Root.
std::vector<std::string> UnresolvedSymbols(const std::string &Path, const Image &Library,
                                           const std::vector<std::string> &HostLibraries,
                                           const std::string &Root = {}) {
  const auto resolver = ResolverIn(Path, Root);
  std::unordered_set<std::string> exported;
  const auto take = [&](const Image &File) {
    for (const image::ExportedSymbol &symbol : File.Exports)
      exported.insert(symbol.Name);
  };
  const auto walkFrom = [&](const std::string &From, const Image &File) {
    const Walked walked = WalkDependencies(From, File, *resolver, {.FollowSystem = true});
    for (const ResolvedDependency &found : walked.Resolved)
      if (const std::optional<Image> &image = resolver->Files.At(found.Path).Read)
        take(*image);
    return walked;
  };
  take(Library);
  const Walked tree = walkFrom(Path, Library);
  if (tree.Problem)
    return {};
  for (const std::string &name : HostLibraries) {
    const DependencyResolver::Lookup found = resolver->Find(name, {Path});
    if (const std::optional<Image> &image =
            found.Path.empty() ? std::optional<Image>() : resolver->Files.At(found.Path).Read) {
      take(*image);
      walkFrom(found.Path, *image);
    }
  }
  std::vector<std::string> unresolved;
  const auto check = [&](const Image &File) {
    for (const std::string &symbol : File.Undefined)
      if (!exported.count(symbol) && std::find(unresolved.begin(), unresolved.end(), symbol) == unresolved.end())
        unresolved.push_back(symbol);
  };
  check(Library);
  for (const ResolvedDependency &found : tree.Resolved)
    if (!resolver->System(found.Path))
      if (const std::optional<Image> &image = resolver->Files.At(found.Path).Read)
        check(*image);
  return unresolved;
}

// The libraries of the host's image the library met, where a worker told them.
std::vector<std::string> HostLibrariesOf(const Verdict &V) {
  return V.HostImage ? V.HostImage->Libraries : std::vector<std::string>{};
}

// The name of a version before its numbers: "GLIBC_" of GLIBC_2.34.
std::string VersionFamily(const std::string &Name) { return Name.substr(0, Name.find_first_of("0123456789")); }

// "LACKING: version `VERSION' not found (required by NEEDER)": the file the
// loader took for a dependency defines no such version. Every version the
// needer takes from that file and the file lacks is named, with the
// symbols taken at them; the oldest is the one to tell.
void ExplainMissingVersion(Verdict &V, const std::string &Path, const Image &Library, const std::string &Lacking,
                           const std::string &Version, const std::string &Needer,
                           const std::vector<std::string> &HostLibraries, const std::string &Root = {}) {
  const std::string name = FileName(Path), lacking = FileName(Lacking);
  ImageCache files;
  files.Root = Root;
  const Image *needer = &Library;
  if (!Needer.empty() && Needer != Path && FileName(Needer) != name)
    needer = files.At(Needer).Read ? &*files.At(Needer).Read : nullptr;
  const std::optional<Image> &defining = files.At(Lacking).Read;
  const auto defined = [&](const std::string &Wanted) {
    return defining && std::find(defining->VersionsDefined.begin(), defining->VersionsDefined.end(), Wanted) !=
                           defining->VersionsDefined.end();
  };
  std::vector<const Image::VersionNeed *> missing;
  if (needer)
    for (const Image::VersionNeed &need : needer->VersionsNeeded)
      if (need.Version == Version || (need.File == lacking && defining && !defined(need.Version)))
        missing.push_back(&need);
  std::sort(missing.begin(), missing.end(), [](const Image::VersionNeed *A, const Image::VersionNeed *B) {
    return OlderVersion(A->Version, B->Version);
  });
  V.Why = Reason::UnresolvedSymbol;
  V.SymbolVersion = missing.empty() ? Version : missing.front()->Version;
  for (const Image::VersionNeed *need : missing)
    V.VersionsMissing.push_back({lacking, need->Version, need->Symbols});
  if (missing.empty())
    V.VersionsMissing.push_back({lacking, Version, {}});
  for (const Image::VersionNeed *need : missing)
    for (const std::string &symbol : need->Symbols)
      if (std::find(V.SymbolsUnresolved.begin(), V.SymbolsUnresolved.end(), symbol) == V.SymbolsUnresolved.end())
        V.SymbolsUnresolved.push_back(symbol);
  if (!missing.empty() && !missing.front()->Symbols.empty())
    V.Symbol = missing.front()->Symbols.front();
  V.Dependency = lacking;
  const std::string neederName = Needer.empty() ? name : FileName(Needer);
  if (neederName == name)
    V.Chain = {name, lacking};
  std::string versions = *V.SymbolVersion;
  for (std::size_t i = 1; i < missing.size(); ++i)
    versions += (i + 1 == missing.size() ? " and " : ", ") + missing[i]->Version;
  V.Detail = neederName + (missing.size() > 1 ? " needs versions " : " needs version ") + versions + " of " + lacking;
  if (V.Symbol)
    V.Detail += " (for " + SymbolShown(*V.Symbol) +
                (V.SymbolsUnresolved.size() > 1 ? " and " + std::to_string(V.SymbolsUnresolved.size() - 1) + " more"
                                                : std::string()) +
                ")";
  V.Detail += ", which the " + lacking + " the loader took (" + Lacking + ") does not define";
  std::optional<std::string> newest;
  if (defining)
    for (const std::string &have : defining->VersionsDefined)
      if (VersionFamily(have) == VersionFamily(*V.SymbolVersion) && (!newest || OlderVersion(*newest, have)))
        newest = have;
  if (newest)
    V.Detail += ": its newest is " + *newest;
  if (neederName != name)
    V.Detail += " (" + neederName + " is loaded as a dependency of " + name + ")";
  // The loader names only the first version it misses; the needer's other
  // libraries may lack theirs too (a newer C++ library as well as a newer C
  // library), and a builder who fixes one must hear of the others.
  if (needer) {
    const auto resolver = ResolverIn(Path, Root);
    const std::string from = Needer.empty() ? Path : Needer;
    std::vector<std::string> others;
    for (const Image::VersionNeed &need : needer->VersionsNeeded)
      if (need.File != lacking && std::find(others.begin(), others.end(), need.File) == others.end())
        others.push_back(need.File);
    for (const std::string &file : others) {
      const DependencyResolver::Lookup found = resolver->Find(file, {from});
      const std::optional<Image> &other = found.Path.empty() ? std::optional<Image>() : files.At(found.Path).Read;
      if (!other)
        continue;
      std::vector<const Image::VersionNeed *> lacks;
      for (const Image::VersionNeed &need : needer->VersionsNeeded)
        if (need.File == file && std::find(other->VersionsDefined.begin(), other->VersionsDefined.end(),
                                           need.Version) == other->VersionsDefined.end())
          lacks.push_back(&need);
      if (lacks.empty())
        continue;
      std::sort(lacks.begin(), lacks.end(), [](const Image::VersionNeed *A, const Image::VersionNeed *B) {
        return OlderVersion(A->Version, B->Version);
      });
      std::string named, symbols;
      for (std::size_t i = 0; i < lacks.size(); ++i) {
        V.VersionsMissing.push_back({file, lacks[i]->Version, lacks[i]->Symbols});
        named += (i == 0 ? "" : i + 1 == lacks.size() ? " and " : ", ") + lacks[i]->Version;
        for (const std::string &symbol : lacks[i]->Symbols)
          if (std::find(V.SymbolsUnresolved.begin(), V.SymbolsUnresolved.end(), symbol) == V.SymbolsUnresolved.end()) {
            V.SymbolsUnresolved.push_back(symbol);
            symbols += (symbols.empty() ? "" : ", ") + SymbolShown(symbol);
          }
      }
      V.Detail += "; it needs " + std::string(lacks.size() > 1 ? "versions " : "version ") + named + " of " + file +
                  (symbols.empty() ? std::string() : " too (for " + symbols + ")") + ", which " + found.Path +
                  " does not define either";
      std::optional<std::string> latest;
      for (const std::string &have : other->VersionsDefined)
        if (VersionFamily(have) == VersionFamily(lacks.front()->Version) && (!latest || OlderVersion(*latest, have)))
          latest = have;
      if (latest)
        V.Detail += ": its newest is " + *latest;
    }
  }
  // What else no library gives it, as "ldd -r" lists it: the loader stops
  // at the first version it misses.
  for (const std::string &symbol : UnresolvedSymbols(Path, Library, HostLibraries, Root))
    if (std::find(V.SymbolsUnresolved.begin(), V.SymbolsUnresolved.end(), symbol) == V.SymbolsUnresolved.end())
      V.SymbolsUnresolved.push_back(symbol);
}

} // namespace

bool FindProblemInRoot(Verdict &V, const std::string &Path, const Image &Library, const std::string &Root,
                       const std::vector<std::string> &HostLibraries) {
  const auto resolver = RootResolver(Root);
  const Walked walked = WalkDependencies(Path, Library, *resolver, {.FollowSystem = true});
  if (walked.Problem) {
    TellProblem(V, *walked.Problem);
    return true;
  }
  // The versions each file needs, checked as the loader checks them once
  // all are mapped: the library's first, then its dependencies' in the
  // order they were mapped, each against the file taken for that name.
  std::map<std::string, std::string> taken;
  std::vector<std::string> order{Path};
  for (const ResolvedDependency &found : walked.Resolved) {
    taken.emplace(found.Chain.back(), found.Path);
    if (std::find(order.begin(), order.end(), found.Path) == order.end())
      order.push_back(found.Path);
  }
  for (const std::string &file : order) {
    const Image *image = file == Path ? &Library : nullptr;
    if (!image && resolver->Files.At(file).Read)
      image = &*resolver->Files.At(file).Read;
    if (!image)
      continue;
    for (const Image::VersionNeed &need : image->VersionsNeeded) {
      const auto lacking = taken.find(need.File);
      if (lacking == taken.end())
        continue;
      const std::optional<Image> &defining = resolver->Files.At(lacking->second).Read;
      if (!defining || std::find(defining->VersionsDefined.begin(), defining->VersionsDefined.end(), need.Version) !=
                           defining->VersionsDefined.end())
        continue;
      ExplainMissingVersion(V, Path, Library, lacking->second, need.Version, file == Path ? std::string() : file,
                            HostLibraries, Root);
      return true;
    }
  }
  const std::vector<std::string> unresolved = UnresolvedSymbols(Path, Library, HostLibraries, Root);
  if (unresolved.empty())
    return false;
  // The file that takes the first of them: the library, or one of its own.
  std::string needer = FileName(Path);
  if (std::find(Library.Undefined.begin(), Library.Undefined.end(), unresolved.front()) == Library.Undefined.end())
    for (const ResolvedDependency &found : walked.Resolved)
      if (const std::optional<Image> &image = resolver->Files.At(found.Path).Read;
          image && !resolver->System(found.Path) &&
          std::find(image->Undefined.begin(), image->Undefined.end(), unresolved.front()) != image->Undefined.end()) {
        needer = FileName(found.Path);
        break;
      }
  V.Why = Reason::UnresolvedSymbol;
  V.Symbol = unresolved.front();
  V.SymbolsUnresolved = unresolved;
  V.Dependency.reset();
  V.Detail = needer + " needs the symbol " + SymbolShown(unresolved.front()) +
             (unresolved.size() > 1 ? " (and " + std::to_string(unresolved.size() - 1) + " more)" : std::string()) +
             ", which none of the libraries it would be loaded with defines";
  if (needer != FileName(Path))
    V.Detail += " (" + needer + " is loaded as a dependency of " + FileName(Path) + ")";
  return true;
}

void ExplainLoadFailure(Verdict &V, const std::string &Path, const Image &Library, std::uint32_t,
                        const std::string &Text) {
  const std::string name = FileName(Path);
  static const std::string cannotOpen = ": cannot open shared object file: ", undefined = ": undefined symbol: ";
  if (const std::size_t at = Text.find(cannotOpen); at != std::string::npos) {
    const std::string dependency = Text.substr(0, at), cause = Text.substr(at + cannotOpen.size());
    const auto problem = ProblemWith(Path, Library, dependency);
    if (problem && cause.rfind("Permission denied", 0) != 0) {
      // A library of another machine the dynamic linker passes over and says "not found".
      TellProblem(V, *problem);
      return;
    }
    V.Dependency = dependency;
    V.Chain = problem ? problem->Chain : std::vector<std::string>{name, dependency};
    if (cause.rfind("Permission denied", 0) == 0) {
      V.Why = Reason::Denied;
      V.Detail = ChainSentence(V.Chain, "cannot be read: permission denied");
    } else {
      V.Why = Reason::MissingDependency;
      V.Detail = ChainSentence(V.Chain, "cannot be found");
    }
    return;
  }
  static const std::string versionMark = ": version `", requiredBy = " (required by ";
  if (const std::size_t at = Text.find(versionMark); at != std::string::npos) {
    const std::size_t start = at + versionMark.size(), end = Text.find('\'', start);
    const std::size_t by = Text.find(requiredBy, start);
    const std::size_t close = by == std::string::npos ? by : Text.rfind(')');
    if (end != std::string::npos) {
      const std::string needer = close == std::string::npos || close < by
                                     ? std::string()
                                     : Text.substr(by + requiredBy.size(), close - by - requiredBy.size());
      ExplainMissingVersion(V, Path, Library, Text.substr(0, at), Text.substr(start, end - start), needer,
                            HostLibrariesOf(V));
      return;
    }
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
    if (!version.empty())
      V.SymbolVersion = version;
    V.SymbolsUnresolved = UnresolvedSymbols(Path, Library, HostLibrariesOf(V));
    if (std::find(V.SymbolsUnresolved.begin(), V.SymbolsUnresolved.end(), symbol) == V.SymbolsUnresolved.end())
      V.SymbolsUnresolved.insert(V.SymbolsUnresolved.begin(), symbol);
    V.Detail = needer + " needs the symbol " + SymbolShown(symbol) +
               (version.empty() ? "" : " (version " + version + ")") +
               ", which none of the libraries loaded with it defines";
    if (needer != name)
      V.Detail += " (" + needer + " is loaded as a dependency of " + name + ")";
    return;
  }
  // "<file>: <what is wrong>", about a dependency when the file is not ours.
  const std::size_t colon = Text.find(": ");
  const std::string file = colon == std::string::npos ? std::string() : Text.substr(0, colon);
  // The file is whole: its initial-exec thread-local data must go into the
  // static TLS block, sized when the process started and full by now.
  if (Text.find("cannot allocate memory in static TLS block") != std::string::npos) {
    V.Why = Reason::StaticTlsFull;
    const bool own = file.empty() || file == Path || FileName(file) == name;
    if (!own) {
      V.Dependency = FileName(file);
      V.Chain = ChainTo(Path, Library, file);
    }
    const std::string says =
        "uses initial-exec thread-local storage, which the loader must place in the static TLS block that it sizes "
        "when the process starts; loaded after start-up, as the host loads it, it finds no room there (the loader: "
        "cannot allocate memory in static TLS block)";
    V.Detail = own ? name + " " + says : ChainSentence(V.Chain, says);
    return;
  }
  if (!file.empty() && file != Path && FileName(file) != name) {
    const std::string dependency = FileName(file);
    const auto problem = ProblemWith(Path, Library, dependency);
    if (problem && problem->What != DependencyProblem::Kind::Missing) {
      TellProblem(V, *problem);
      return;
    }
    V.Dependency = dependency;
    V.Chain = problem ? problem->Chain : ChainTo(Path, Library, file);
    if (Text.find("wrong ELF class") != std::string::npos || Text.find("ELF file's machine") != std::string::npos) {
      V.Why = Reason::WrongArchitecture;
      V.Detail = ChainSentence(V.Chain, "is built for another architecture: an " + std::string(image::BuildArch()) +
                                            " program cannot load it");
    } else {
      V.Why = Reason::NotALibrary;
      V.Detail = ChainSentence(V.Chain, "the loader refused: " + Text.substr(colon + 2));
    }
    return;
  }
  V.Why = Reason::NotALibrary;
  if (Library.Program) {
    V.Detail = name + " is a program (a position-independent executable), not a library: the loader refuses to " +
               "load a program into another; build it as a shared library (-shared)";
    return;
  }
  V.Detail = name +
             (Library.IsLibrary ? " is a damaged library" : " is an " + Library.Description + ", not a library") +
             ": the loader refused it" + (Library.Damaged() ? " (" + Library.Damage + ")" : std::string());
}

} // namespace probe
