// A library judged against another system's files, as that system's loader
// would take them, without running anything there; and what to ship beside
// it so that it loads there.
#include "verdict/target.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>
#include <string_view>

#include "verdict/dependencies.h"

namespace probe {

namespace {

// What a library that must not be shipped is, by its name before ".so".
struct NotShipped {
  std::string_view Base;
  const char *Why;
};

constexpr const char *CLibrary =
    "the C library and its loader are the system's own: a copy of another system's does not "
    "work with its loader, and the library must be built against an older one instead";
constexpr const char *GraphicsLoader = "a graphics loader is the system's own, which leads to its driver";
constexpr const char *Toolkit = "the host's toolkit: the host has loaded the system's own before the library, and a "
                                "second copy in one process breaks both";

constexpr std::array<NotShipped, 36> NotShippedNames{{
    {"libc", CLibrary},
    {"libm", CLibrary},
    {"libpthread", CLibrary},
    {"libdl", CLibrary},
    {"librt", CLibrary},
    {"libresolv", CLibrary},
    {"libutil", CLibrary},
    {"libanl", CLibrary},
    {"ld-linux", CLibrary},
    {"ld-linux-x86-64", CLibrary},
    {"ld-linux-aarch64", CLibrary},
    {"libGL", GraphicsLoader},
    {"libEGL", GraphicsLoader},
    {"libGLX", GraphicsLoader},
    {"libGLdispatch", GraphicsLoader},
    {"libOpenGL", GraphicsLoader},
    {"libGLESv1_CM", GraphicsLoader},
    {"libGLESv2", GraphicsLoader},
    {"libvulkan", GraphicsLoader},
    {"libgtk-3", Toolkit},
    {"libgdk-3", Toolkit},
    {"libglib-2.0", Toolkit},
    {"libgobject-2.0", Toolkit},
    {"libgio-2.0", Toolkit},
    {"libgmodule-2.0", Toolkit},
    {"libgthread-2.0", Toolkit},
    {"libpango-1.0", Toolkit},
    {"libpangocairo-1.0", Toolkit},
    {"libpangoft2-1.0", Toolkit},
    {"libcairo", Toolkit},
    {"libcairo-gobject", Toolkit},
    {"libgdk_pixbuf-2.0", Toolkit},
    {"libatk-1.0", Toolkit},
    {"libatk-bridge-2.0", Toolkit},
    {"libharfbuzz", Toolkit},
    {"libX11", Toolkit},
}};

// Why Name must not be shipped; null when it may be.
const char *NotToShip(const std::string &Name) {
  const std::string base = Name.substr(0, Name.find(".so"));
  for (const NotShipped &row : NotShippedNames)
    if (base == row.Base)
      return row.Why;
  return nullptr;
}

bool Defines(const Image &File, const std::string &Version) {
  return std::find(File.VersionsDefined.begin(), File.VersionsDefined.end(), Version) != File.VersionsDefined.end();
}

// The libraries the host's own program links, which the process holds
// before it loads the library: the worker's, which is linked like it.
std::vector<std::string> HostLibraries() {
  const std::string worker = HostImageWorkerPath();
  if (worker.empty())
    return {};
  ImageCache files;
  const std::optional<Image> &read = files.At(worker).Read;
  return read ? read->Needed : std::vector<std::string>{};
}

// The system's own file for Name at the target: found by its cache or
// system folders alone, not beside the library.
std::string SystemsOwn(DependencyResolver &There, const std::string &Name) {
  const DependencyResolver::Lookup found = There.Find(Name, {});
  return found.Path;
}

} // namespace

bool TargetIsRoot(const std::string &Target) {
  return Target.find('/') != std::string::npos || KindOf(Target) == FileKind::Directory;
}

std::string CheckTarget(const std::string &Target) {
  if (Target.empty())
    return "--target needs a folder holding a system's root";
  if (!TargetIsRoot(Target))
    return "--target takes a folder holding a system's root, and there is no folder " + Target;
  if (KindOf(Target) != FileKind::Directory)
    return "--target " + Target + " is no folder";
  if (NativeFormat() != image::Format::Elf)
    return "--target ROOT judges a Linux library against a Linux system's files, which this probe does not load";
  return {};
}

void JudgeOnTarget(Verdict &V, const std::string &Path, const Image &Library, const Request &Asked) {
  std::error_code error;
  std::string root = std::filesystem::canonical(Asked.Target, error).string();
  if (error)
    root = Asked.Target;
  while (root.size() > 1 && root.back() == '/')
    root.pop_back();
  V.Target = TargetSystem{Asked.Target, root, false};
  const std::string name = FileName(Path);
  const std::vector<std::string> host = HostLibraries();
  if (!FindProblemInRoot(V, Path, Library, root, host)) {
    const auto exported = std::find_if(Library.Exports.begin(), Library.Exports.end(),
                                       [&](const image::ExportedSymbol &S) { return S.Name == Asked.Export; });
    if (exported == Library.Exports.end()) {
      V.Why = Reason::NoExport;
      V.Detail = name + " would load, but it exports no " + Asked.Export;
    } else if (exported->Kind != image::SymbolKind::Function) {
      V.Why = Reason::NotAFunction;
      V.Detail = name + " would load, but its " + Asked.Export + " is no function";
    } else {
      // What the files cannot tell: what its constructors do, and what
      // the export returns, are known only by running it there.
      V.Detail = "it would load (judged from its files; not run there): what its constructors do and what " +
                 Asked.Export + " returns are not known";
    }
    // The host itself needs its toolkit there before it loads anything.
    const auto there = RootResolver(root);
    std::string lacking;
    for (const std::string &library : host)
      if (there->Find(library, {}).Path.empty())
        lacking += (lacking.empty() ? "" : ", ") + library;
    if (!lacking.empty())
      V.Detail += "; but the host itself needs " + lacking + ", which the system lacks, and does not start there";
  }
  V.Detail = "on " + root + ": " + V.Detail;
  V.Ship = ShipFor(Path, Library, root);
}

ShipList ShipFor(const std::string &Path, const Image &Library, const std::string &Root) {
  ShipList ship;
  const auto here = PlatformResolver(Path);
  const auto there = Root.empty() ? nullptr : RootResolver(Root);
  const Walked walked = WalkDependencies(Path, Library, *here, {.FollowSystem = true});
  // The libraries to bring, by name, and the files that need from them.
  std::set<std::string> bring, seen;
  std::vector<std::pair<std::string, std::string>> brought; // name, path here
  const auto versionsOf = [&](const std::string &Name) {
    // Every version of Name that the library or a file brought with it needs.
    std::vector<std::string> versions;
    const auto add = [&](const Image &File) {
      for (const Image::VersionNeed &need : File.VersionsNeeded)
        if (need.File == Name && std::find(versions.begin(), versions.end(), need.Version) == versions.end())
          versions.push_back(need.Version);
    };
    add(Library);
    for (const auto &[name, path] : brought)
      if (const std::optional<Image> &file = here->Files.At(path).Read)
        add(*file);
    return versions;
  };
  // What the system's own file for Name lacks of the versions needed; empty
  // when it has them all. Missing: it has no such file.
  const auto lacks = [&](const std::string &Name, bool &Missing) {
    Missing = false;
    const std::string own = SystemsOwn(*there, Name);
    const std::optional<Image> *file = own.empty() ? nullptr : &there->Files.At(own).Read;
    if (!file || !*file) {
      Missing = true;
      return std::string();
    }
    std::string lacking;
    for (const std::string &version : versionsOf(Name))
      if (!Defines(**file, version))
        lacking += (lacking.empty() ? "" : ", ") + version;
    return lacking;
  };
  for (const ResolvedDependency &found : walked.Resolved) {
    const std::string &name = found.Chain.back();
    if (!seen.insert(name).second)
      continue;
    // A dependency of a library the system has of its own is that one's.
    bool ours = true;
    for (std::size_t i = 1; i + 1 < found.Chain.size(); ++i)
      ours = ours && bring.count(found.Chain[i]);
    if (!ours)
      continue;
    const bool beside = !here->System(found.Path);
    if (const char *why = NotToShip(name)) {
      bool missing = false;
      const std::string lacking = there && !beside ? lacks(name, missing) : std::string();
      if (beside)
        ship.DoNotShip.push_back({name, found.Path, why});
      else if (missing || !lacking.empty())
        ship.DoNotShip.push_back(
            {name, found.Path,
             std::string(why) + (missing ? "; the system has none" : "; the system's lacks " + lacking)});
      continue;
    }
    bool take = beside;
    std::string why;
    if (there) {
      bool missing = false;
      const std::string lacking = lacks(name, missing);
      take = missing || !lacking.empty();
      if (!missing && !lacking.empty())
        why = "the system's own lacks " + lacking;
    }
    if (take) {
      bring.insert(name);
      brought.emplace_back(name, found.Path);
      ship.Bring.push_back({name, found.Path, why});
    }
  }
  // A file brought from here that needs more of the system than it has
  // does not load there either: the C library's versions above all.
  if (there)
    for (ShipEntry &entry : ship.Bring) {
      if (!entry.Path)
        continue;
      const std::optional<Image> &file = here->Files.At(*entry.Path).Read;
      if (!file)
        continue;
      std::string blocked;
      for (const Image::VersionNeed &need : file->VersionsNeeded) {
        if (bring.count(need.File))
          continue;
        const std::string own = SystemsOwn(*there, need.File);
        const std::optional<Image> *defining = own.empty() ? nullptr : &there->Files.At(own).Read;
        if (defining && *defining && !Defines(**defining, need.Version) && blocked.find(need.Version) == blocked.npos)
          blocked += (blocked.empty() ? "" : ", ") + need.Version + " of " + need.File;
      }
      if (!blocked.empty())
        entry.Why += (entry.Why.empty() ? "" : "; ") + std::string("the one found here needs ") + blocked +
                     ", which the system lacks: bring one built on an older system";
    }
  // A library of those it must not ship that sits beside it, needed or
  // not, is said too: copied along with it, it would be found first.
  // A library judged in a system folder of this machine is among the
  // system's own, which are no builder's to ship.
  std::vector<std::string> besides;
  std::string listError;
  const std::vector<std::string> systemFolders = image::ElfSystemFolders(image::BuildArch());
  const std::string folder = FolderOf(Path);
  if (std::find(systemFolders.begin(), systemFolders.end(), folder) == systemFolders.end() &&
      ListLibraries(folder, besides, listError))
    for (const std::string &file : besides) {
      const std::string name = FileName(file);
      const char *why = NotToShip(name);
      if (why && std::none_of(ship.DoNotShip.begin(), ship.DoNotShip.end(),
                              [&](const ShipEntry &E) { return E.Path == file || E.Name == name; }))
        ship.DoNotShip.push_back({name, file, why});
    }
  return ship;
}

} // namespace probe
