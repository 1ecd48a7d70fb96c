// Why the POSIX loader refused a library: dlerror names the missing file,
// the file it could not load or the undefined symbol; the dependency walk
// (posix_search.cpp) finds the way to it.
#include "dependencies.h"
#include "verdict.h"

namespace probe {

bool FindProblemBeforeLoading(Verdict &, const std::string &, const Image &) { return false; }

namespace {

// The walk's problem with the dependency the loader named, if it finds that one.
std::optional<DependencyProblem> ProblemWith(const std::string &Path, const Image &Library,
                                             const std::string &Dependency) {
  const auto resolver = PlatformResolver(Path);
  auto problem = WalkDependencies(Path, Library, *resolver, {.FollowSystem = true}).Problem;
  if (problem && problem->Dependency == Dependency)
    return problem;
  return std::nullopt;
}

} // namespace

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
    const auto problem = ProblemWith(Path, Library, dependency);
    if (problem && problem->What != DependencyProblem::Kind::Missing) {
      TellProblem(V, *problem);
      return;
    }
    V.Dependency = dependency;
    V.Chain = problem ? problem->Chain : std::vector<std::string>{name, dependency};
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
  V.Detail = name + (Library.Library ? " is a damaged library" : " is an " + Library.Description + ", not a library") +
             ": the loader refused it" + (Library.Damaged() ? " (" + Library.Damage + ")" : std::string());
}

} // namespace probe
