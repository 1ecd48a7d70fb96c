// Follows a library's dependencies as the platform's loader would, to name
// the file it cannot find, the one of the wrong architecture, or the import
// that no dependency exports: the loader itself often says none of these.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image.h"

namespace probe {

struct DependencyProblem {
  enum class Kind { Missing, WrongArchitecture, UnresolvedImport } What = Kind::Missing;
  std::string Dependency;         // the file's name as the importer wrote it
  std::vector<std::string> Chain; // names from the library down to Dependency
  std::string Symbol;             // UnresolvedImport: the import
  std::string Found;              // WrongArchitecture: the file that was found
};

// Where the loader finds a dependency, one implementation per platform.
class DependencyResolver {
public:
  virtual ~DependencyResolver() = default;
  // A name the system provides without a file to read (an API set).
  virtual bool Virtual(const std::string &Name) = 0;
  struct Found {
    std::string Path;              // a loadable file; empty when none
    std::string WrongArchitecture; // else a file of the wrong kind, if any
  };
  // The file the loader takes for Name, imported by the last of Chain
  // (Chain holds the paths from the library down).
  virtual Found Find(const std::string &Name, const std::vector<std::string> &Chain) = 0;
  // A file of the operating system's own, trusted and not followed.
  virtual bool System(const std::string &Path) = 0;
};

std::unique_ptr<DependencyResolver> PlatformResolver(const std::string &LibraryPath);

// The first problem in a depth-first walk from the library at Path.
// CheckImports compares each PE import with the exporting file's table;
// System also walks the operating system's own files.
std::optional<DependencyProblem> FindDependencyProblem(const std::string &Path, const Image &Library,
                                                       DependencyResolver &Resolver, bool CheckImports, bool System);

// The image in the file at Path, read with the probe's size limit.
std::optional<Image> ReadImageFile(const std::string &Path);

} // namespace probe
