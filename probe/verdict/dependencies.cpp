/*
 * Walks the tree of files a library needs, asking a DependencyResolver for each name, and turns
 * the first problem met into a verdict. WalkDependencies drives it: one walk stops at the first
 * problem, and if a file was the trouble, further walks go on past such files to gather the rest.
 * The walks, the search and the description of places share the resolver's ImageCache, so a file
 * is parsed once and references into it stay good. ResolveInRoot lies beneath the cache and reads
 * paths as another system's root would. TellProblem finally puts a DependencyProblem into a
 * Verdict's fields and sentence.
 */
#include "verdict/dependencies.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <set>
#include <unordered_set>

#include "verdict/verdict.h"

namespace probe {

namespace {

// Bounds on the walk, whatever the files say: depth first, the files it
// follows and how deep; in the loader's order, the names it searches for.
constexpr std::size_t MaxFiles = 512, MaxDepth = 64, MaxSearches = 2048;

// One pass over the tree, good for a single use: visited_, chain_ and names_ are not reset, and a
// walk that ends on a problem leaves them as they stood. With every_ set, a file not found is
// noted and the walk goes on.
class Walk {
public:
  Walk(DependencyResolver &Resolver, WalkOptions Options, bool Every = false)
      : resolver_(Resolver), options_(Options), every_(Every) {}

  // Depth first, as the Windows loader goes.
  std::optional<DependencyProblem> Visit(const std::string &Path, const Image &Node) {
    // The limits are tested before the insert, so a path turned away by them is not marked
    // visited. A path seen before ends here too, which is what stops cycles such as a needing b
    // and b needing a.
    if (chain_.size() > MaxDepth || visited_.size() > MaxFiles || !visited_.insert(Path).second)
      return std::nullopt;
    // chain_ holds paths for the resolver, names_ holds file names for the messages; they grow and
    // shrink together, and the importer is the last of each.
    chain_.push_back(Path);
    names_.push_back(FileName(Path));
    for (const std::string &name : Node.Needed) {
      if (resolver_.Virtual(name))
        continue;
      const DependencyResolver::Lookup found = resolver_.Find(name, chain_);
      if (found.Path.empty()) {
        DependencyProblem problem = NotFound(name, found, names_);
        if (!every_)
          return problem;
        Note(name, std::move(problem));
        continue;
      }
      // Recorded before the visited check in Visit, so a file needed by two others appears twice,
      // each time with its own chain. names_ ends at the importer, hence the name added after it.
      Resolved.push_back({found.Path, found.Rule, names_});
      Resolved.back().Chain.push_back(name);
      if (!options_.FollowSystem && resolver_.System(found.Path))
        continue;
      // This reference, and Node in the calls above, must outlive reads made deeper in the
      // recursion. They do because the cache is a std::map, whose insertions do not move its
      // elements.
      const std::optional<Image> &dependency = resolver_.Files.At(found.Path).Read;
      if (!dependency)
        continue;
      // Before the descent, so an import missing between these two files is told ahead of trouble
      // further down.
      if (options_.CheckImports)
        if (auto problem = CheckImports(Node, name, *dependency))
          return problem;
      if (auto problem = Visit(found.Path, *dependency))
        return problem;
    }
    chain_.pop_back();
    names_.pop_back();
    return std::nullopt;
  }

  // In the order the dynamic linker maps the files (breadth first, a name
  // searched once: image::WalkElfLoadOrder), so that the file it fails on
  // first, the chain to it and the places searched are the loader's.
  std::optional<DependencyProblem> LoadOrder(const std::string &Path, const Image &Library) {
    std::optional<DependencyProblem> first;
    std::size_t searches = 0;
    // Answers one search for the shared ELF walk. It gives nullopt at the search limit or at the
    // first problem, an empty ElfFound for a name to pass over, and a path with a null image for a
    // file whose own needs are not to be followed.
    const auto find = [&](const std::string &Name, const std::vector<std::string> &Paths,
                          const std::vector<image::Needing> &Chain) -> std::optional<image::ElfFound> {
      // Search 2049 is refused. first is still empty then, so reaching the limit is not told as a
      // problem.
      if (++searches > MaxSearches)
        return std::nullopt;
      if (resolver_.Virtual(Name))
        return image::ElfFound{};
      const DependencyResolver::Lookup found = resolver_.Find(Name, Paths);
      std::vector<std::string> names;
      for (const image::Needing &needing : Chain)
        names.push_back(needing.Name);
      if (found.Path.empty()) {
        DependencyProblem problem = NotFound(Name, found, names);
        if (!every_) {
          // The callback can hand back only a found file, so the problem leaves through this
          // captured variable.
          first = std::move(problem);
          return std::nullopt;
        }
        Note(Name, std::move(problem));
        return image::ElfFound{};
      }
      names.push_back(Name);
      Resolved.push_back({found.Path, found.Rule, std::move(names)});
      if (!options_.FollowSystem && resolver_.System(found.Path))
        return image::ElfFound{found.Path, nullptr};
      const std::optional<Image> &dependency = resolver_.Files.At(found.Path).Read;
      return image::ElfFound{found.Path, dependency ? &*dependency : nullptr};
    };
    image::WalkElfLoadOrder(Path, Library, {}, find);
    return first;
  }

  // Either walk, as the loader of Library's format goes.
  std::optional<DependencyProblem> From(const std::string &Path, const Image &Library) {
    // ELF files go breadth first and the others depth first; the order decides which problem
    // counts as the first.
    return Library.Kind == image::Format::Elf ? LoadOrder(Path, Library) : Visit(Path, Library);
  }

  std::vector<ResolvedDependency> Resolved;
  std::vector<std::string> Missing;
  std::vector<DependencyProblem> Problems; // one for each of Missing

private:
  // The problem with Name, which the loader does not find for the last of Names.
  DependencyProblem NotFound(const std::string &Name, const DependencyResolver::Lookup &Found,
                             const std::vector<std::string> &Names) {
    DependencyProblem problem;
    problem.Dependency = Name;
    problem.Chain = Names;
    problem.Chain.push_back(Name);
    problem.Rejected = Found.Rejected;
    problem.Searched = Found.Searched;
    problem.Why = Found.Why;
    // The resolver's rejected file decides the kind: none means missing, a library means one for
    // another machine, and anything else is described from the cache.
    if (Found.Rejected.empty())
      problem.What = DependencyProblem::Kind::Missing;
    else if (Found.RejectedIsLibrary)
      problem.What = DependencyProblem::Kind::WrongArchitecture;
    else {
      problem.What = DependencyProblem::Kind::NotALibrary;
      problem.RejectedIs = resolver_.Files.At(Found.Rejected).NotAnImage;
    }
    return problem;
  }

  // Walking on past it: Name among Missing, once.
  void Note(const std::string &Name, DependencyProblem Problem) {
    // Missing and Problems grow together, so the same index means the same name in both. A name
    // needed by several files keeps the problem, and so the chain, of its first importer.
    if (std::find(Missing.begin(), Missing.end(), Name) == Missing.end()) {
      Missing.push_back(Name);
      Problems.push_back(std::move(Problem));
    }
  }

  // An import of Node from the library Name that Dependency does not export.
  std::optional<DependencyProblem> CheckImports(const Image &Node, const std::string &Name, const Image &Dependency) {
    // The export table of a damaged file may be incomplete, and comparing with it could report
    // imports that do exist.
    if (Dependency.Damaged())
      return std::nullopt;
    std::unordered_set<std::string> exported;
    for (const image::ExportedSymbol &symbol : Dependency.Exports)
      exported.insert(symbol.Name);
    for (const image::ImportedLibrary &imported : Node.Imports) {
      if (imported.Name != Name)
        continue;
      std::vector<std::string> absent;
      for (const std::string &symbol : imported.Names)
        if (!exported.count(symbol))
          absent.push_back(symbol);
      // Names come before ordinals: ordinals are looked at only when no name is absent, and the
      // first absent one ends the search.
      std::string missing = absent.empty() ? std::string() : absent.front();
      if (missing.empty())
        for (const std::uint16_t ordinal : imported.Ordinals) {
          // Ordinals count from OrdinalBase: with base 5, ordinal 7 is index 2. An ordinal below
          // the base wraps round to a huge index, which is well defined for an unsigned type, and
          // the comparison with the base rejects it before the table is read.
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
        // All the absent names, or the single ordinal written like "#7".
        problem.Symbols = absent.empty() ? std::vector<std::string>{missing} : absent;
        problem.Chain = names_;
        problem.Chain.push_back(Name);
        return problem;
      }
    }
    return std::nullopt;
  }

  DependencyResolver &resolver_;
  WalkOptions options_;
  bool every_; // walk on past a missing file, naming each in Missing
  std::set<std::string> visited_;
  std::vector<std::string> chain_, names_;
};

} // namespace

// Resolves links part by part, since the system's own resolution would take an absolute link from
// this machine's root. With Root "/r" and "/r/lib" linking to "/usr/lib", the path "/r/lib/x.so"
// becomes "/r/usr/lib/x.so". Root must not end in a slash, or the test for a path below it fails.
std::string ResolveInRoot(const std::string &Root, const std::string &Path, FileKind &Kind) {
  Kind = FileKind::Missing;
  // The slash after the prefix matters: "/r2/x" begins with "/r" but does not lie under it.
  if (Root.empty() || Path.size() <= Root.size() || Path.compare(0, Root.size(), Root) != 0 ||
      Path[Root.size()] != '/') {
    Kind = KindOf(Path);
    return Path;
  }
  // The loader's limit on links followed for one name.
  constexpr int MaxLinks = 40;
  const auto parts = [](const std::filesystem::path &P) {
    std::vector<std::string> named;
    for (const std::filesystem::path &part : P.relative_path())
      named.push_back(part.string());
    return named;
  };
  // Parts still to be resolved. A link's target is put in at the front, so links inside the target
  // are followed as well.
  std::deque<std::string> left;
  for (std::string &part : parts(Path.substr(Root.size())))
    left.push_back(std::move(part));
  std::vector<std::string> done; // the parts resolved, below Root
  const auto joined = [&] {
    std::string path = Root;
    for (const std::string &part : done)
      path += "/" + part;
    return path;
  };
  int links = 0;
  while (!left.empty()) {
    const std::string part = std::move(left.front());
    left.pop_front();
    if (part.empty() || part == ".")
      continue;
    // Applied to the resolved parts, so after a link it leaves the target's folder, not the
    // link's. With nothing resolved yet it stays at Root.
    if (part == "..") {
      if (!done.empty())
        done.pop_back();
      continue;
    }
    const std::string at = joined() + "/" + part;
    std::error_code error;
    // A part that does not exist is no link either and is simply kept; KindOf on the finished path
    // then tells that it is missing.
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, error))) {
      done.push_back(part);
      continue;
    }
    if (++links > MaxLinks) {
      Kind = FileKind::LinkLoop;
      return Path;
    }
    const std::filesystem::path target = std::filesystem::read_symlink(at, error);
    if (error) {
      Kind = FileKind::Denied;
      return Path;
    }
    // An absolute target starts again from Root. A relative one goes on from the folder holding
    // the link, as the link itself was not added to done.
    if (target.is_absolute())
      done.clear();
    const std::vector<std::string> named = parts(target);
    left.insert(left.begin(), named.begin(), named.end());
  }
  const std::string real = joined();
  Kind = KindOf(real);
  // A link to nothing where the name itself is a link (not a folder on
  // the way to it).
  if (Kind == FileKind::Missing && links > 0) {
    const std::size_t slash = Path.rfind('/');
    FileKind above = FileKind::Missing;
    // Resolves the folder alone, then asks whether the last part is a link in it. If "/r/a.so"
    // links to a missing "b.so" it is dangling; if "/r/lib" links to a missing folder,
    // "/r/lib/x.so" stays missing. The recursion ends because the path gets shorter by one part
    // each time, down to Root itself.
    const std::string folder = ResolveInRoot(Root, Path.substr(0, slash), above);
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(folder + Path.substr(slash), error)))
      Kind = FileKind::DanglingLink;
  }
  return real;
}

std::string ImageCache::RealPath(const std::string &Path) {
  FileKind kind = FileKind::Missing;
  return Root.empty() ? Path : ResolveInRoot(Root, Path, kind);
}

FileKind ImageCache::KindAt(const std::string &Path) {
  if (Root.empty())
    return KindOf(Path);
  FileKind kind = FileKind::Missing;
  ResolveInRoot(Root, Path, kind);
  return kind;
}

// Keyed by the path as asked for, not the resolved one. Failures are kept too, so an unreadable
// file is not tried again, and the reference returned stays valid while the cache lives.
const ImageCache::File &ImageCache::At(const std::string &Path) {
  auto known = files_.find(Path);
  if (known != files_.end())
    return known->second;
  File file;
  OpenedFile bytes;
  const std::string real = RealPath(Path);
  // The kind is tested first, so a folder or a device is not opened.
  if (KindOf(real) != FileKind::Regular || OpenFile(real, bytes) != ReadStatus::Ok) {
    file.NotAnImage = "it cannot be read";
  } else {
    file.Read = image::ReadImage(bytes);
    if (!file.Read)
      file.NotAnImage =
          image::DescribeNonImage(bytes.Read(0, std::min<std::uint64_t>(bytes.Size(), image::NonImageStart)));
  }
  return files_.emplace(Path, std::move(file)).first->second;
}

// Prefers a whole read already made. Header-only results stay in a map of their own, so that At
// does not hand out an image without its imports and exports.
const ImageCache::File &ImageCache::Headers(const std::string &Path) {
  if (const auto whole = files_.find(Path); whole != files_.end())
    return whole->second;
  if (const auto known = headers_.find(Path); known != headers_.end())
    return known->second;
  // A PE file's headers lie in its first page or so; headers that are not
  // all there take the whole read, and so does every file where the loader
  // takes ELF (its search reads what the dynamic linker reads).
  constexpr std::size_t HeaderBytes = 4096;
  std::vector<std::uint8_t> start;
  if (ReadHeadersOnly() && KindOf(RealPath(Path)) == FileKind::Regular &&
      ReadFileStart(RealPath(Path), HeaderBytes, start) == ReadStatus::Ok)
    if (std::optional<Image> headers = image::ReadPeHeaders(ByteView(start.data(), start.size()));
        headers && !headers->Damaged())
      return headers_.emplace(Path, File{std::move(headers), {}}).first->second;
  return At(Path);
}

Walked WalkDependencies(const std::string &Path, const Image &Library, DependencyResolver &Resolver,
                        WalkOptions Options) {
  Walk walk(Resolver, Options);
  Walked walked;
  walked.Problem = walk.From(Path, Library);
  walked.Resolved = std::move(walk.Resolved);
  // An unresolved import leaves Missing and Others empty, as every file up to it was found.
  if (walked.Problem && walked.Problem->What != DependencyProblem::Kind::UnresolvedImport) {
    // The rest of the tree, past every missing file: what else is missing.
    WalkOptions every = Options;
    // With the check on, an unresolved import would end the second walk before the tree was
    // covered.
    every.CheckImports = false;
    // A new Walk, because the first one's visited_ would hide files it had already entered. The
    // files themselves come from the cache.
    Walk rest(Resolver, every, true);
    rest.From(Path, Library);
    if (Library.Kind == image::Format::Elf) {
      // The tree's missing names depth first, as "ldd -r" lists them.
      Walk names(Resolver, every, true);
      names.Visit(Path, Library);
      // For ELF, Missing thus runs depth first while Others keeps the breadth first order, so the
      // two must not be matched by index.
      rest.Missing = std::move(names.Missing);
    }
    walked.Missing = std::move(rest.Missing);
    // Copied after the move above, so that the first problem and each of the others carry the same
    // full list.
    walked.Problem->AllMissing = walked.Missing;
    walked.Others = std::move(rest.Problems);
    for (DependencyProblem &other : walked.Others)
      other.AllMissing = walked.Missing;
  }
  return walked;
}

// "and" joins the last item only if nothing is left out: three items give "a, b and c", but with
// Most at 2 "a, b and 1 more". An empty list gives an empty string.
std::string Listed(const std::vector<std::string> &Items, std::size_t Most) {
  const std::size_t shown = std::min(Items.size(), Most);
  std::string said;
  for (std::size_t i = 0; i < shown; ++i)
    said += (i == 0 ? "" : i + 1 == shown && shown == Items.size() ? " and " : ", ") + Items[i];
  if (shown < Items.size())
    said += " and " + std::to_string(Items.size() - shown) + " more";
  return said;
}

// Chain must hold at least one name. With just one, the sentence is "a, which " and End.
std::string ChainSentence(const std::vector<std::string> &Chain, const std::string &End) {
  std::string sentence = Chain.front();
  for (std::size_t i = 1; i < Chain.size(); ++i)
    sentence += (i == 1 ? " needs " : ", which needs ") + Chain[i];
  return sentence + ", which " + End;
}

// The kind settles most cases without opening the file; only a regular file gets as far as its
// headers.
std::string WhatIsAt(const std::string &Path, ImageCache &Files) {
  switch (Files.KindAt(Path)) {
  case FileKind::Missing:
  case FileKind::NotUnderFolder:
  case FileKind::NameTooLong:
    return "absent";
  case FileKind::DanglingLink: {
    const std::string target = LinkTarget(Path);
    return "link-to-missing" + (target.empty() ? std::string() : " " + target);
  }
  case FileKind::LinkLoop:
    return "link-loop";
  case FileKind::Denied:
    return "unreadable";
  case FileKind::Directory:
  case FileKind::Other:
    return "not-a-library";
  case FileKind::Regular:
    break;
  }
  const ImageCache::File &file = Files.Headers(Path);
  if (!file.Read)
    return "not-a-library";
  // Parsed well, but not for this machine. The width is left out when Bits is 0.
  if (!LoadableHere(*file.Read))
    return "other-architecture " + (file.Read->Bits ? std::to_string(file.Read->Bits) + "-bit " : std::string()) +
           file.Read->Arch;
  return "library";
}

// The shared fields are set for every kind and may be empty; the switch then chooses the reason
// and the sentence.
void TellProblem(Verdict &V, const DependencyProblem &Problem) {
  V.Dependency = Problem.Dependency;
  V.Chain = Problem.Chain;
  V.Searched = Problem.Searched;
  V.DependenciesMissing = Problem.AllMissing;
  V.SymbolsUnresolved = Problem.Symbols;
  switch (Problem.What) {
  case DependencyProblem::Kind::Missing:
    V.Why = Reason::MissingDependency;
    V.Detail = ChainSentence(Problem.Chain, "cannot be found");
    if (!Problem.Why.empty())
      V.Detail += ": " + Problem.Why;
    return;
  case DependencyProblem::Kind::WrongArchitecture:
    V.Why = Reason::WrongArchitecture;
    V.Detail = ChainSentence(Problem.Chain, "is built for another architecture (" + Problem.Rejected + "): an " +
                                                image::BuildArch() + " program cannot load it");
    return;
  case DependencyProblem::Kind::NotALibrary:
    V.Why = Reason::NotALibrary;
    V.Detail = ChainSentence(Problem.Chain,
                             "is not a library: the loader found " + Problem.Rejected + ", and " + Problem.RejectedIs);
    return;
  case DependencyProblem::Kind::UnresolvedImport: {
    V.Why = Reason::UnresolvedSymbol;
    V.Symbol = Problem.Symbol;
    // Chain ends with the exporting library, so the importer is the one before it.
    const std::string importer = Problem.Chain.size() >= 2 ? Problem.Chain[Problem.Chain.size() - 2] : "it";
    V.Detail = importer + " imports " + Problem.Symbol + " from " + Problem.Dependency + ", which does not export it";
    // A longer chain also tells how the importer came in: for a, b and c it adds "(a needs b,
    // which is loaded with it)". The closing bracket travels in the End argument.
    if (Problem.Chain.size() > 2)
      V.Detail += " (" + ChainSentence(std::vector<std::string>(Problem.Chain.begin(), Problem.Chain.end() - 1),
                                       "is loaded with it)");
    return;
  }
  }
}

} // namespace probe
