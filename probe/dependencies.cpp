/*
 * Walks a library's dependencies depth first and stops at the first problem met: a name not found,
 * a file of the wrong architecture, or an import its exporter lacks. FindDependencyProblem starts
 * a fresh Walk, which asks the resolver for each needed name, reads the file found through
 * ReadImageFile and descends into it. Paths and names from the library down are kept as two
 * parallel stacks, one for the resolver, one for the report.
 */
#include "dependencies.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "platform.h"

namespace probe {

namespace {

// Bounds on the walk, whatever the files say.
constexpr std::size_t MaxFiles = 512, MaxDepth = 64;
constexpr std::size_t ReadLimit = 256u << 20;

class Walk {
public:
  Walk(DependencyResolver &Resolver, bool CheckImports, bool System)
      : resolver_(Resolver), checkImports_(CheckImports), system_(System) {}

  std::optional<DependencyProblem> Visit(const std::string &Path, const Image &Node) {
    // The insert comes last, so a path turned away by a bound is not marked as visited. A path
    // seen before ends here, which also breaks dependency cycles.
    if (chain_.size() > MaxDepth || visited_.size() > MaxFiles || !visited_.insert(Path).second)
      return std::nullopt;
    // Popped only when the whole list passes: a returned problem leaves both stacks filled, so a
    // Walk serves one search.
    chain_.push_back(Path);
    names_.push_back(FileName(Path));
    for (const std::string &name : Node.Needed) {
      if (resolver_.Virtual(name))
        continue;
      const DependencyResolver::Found found = resolver_.Find(name, chain_);
      if (found.Path.empty()) {
        DependencyProblem problem;
        problem.What = found.WrongArchitecture.empty() ? DependencyProblem::Kind::Missing
                                                       : DependencyProblem::Kind::WrongArchitecture;
        problem.Dependency = name;
        problem.Found = found.WrongArchitecture;
        problem.Chain = names_;
        problem.Chain.push_back(name);
        return problem;
      }
      if (!system_ && resolver_.System(found.Path))
        continue;
      // A file that was found but cannot be read as an image is passed over, not reported as
      // missing.
      const std::optional<Image> dependency = ReadImageFile(found.Path);
      if (!dependency)
        continue;
      // Done before the descent, because this importer's needs must be compared even when Visit
      // turns the file away as already visited.
      if (checkImports_)
        if (auto problem = CheckImports(Node, name, *dependency))
          return problem;
      if (auto problem = Visit(found.Path, *dependency))
        return problem;
    }
    chain_.pop_back();
    names_.pop_back();
    return std::nullopt;
  }

private:
  // An import of Node from the library Name that Dependency does not export.
  std::optional<DependencyProblem> CheckImports(const Image &Node, const std::string &Name, const Image &Dependency) {
    // A damaged file's export list may be incomplete, so a name absent from it proves nothing.
    if (Dependency.Damaged)
      return std::nullopt;
    std::unordered_set<std::string> exported;
    for (const ExportedSymbol &symbol : Dependency.Exports)
      exported.insert(symbol.Name);
    for (const ImportedLibrary &imported : Node.Imports) {
      if (imported.Name != Name)
        continue;
      std::string missing;
      for (const std::string &symbol : imported.Names)
        if (!exported.count(symbol)) {
          missing = symbol;
          break;
        }
      if (missing.empty())
        for (const std::uint16_t ordinal : imported.Ordinals) {
          // With base 5, ordinal 7 gives index 2. Ordinal 3 would wrap to a huge index, which the
          // first test below rejects.
          const std::size_t index = std::size_t{ordinal} - Dependency.OrdinalBase;
          if (ordinal < Dependency.OrdinalBase || index >= Dependency.OrdinalPresent.size() ||
              !Dependency.OrdinalPresent[index]) {
            missing = "#";
            missing += std::to_string(ordinal);
            break;
          }
        }
      if (!missing.empty()) {
        DependencyProblem problem;
        problem.What = DependencyProblem::Kind::UnresolvedImport;
        problem.Dependency = Name;
        problem.Symbol = missing;
        problem.Chain = names_;
        problem.Chain.push_back(Name);
        return problem;
      }
    }
    return std::nullopt;
  }

  DependencyResolver &resolver_;
  bool checkImports_, system_;
  std::set<std::string> visited_;
  std::vector<std::string> chain_, names_;
};

} // namespace

std::optional<DependencyProblem> FindDependencyProblem(const std::string &Path, const Image &Library,
                                                       DependencyResolver &Resolver, bool CheckImports, bool System) {
  Walk walk(Resolver, CheckImports, System);
  return walk.Visit(Path, Library);
}

std::optional<Image> ReadImageFile(const std::string &Path) {
  std::vector<std::uint8_t> bytes;
  if (Inspect(Path) != FileKind::Regular || ReadFileStart(Path, ReadLimit, bytes) != ReadStatus::Ok)
    return std::nullopt;
  return ReadImage(ByteView(bytes.data(), bytes.size()));
}

} // namespace probe
