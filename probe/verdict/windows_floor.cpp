/*
 * Walks the import tables of a library and of the DLLs it would ship, looks up each imported name
 * in a table of patterns, and sorts the answers into the oldest Windows that will do, a ship list,
 * and the lacks of a fresh Windows. ReadWindowsNeeds runs the walk and hands over what it
 * gathered; JudgeWindowsFresh then turns the lacks into a verdict from those lists alone. One
 * Reading object holds the state of a walk: the files and names already met and the newest Windows
 * required so far. The first lack met becomes the verdict's headline, so the order of the walk
 * matters.
 */
#include "verdict/windows_floor.h"

#include <algorithm>
#include <set>

#include <image/text.h>

namespace probe {

namespace {

// The first matching row wins, so a narrow pattern must stand before a wider one that also covers
// it. Columns a kind does not use get fillers: Since means nothing in a Lacks row, and How is
// Other in the rest, which keeps Visit's test for Debug from matching them.
constexpr WindowsDllRow Table[] = {
#define WINDOWS_LACKS(Name, What, How, Source)                                                                         \
  {WindowsDllRow::Kind::Lacks, Name, What, LackKind::How, WindowsVersion::WindowsVista, Source},
#define WINDOWS_HAS(Name, Since, Source)                                                                               \
  {WindowsDllRow::Kind::Has, Name, "", LackKind::Other, WindowsVersion::Since, Source},
#define WINDOWS_API_SET(Name, Since, Source)                                                                           \
  {WindowsDllRow::Kind::ApiSet, Name, "", LackKind::Other, WindowsVersion::Since, Source},
#include "verdict/windows_dlls.inc"
#undef WINDOWS_LACKS
#undef WINDOWS_HAS
#undef WINDOWS_API_SET
};

// Only the first star is a wildcard. "ab*.dll" matches "abc12.dll": head "ab", tail ".dll", 9
// characters against the 6 needed.
bool Matches(std::string_view Pattern, std::string_view Name) {
  const std::size_t star = Pattern.find('*');
  if (star == std::string_view::npos)
    return Pattern == Name;
  const std::string_view head = Pattern.substr(0, star), tail = Pattern.substr(star + 1);
  // The length test comes first: it keeps the tail's offset from wrapping below zero, and head and
  // tail from sharing characters, as when "ab*ba" meets "aba" (3 characters, 4 needed).
  return Name.size() >= head.size() + tail.size() && Name.substr(0, head.size()) == head &&
         Name.substr(Name.size() - tail.size()) == tail;
}

// The redistributable's name for the library's architecture.
std::string RedistributableArch(const std::string &Arch) {
  if (Arch == "x86-64")
    return "x64";
  if (Arch == "aarch64")
    return "ARM64";
  return Arch;
}

// What a lacking DLL is, with the architecture of the build users need
// where the runtime comes in one build per architecture.
std::string WhatItIs(const WindowsDllRow &Row, const std::string &Arch) {
  std::string what(Row.What);
  const bool perArch =
      Row.How == LackKind::Redistributable || Row.How == LackKind::SideBySide || Row.How == LackKind::Debug;
  // A description that already has a bracket is left as it is; otherwise "X runtime" for x86-64
  // becomes "X runtime, x64".
  if (perArch && what.find('(') == std::string::npos && !Arch.empty())
    what += ", " + RedistributableArch(Arch);
  return what;
}

// What to do about a lacking DLL, by how users get it.
const char *Remedy(LackKind How) {
  switch (How) {
  case LackKind::Redistributable:
    return "ship it beside the library or have users install the redistributable";
  case LackKind::SideBySide:
    return "have users install the redistributable (a side-by-side assembly, which the loader finds through the "
           "library's manifest)";
  case LackKind::Debug:
    return "a debug build, which users never have and which may not be redistributed: build the library in release "
           "(/MD, not /MDd)";
  case LackKind::MinGW:
    return "ship it beside the library (from the toolchain that built it), or link it in with -static-libgcc "
           "-static-libstdc++ (-static for libwinpthread-1.dll)";
  case LackKind::DirectX:
    return "ship it beside the library or have users install the DirectX End-User Runtime";
  case LackKind::Other:
    break;
  }
  return "ship it beside the library or have users install it";
}

// The Universal C runtime: its DLL and its API sets.
bool UniversalCrt(std::string_view Lower) {
  // Lower must be folded already. The prefix is 15 characters long, and substr simply returns less
  // for a shorter name.
  return Lower == "ucrtbase.dll" || Lower.substr(0, 15) == "api-ms-win-crt-";
}

// The parameter hides the function Name, hence the probe:: qualifier.
std::string UniversalCrtLack(const std::string &Name, WindowsVersion Since) {
  return Name + " is the Universal C runtime, part of Windows only since " + probe::Name(Since) +
         ", and the host runs on " + probe::Name(OldestHostWindows) +
         " and later: older Windows have it only through Windows Update's Universal C Runtime update or the Visual "
         "C++ Redistributable";
}

// Why a name of Windows' own is not to be shipped.
std::string NotToShipWhy(const WindowsDllRow *Row, std::string_view Lower) {
  // Tested before the row's kind, since the runtime's API sets would otherwise get the general API
  // set wording. Row may be null, for a name the table does not settle.
  if (UniversalCrt(Lower))
    return "the Universal C runtime: part of Windows 10 and later (on Windows Vista to 8.1 through Windows Update's "
           "Universal C Runtime update), not to ship";
  if (Row && Row->Row == WindowsDllRow::Kind::ApiSet)
    return std::string("an API set (since ") + Name(Row->Since) +
           "): Windows' loader resolves it to a DLL of its own, there is no file to ship";
  if (!Row)
    return WindowsApiSet(Lower) ? "an API set, not in the table: Windows' loader resolves it, there is no file to ship"
                                : "in this system's folder, not in the table: taken for Windows' own";
  return Row->Since == OldestHostWindows ? std::string("part of every Windows")
                                         : std::string("part of Windows since ") + Name(Row->Since);
}

// Made for one walk: the sets are never cleared, so a second library needs a new object. The
// resolver is held by reference and must outlive it.
class Reading {
public:
  Reading(DependencyResolver &Resolver, const std::string &Arch) : resolver_(Resolver), arch_(Arch) {}

  // Chain must not be empty: it runs from the library down to Node's own name, and its last entry
  // is reported as the importer.
  void Visit(const std::string &Path, const Image &Node, std::vector<std::string> Chain) {
    constexpr std::size_t MaxFiles = 256;
    // Stops import cycles and bounds the walk. Past the limit it returns quietly, keeping what was
    // gathered so far.
    if (visited_.size() > MaxFiles || !visited_.insert(image::FoldAscii(Path)).second)
      return;
    std::vector<std::string> names = Node.Needed;
    // Delay-loaded DLLs count as needed too, but come after the ordinary imports and everything
    // below those.
    names.insert(names.end(), Node.DelayNeeded.begin(), Node.DelayNeeded.end());
    const std::string importer = Chain.back();
    for (const std::string &name : names) {
      const std::string lower = image::FoldAscii(name);
      // A name is judged once in the whole walk, whatever its case, so a DLL that several others
      // import is reported with the chain of the first importer reached.
      if (!seen_.insert(lower).second)
        continue;
      std::vector<std::string> chain = Chain;
      chain.push_back(name);
      const WindowsDllRow *row = WindowsDllRowFor(lower);
      // Settled before any search, as there is no file to find. An API set without a row is listed
      // with no version, and neither raises the floor nor counts as a lack.
      if (WindowsApiSet(lower)) {
        const bool known = row && row->Row == WindowsDllRow::Kind::ApiSet;
        Needs.Floor.ApiSets.push_back({name, known ? Name(row->Since) : "", importer});
        Needs.Ship.DoNotShip.push_back({name, "", NotToShipWhy(known ? row : nullptr, lower)});
        if (known) {
          Newer(row->Since);
          if (row->Since > OldestHostWindows && UniversalCrt(lower))
            Lack(chain, UniversalCrtLack(name, row->Since));
          else if (row->Since > OldestHostWindows)
            Lack(chain, name + " is an API set that Windows resolves only since " + Name(row->Since) +
                            ", and the host runs on " + Name(OldestHostWindows) + " and later: build against the " +
                            "older Windows' own DLLs (a lower _WIN32_WINNT), or say that the library needs " +
                            Name(row->Since));
        }
        continue;
      }
      // The importer may itself lie outside the library's folder, so its own folder is tried
      // before the resolver's search.
      const std::string beside = JoinPath(FolderOf(Path), name);
      std::string found;
      bool own = false; // beside its importer, as the loader looks first
      if (KindOf(beside) == FileKind::Regular && resolver_.Files.At(beside).Read) {
        found = beside;
        own = true;
      } else {
        const DependencyResolver::Lookup lookup = resolver_.Find(name, {Path});
        found = lookup.Path;
        // A copy in the library's folder also counts as brought along, even when its importer lies
        // elsewhere.
        own = !found.empty() && lookup.Rule == image::SearchRule::LibraryFolder;
      }
      const bool system = !found.empty() && !own && resolver_.System(found);
      // A DLL of Windows' own is not walked further, even when a copy lies beside the library: its
      // imports are Windows' concern.
      if (row && row->Row == WindowsDllRow::Kind::Has) {
        Needs.Ship.DoNotShip.push_back(
            {name, found,
             own ? "part of Windows (" + NotToShipWhy(row, lower) + "): the copy beside the library is not to ship"
                 : NotToShipWhy(row, lower),
             own});
        Newer(row->Since);
        if (row->Since > OldestHostWindows && UniversalCrt(lower))
          Lack(chain, UniversalCrtLack(name, row->Since));
        else if (row->Since > OldestHostWindows)
          Lack(chain, name + " is part of Windows only since " + Name(row->Since) + ", and the host runs on " +
                          Name(OldestHostWindows) + " and later: say that the library needs " + Name(row->Since));
        continue;
      }
      // Listed as missing on a fresh Windows even when a copy is beside the library; only without
      // that copy does it become a lack that decides the verdict.
      if (row && row->Row == WindowsDllRow::Kind::Lacks) {
        const std::string what = WhatItIs(*row, arch_);
        Needs.Floor.MissingOnFresh.push_back({name, what, importer});
        if (!own)
          Lack(chain, name + " is not part of Windows (" + what + "): " + Remedy(row->How));
      } else if (found.empty()) {
        Lack(chain, name + " is not part of Windows, and is nowhere here: ship it beside the library");
      } else if (system) {
        // Neither in the table nor beside it: the system's, as far as this
        // machine tells.
        Needs.Ship.DoNotShip.push_back({name, found, NotToShipWhy(nullptr, lower)});
        // Leaves before the ship list, so further down a system copy can only belong to a Lacks
        // row.
        continue;
      } else if (!own) {
        Lack(chain, name + " is not part of Windows, and here it is not beside the library but at " + found +
                        ": ship it beside the library");
      }
      // Applies to a copy beside the library as well: it gets no path to ship, and its imports are
      // not followed.
      if (row && row->How == LackKind::Debug) {
        Needs.Ship.Bring.push_back({name, std::nullopt, "a debug runtime, which may not be shipped"});
        continue;
      }
      // Neither case gives a file to ship, so the entry has no path and the walk does not go below
      // it.
      if (found.empty() || system) {
        Needs.Ship.Bring.push_back(
            {name, std::nullopt,
             system ? "only this system's built-in copy, " + found + ", which Windows lacks: take it from its maker"
                    : "found nowhere here"});
        continue;
      }
      Needs.Ship.Bring.push_back({name, found});
      // A file that cannot be read as an image stays on the ship list, but its imports remain
      // unknown.
      if (const std::optional<Image> &dependency = resolver_.Files.At(found).Read)
        Visit(found, *dependency, chain);
    }
  }

  WindowsNeeds Needs;

private:
  // Keeps the maximum: after Windows 8, a row since Windows 7 leaves the floor at Windows 8.
  void Newer(WindowsVersion Since) {
    if (Since > newest_)
      newest_ = Since;
    Needs.Floor.LoadsOn = Name(newest_);
  }
  void Lack(const std::vector<std::string> &Chain, std::string Detail) {
    Needs.OnFresh.push_back({Chain, std::move(Detail)});
  }

  DependencyResolver &resolver_;
  std::string arch_;
  WindowsVersion newest_ = OldestHostWindows;
  std::set<std::string> visited_, seen_;
};

} // namespace

const char *Name(WindowsVersion Version) {
  switch (Version) {
  case WindowsVersion::WindowsVista:
    return "Windows Vista";
  case WindowsVersion::Windows7:
    return "Windows 7";
  case WindowsVersion::Windows8:
    return "Windows 8";
  case WindowsVersion::Windows81:
    return "Windows 8.1";
  case WindowsVersion::Windows10:
    return "Windows 10";
  case WindowsVersion::Windows10_1607:
    return "Windows 10 1607";
  case WindowsVersion::Windows10_1803:
    return "Windows 10 1803";
  }
  // Reached only by a value outside the enumeration; without a default label, compilers can warn
  // when a new version has no case.
  return "Windows";
}

std::span<const WindowsDllRow> WindowsDllTable() { return Table; }

// The pointer leads into the static table, so it stays valid for the whole run.
const WindowsDllRow *WindowsDllRowFor(std::string_view Name) {
  const std::string lower = image::FoldAscii(Name);
  for (const WindowsDllRow &row : Table)
    if (Matches(row.Pattern, lower))
      return &row;
  return nullptr;
}

bool WindowsApiSet(std::string_view Name) {
  const std::string lower = image::FoldAscii(Name);
  return lower.rfind("api-ms-", 0) == 0 || lower.rfind("ext-ms-", 0) == 0;
}

WindowsNeeds ReadWindowsNeeds(const std::string &Path, const Image &Library, DependencyResolver &Resolver) {
  Reading reading(Resolver, Library.Arch);
  // Set beforehand because Newer runs only for rows with a version: a library that meets none
  // still gets the oldest Windows as its floor.
  reading.Needs.Floor.LoadsOn = Name(OldestHostWindows);
  reading.Visit(Path, Library, {FileName(Path)});
  // A member of a local object is not moved implicitly on return; without std::move the lists
  // would be copied.
  return std::move(reading.Needs);
}

// When nothing is lacking, V is left untouched.
bool JudgeWindowsFresh(Verdict &V, const WindowsNeeds &Needs) {
  if (Needs.OnFresh.empty())
    return false;
  const WindowsNeeds::Lack &first = Needs.OnFresh.front();
  V.Why = Reason::MissingDependency;
  V.Dependency = first.Chain.back();
  V.Chain = first.Chain;
  // The table decided, not a search, so folders noted earlier would mislead beside this verdict.
  V.Searched.clear();
  V.DependenciesMissing.clear();
  for (const WindowsNeeds::Lack &lack : Needs.OnFresh)
    V.DependenciesMissing.push_back(lack.Chain.back());
  V.Detail = std::string("on ") + std::string(WindowsFreshTarget) + " (from the table): " + first.Detail;
  // A chain of two is a direct import and needs no explanation. For a.dll, b.dll, c.dll the
  // bracket tells how b.dll is reached; c.dll is dropped because the detail already names it.
  if (first.Chain.size() > 2)
    V.Detail +=
        " (" + ChainSentence(std::vector<std::string>(first.Chain.begin(), first.Chain.end() - 1), "is beside it)");
  return true;
}

} // namespace probe
