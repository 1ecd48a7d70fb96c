// Follows a library's dependencies as the platform's loader would, to name
// the file it cannot find, the one it cannot load, or the import that no
// dependency exports: the loader itself often says none of these. The
// search is the platform's (posix_search.cpp, win32_search.cpp); the walk
// and the sentences about what it finds are shared.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <image/search.h>

#include "platform.h"
#include "verdict/verdict.h"

namespace probe {

struct Verdict;

// Each file read once, by path: the search, the walk and the explanation
// all look at the same files.
class ImageCache {
public:
  struct File {
    std::optional<Image> Read; // null when it is no image (or cannot be read)
    std::string NotAnImage;    // then what it is, in a few words
  };
  // The whole file read.
  const File &At(const std::string &Path);
  // Enough to tell whether the loader would take the file (its format,
  // machine and width, in Read's header fields alone): from its first bytes
  // where they settle that, else as At. A search reads the system's DLLs
  // only this far, since they are not followed.
  const File &Headers(const std::string &Path);
  // What lies at Path, as the loader that reads these files would see it.
  FileKind KindAt(const std::string &Path);
  // The file Path names for that loader: Path itself, or under Root, Path
  // with its links followed inside Root (an absolute link there names a
  // file of that system, never one of this machine).
  std::string RealPath(const std::string &Path);

  // Another system's root whose files these are read as; empty: this
  // machine's.
  std::string Root;

private:
  std::map<std::string, File> files_, headers_;
};

// What lies at Path, for the places the loader tried: "absent",
// "link-to-missing TARGET", "link-loop", "unreadable", "not-a-library", "other-architecture
// ARCH" or "library". Reads no more of the file than ImageCache::Headers.
std::string WhatIsAt(const std::string &Path, ImageCache &Files);

// Path read as its own loader would read it, were Root the root folder:
// its links followed inside Root, an absolute one from Root, ".." never
// above it. Kind is what lies there (a dangling link, a loop of links).
// Path itself where it lies outside Root.
std::string ResolveInRoot(const std::string &Root, const std::string &Path, FileKind &Kind);

// Where the loader finds a dependency, one implementation per platform.
class DependencyResolver {
public:
  virtual ~DependencyResolver() = default;
  // A name the system provides without a file to read (an API set).
  virtual bool Virtual(const std::string &Name) = 0;
  struct Lookup {
    std::string Path; // a loadable file; empty when none
    image::SearchRule Rule = image::SearchRule::Path;
    // Else the first file of that name the loader would have taken had it
    // been a library of this machine, and whether it is a library at all.
    std::string Rejected;
    bool RejectedIsLibrary = false;
    // Every place tried, in order, with what was there.
    std::vector<SearchedPlace> Searched;
    // When none was found: why the loader did not look where the file is,
    // where the platform's search can name it for certain.
    std::string Why;
  };
  // The file the loader takes for Name, imported by the last of Chain
  // (Chain holds the paths from the library down).
  virtual Lookup Find(const std::string &Name, const std::vector<std::string> &Chain) = 0;
  // A file of the operating system's own, trusted and not followed.
  virtual bool System(const std::string &Path) = 0;

  ImageCache Files;
};

struct DependencyProblem {
  enum class Kind { Missing, WrongArchitecture, NotALibrary, UnresolvedImport } What = Kind::Missing;
  std::string Dependency;              // the file's name as the importer wrote it
  std::vector<std::string> Chain;      // names from the library down to Dependency
  std::string Symbol;                  // UnresolvedImport: the import
  std::string Rejected;                // WrongArchitecture, NotALibrary: the file that was found
  std::string RejectedIs;              // NotALibrary: what that file is, in words
  std::vector<SearchedPlace> Searched; // Missing, WrongArchitecture: where the loader looked
  std::string Why;                     // Missing: why the search passed the file by, when known
  // Like "ldd -r": every dependency in the tree with no file the loader
  // takes (each once, in the loader's order: breadth first for ELF, depth
  // first for PE), and every import of Symbol's importer that Dependency
  // does not export.
  std::vector<std::string> AllMissing;
  std::vector<std::string> Symbols;
};

struct WalkOptions {
  bool CheckImports = false; // compare each PE import with the exporting file's table
  bool FollowSystem = false; // walk the operating system's own files too
};

// A dependency the walk found, and by which rule of the search.
struct ResolvedDependency {
  std::string Path;
  image::SearchRule Rule = image::SearchRule::Path;
  std::vector<std::string> Chain{}; // names from the library down to it, as the walk met it
};

struct Walked {
  std::optional<DependencyProblem> Problem; // the first the loader meets
  std::vector<ResolvedDependency> Resolved; // every file found before it
  std::vector<std::string> Missing;         // with a problem: every name in the tree not found
  std::vector<DependencyProblem> Others;    // and the problem with each, Problem's among them
};

Walked WalkDependencies(const std::string &Path, const Image &Library, DependencyResolver &Resolver,
                        WalkOptions Options);

// "a, b and c": the first Most of Items, and how many more.
std::string Listed(const std::vector<std::string> &Items, std::size_t Most = SIZE_MAX);
// "a needs b, which needs c, which " + End.
std::string ChainSentence(const std::vector<std::string> &Chain, const std::string &End);
// The verdict for a problem the walk found.
void TellProblem(Verdict &V, const DependencyProblem &Problem);

} // namespace probe
