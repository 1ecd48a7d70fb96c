/*
 * Works out from an ELF library's symbol-version needs which Linux releases can load it, by a
 * table of each release's runtime versions, without running anything. ParseReleases checks the
 * table text strictly, and Releases keeps the parsed rows for the later lookups. ReadOwn gathers
 * the library and the non-system files it brings, VersionsNeeded reduces them to what the system
 * must supply, and from there the path forks: FloorOf finds the oldest release that suffices,
 * while LackedOn and JudgeFromTable say what one given release lacks. The rows of a family must
 * run oldest first, since the searches take the first row that fits.
 */
#include "verdict/floor.h"

#include <algorithm>
#include <map>
#include <set>

#include "verdict/dependencies.h"
#include "verdict/near_miss.h"

namespace probe {

// releases.tsv as built into the probe (probe/CMakeLists.txt writes it).
extern const std::string_view ReleasesTable;

namespace {

// Empty parts are kept, so "a,,b" gives "a", "" and "b", and an empty text gives one empty part.
// ParseReleases relies on this: an empty column still counts as a field, and an empty name is seen
// and refused.
std::vector<std::string> SplitOn(std::string_view Text, char Separator) {
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    const std::size_t end = Text.find(Separator, at);
    parts.emplace_back(Text.substr(at, end == Text.npos ? Text.npos : end - at));
    if (end == Text.npos)
      return parts;
    at = end + 1;
  }
}

// Takes each run of digits as one number and skips the rest, so a full version name works as well
// as a bare figure: GLIBC_2.34 gives 2 and 34, and 3.4.28 gives 3, 4 and 28.
std::vector<std::uint64_t> Numbers(std::string_view Version) {
  std::vector<std::uint64_t> numbers;
  for (std::size_t at = 0; at < Version.size();) {
    if (Version[at] < '0' || Version[at] > '9') {
      ++at;
      continue;
    }
    std::uint64_t number = 0;
    // A number too large for 64 bits stops growing instead of wrapping round to a small one; its
    // further digits are consumed all the same, so they do not start a new number.
    for (; at < Version.size() && Version[at] >= '0' && Version[at] <= '9'; ++at)
      number = number < (UINT64_MAX - 9) / 10 ? number * 10 + static_cast<std::uint64_t>(Version[at] - '0') : number;
    numbers.push_back(number);
  }
  return numbers;
}

// "2.31", "3.4.28": numbers one dot apart.
bool IsVersion(std::string_view Text) {
  if (Text.empty() || Text.front() == '.' || Text.back() == '.' || Text.find("..") != Text.npos)
    return false;
  return std::all_of(Text.begin(), Text.end(), [](char C) { return C == '.' || (C >= '0' && C <= '9'); });
}

// The families of symbol versions the table holds, and its column of each.
struct Family {
  std::string_view Prefix;
  // A pointer to the member of Release, so that Has and NewestOn read the right column of a row
  // without a case for each family.
  std::string Release::*Column;
  std::string_view Runtime; // the library that defines them, for the summary
};
// GLIBC_ must stay first: FloorOf takes &Families[0] as glibc when it forms a manylinux tag. The
// entries' addresses also serve as keys of its map of needs.
constexpr Family Families[] = {
    {"GLIBC_", &Release::Glibc, "glibc"},
    {"GLIBCXX_", &Release::Glibcxx, "libstdc++"},
    {"CXXABI_", &Release::Cxxabi, "libstdc++"},
    {"GCC_", &Release::Gcc, "libgcc_s"},
};

// The name of a version before its number: "GLIBC_" of GLIBC_2.34.
std::string_view Prefix(std::string_view Version) { return Version.substr(0, Version.find_first_of("0123456789")); }

// The table's family of Version, or null: one it does not hold, or a
// version with no number (GLIBC_PRIVATE).
const Family *FamilyOf(std::string_view Version) {
  // With no digit in the name, Prefix returns the whole of it, the remainder is empty, and
  // IsVersion refuses that. A name with letters after its number is refused too.
  if (!IsVersion(Version.substr(Prefix(Version).size())))
    return nullptr;
  // The whole prefix must be equal, not just the beginning, or GLIBCXX_3.4.28 could be judged by
  // another family's column.
  for (const Family &family : Families)
    if (Prefix(Version) == family.Prefix)
      return &family;
  return nullptr;
}

// Whether Target has Version of the table's Family.
bool Has(const Release &Target, const Family &Of, std::string_view Version) {
  // An equal version counts as had. With a glibc column of 2.31, GLIBC_2.31 is there but
  // GLIBC_2.34 is not. Version must begin with the family's prefix, which FamilyOf has established
  // for the callers.
  return !OlderVersion(Target.*Of.Column, Version.substr(Of.Prefix.size()));
}

// What a base system of every release has, whatever it installs: the C
// library's parts, the loader, and the C++ runtime. Their versions are
// the table's to judge.
bool BaseSystem(std::string_view Name) {
  static const std::set<std::string_view> base = {
      "libc.so.6",      "libm.so.6",      "libdl.so.2",           "libpthread.so.0", "librt.so.1",
      "libutil.so.1",   "libresolv.so.2", "libanl.so.1",          "libcrypt.so.1",   "libmvec.so.1",
      "libstdc++.so.6", "libgcc_s.so.1",  "ld-linux-x86-64.so.2", "ld-linux.so.2",   "ld-linux-aarch64.so.1",
      "libnsl.so.1",    "libz.so.1"};
  return base.count(Name) != 0;
}

// GLib's and GTK's libraries, whose functions carry no version.
bool GlibOrGtk(std::string_view Name) {
  // Each prefix ends in its dot, so libgtk-3.so.0 matches whatever its number after .so, while a
  // longer library name that merely starts alike does not.
  for (const std::string_view prefix : {"libglib-2.0.", "libgobject-2.0.", "libgio-2.0.", "libgmodule-2.0.",
                                        "libgthread-2.0.", "libgtk-3.", "libgdk-3.", "libgdk_pixbuf-2.0."})
    if (Name.substr(0, prefix.size()) == prefix)
      return true;
  return false;
}

// Keeps the order in which items were first met, which the messages and the grouping in LackedOn
// depend on; a set would sort them.
void AddOnce(std::vector<std::string> &Into, const std::string &Item) {
  if (std::find(Into.begin(), Into.end(), Item) == Into.end())
    Into.push_back(Item);
}

// "Debian >= 12" of the row labelled "Debian 12".
std::string FromOn(const Release &Row) {
  const std::size_t space = Row.Label.find(' ');
  return space == std::string::npos ? Row.Label : Row.Label.substr(0, space) + " >=" + Row.Label.substr(space);
}

// The files of the library's own, as the loader finds them: the library
// and those it brings, not the system's.
struct OwnFiles {
  // Files holds plain pointers: the first to the caller's Image, the others to images the Resolver
  // keeps. The Resolver therefore has to live as long as Files is used, which is why it is stored
  // here and not dropped after the walk.
  std::unique_ptr<DependencyResolver> Resolver;
  Walked Walk;
  std::vector<OwnFile> Files;
  std::vector<std::string> SystemNeeded; // what they link that is not among them
};

// The library itself is always Files.front(); FloorOf takes the floor's name from there. Library
// must outlive the result.
OwnFiles ReadOwn(const std::string &Path, const Image &Library) {
  OwnFiles own;
  own.Resolver = PlatformResolver(Path);
  own.Walk = WalkDependencies(Path, Library, *own.Resolver, {});
  own.Files.push_back({FileName(Path), &Library});
  // Seeded with the library's own path, so that a dependency leading back to it does not add it a
  // second time.
  std::set<std::string> seen{Path};
  // Files of the system are left out because the table judges those, and a file whose image could
  // not be read is passed over.
  for (const ResolvedDependency &found : own.Walk.Resolved)
    if (!own.Resolver->System(found.Path) && seen.insert(found.Path).second)
      if (const std::optional<Image> &image = own.Resolver->Files.At(found.Path).Read)
        own.Files.push_back({FileName(found.Path), &*image});
  // A file can be asked for by its soname while lying on disk under another name, so both count as
  // its own. All names are collected before any need is checked, since a file may need one that
  // comes later in the list.
  std::set<std::string> names;
  for (const OwnFile &file : own.Files) {
    names.insert(file.Name);
    names.insert(file.File->Soname);
  }
  for (const OwnFile &file : own.Files)
    for (const std::string &needed : file.File->Needed)
      if (!names.count(needed))
        AddOnce(own.SystemNeeded, needed);
  return own;
}

} // namespace

// Compares number by number, so 2.9 is older than 2.31 although the text sorts the other way; a
// version that runs out first is older, as 2.3 is than 2.3.1. Where the numbers are the same the
// text decides, which keeps this a strict order fit for sorting. Equal versions are not older.
bool OlderVersion(std::string_view A, std::string_view B) {
  const auto a = Numbers(A), b = Numbers(B);
  return a != b ? a < b : A < B;
}

// The first bad line ends the parse: Error gets its number and reason, and the result is empty,
// never a part of the table. On success Error is left as it was, so the caller should pass an
// empty string to tell the two apart.
std::vector<Release> ParseReleases(std::string_view Text, std::string &Error) {
  std::vector<Release> rows;
  std::set<std::string> names;
  std::map<std::string, std::size_t> last; // each family's row before, in rows
  std::size_t number = 0;
  bool header = false;
  for (const std::string &line : SplitOn(Text, '\n')) {
    // Counted before blank lines and comments are skipped, so the number in a message is that of
    // the line in the file.
    ++number;
    if (line.empty() || line[0] == '#')
      continue;
    const std::string at = "line " + std::to_string(number) + ": ";
    const std::vector<std::string> fields = SplitOn(line, '\t');
    // Checked before anything is indexed; the code below reads fields[0] to fields[9] without
    // further tests.
    if (fields.size() != 10) {
      Error = at + "has " + std::to_string(fields.size()) + " fields, not 10";
      return {};
    }
    if (!header) {
      header = true;
      if (fields[0] != "names") {
        Error = at + "the first is no header line";
        return {};
      }
      continue;
    }
    // Columns are taken by position; the header's other names are not compared, so a column moved
    // in the table has to be moved here as well.
    Release row{SplitOn(fields[0], ','),
                fields[1],
                fields[2],
                fields[3],
                fields[4],
                fields[5],
                fields[6],
                fields[7],
                fields[8],
                fields[9]};
    // The set spans all rows, so a name leads to one release only and FindRelease cannot depend on
    // the order of rows. It also guarantees that Names.front() exists and is not empty.
    for (const std::string &name : row.Names)
      if (name.empty() || !names.insert(name).second) {
        Error = at + "the name \"" + name + "\" is empty or named before";
        return {};
      }
    // FloorOf selects rows by these same words; a family added here is not reported until it is
    // added there too.
    if (row.Family != "Debian" && row.Family != "Ubuntu" && row.Family != "RHEL" && row.Family != "manylinux") {
      Error = at + "no family of the table: " + row.Family;
      return {};
    }
    // These are bare figures without a prefix, such as 2.31: Has compares them with what follows
    // the prefix, and NewestOn puts the prefix back.
    for (const std::string *figure : {&row.Glibc, &row.Glibcxx, &row.Cxxabi, &row.Gcc})
      if (!IsVersion(*figure)) {
        Error = at + "\"" + *figure + "\" is no version";
        return {};
      }
    // A dash stands for a release that ships none, as UncheckedOn words it.
    for (const std::string *figure : {&row.Glib, &row.Gtk3})
      if (*figure != "-" && !IsVersion(*figure)) {
        Error = at + "\"" + *figure + "\" is no version (nor -)";
        return {};
      }
    if (row.Source.empty() || row.Label.empty()) {
      Error = at + "names no label or no source";
      return {};
    }
    // Oldest first: the first row of a family that suffices is its floor.
    if (const auto before = last.find(row.Family); before != last.end()) {
      const Release &prior = rows[before->second];
      // Glibc must rise strictly from row to row of a family, so two rows with the same glibc are
      // refused.
      if (!OlderVersion(prior.Glibc, row.Glibc)) {
        Error = at + row.Label + " is not newer than " + prior.Label + " before it (glibc " + row.Glibc + ")";
        return {};
      }
      // The other figures may stay the same but not fall. Together with the rising glibc this
      // means that if one row suffices the later ones do too, which is what lets FromOn write
      // ">=".
      for (const auto column : {&Release::Glibcxx, &Release::Cxxabi, &Release::Gcc, &Release::Glib, &Release::Gtk3})
        if (prior.*column != "-" && row.*column != "-" && OlderVersion(row.*column, prior.*column)) {
          Error = at + row.Label + " has an older " + row.*column + " than " + prior.Label + " before it";
          return {};
        }
    }
    // An index and not a pointer, because rows moves its elements as it grows. It is taken before
    // the push, when the size is still the place this row will get.
    last[row.Family] = rows.size();
    rows.push_back(std::move(row));
  }
  if (!header)
    Error = "no header line";
  return rows;
}

// Parsed at the first call and kept unchanged, so the pointers FindRelease gives out stay valid
// until the program ends.
const std::vector<Release> &Releases() {
  static const std::vector<Release> table = [] {
    std::string error;
    return ParseReleases(ReleasesTable, error);
  }();
  return table;
}

// The match is exact, case included, against any of a row's names; null means the table has no
// such release.
const Release *FindRelease(std::string_view Name) {
  for (const Release &row : Releases())
    if (std::find(row.Names.begin(), row.Names.end(), Name) != row.Names.end())
      return &row;
  return nullptr;
}

std::string ReleaseNames() {
  std::string names;
  for (const Release &row : Releases())
    for (const std::string &name : row.Names)
      names += (names.empty() ? "" : ", ") + name;
  return names;
}

// A version defined by a file the library brings along does not depend on the system, so needs met
// within Own are dropped. Each need left records which own file has it; the same version may
// appear once for each such file.
std::vector<VersionNeeded> VersionsNeeded(const std::vector<OwnFile> &Own) {
  std::set<std::string> names;
  for (const OwnFile &file : Own) {
    names.insert(file.Name);
    if (!file.File->Soname.empty())
      names.insert(file.File->Soname);
  }
  std::vector<VersionNeeded> needs;
  for (const OwnFile &file : Own)
    for (const Image::VersionNeed &need : file.File->VersionsNeeded)
      if (!names.count(need.File))
        needs.push_back({need.File, need.Version, need.Symbols, file.Name});
  return needs;
}

// Keeps two tallies of the same needs: the newest per library and prefix, for the report, and the
// newest per family over all libraries, for choosing rows. Own may be empty, in which case nothing
// is needed and every row suffices.
Floor FloorOf(const std::vector<OwnFile> &Own, const std::vector<std::string> &SystemNeeded,
              const std::vector<Release> &Table) {
  Floor floor;
  if (!Own.empty())
    floor.Of = Own.front().Name;
  const std::vector<VersionNeeded> needs = VersionsNeeded(Own);
  // The newest of each library's families, and of each family overall.
  std::map<std::pair<std::string, std::string>, std::size_t> newest; // (library, prefix) -> in Versions
  std::map<const Family *, std::string> needed;
  std::vector<std::string> untold; // families the table does not hold
  for (const VersionNeeded &need : needs) {
    // Prefix is part of the key because one library can define several families: libstdc++.so.6
    // has both GLIBCXX_ and CXXABI_, and their numbers do not compare.
    const std::string prefix(Prefix(need.Version));
    const auto key = std::make_pair(need.Library, prefix);
    const auto known = newest.find(key);
    if (known == newest.end()) {
      newest.emplace(key, floor.Versions.size());
      floor.Versions.push_back({need.Library, need.Version, {}, need.NeededBy});
    } else if (OlderVersion(floor.Versions[known->second].Version, need.Version)) {
      // The whole entry is replaced, needer included. With GLIBC_2.17 and then GLIBC_2.34 of
      // libc.so.6, one entry for GLIBC_2.34 remains; an equal version leaves the first needer in
      // place.
      floor.Versions[known->second] = {need.Library, need.Version, {}, need.NeededBy};
    }
    if (const Family *family = FamilyOf(need.Version)) {
      // Empty when the family is first met. The libraries share the tally: GLIBC_2.29 of libm.so.6
      // and GLIBC_2.34 of libc.so.6 make 2.34 the glibc needed.
      std::string &most = needed[family];
      if (most.empty() || OlderVersion(most, need.Version))
        most = need.Version;
    } else {
      AddOnce(untold, need.Version + " of " + need.Library);
    }
  }
  // Symbols are gathered only now that the newest versions are settled, and from all own files
  // that need that version, not just the one named as needer.
  for (FloorVersion &version : floor.Versions)
    for (const VersionNeeded &need : needs)
      if (need.Library == version.Library && need.Version == version.Version)
        for (const std::string &symbol : need.Symbols)
          AddOnce(version.Symbols, symbol);
  const auto suffices = [&](const Release &Row) {
    return std::all_of(needed.begin(), needed.end(),
                       [&](const auto &Need) { return Has(Row, *Need.first, Need.second); });
  };
  // For a need of GLIBC_2.34, a row with glibc 2.31 is passed over and the first with 2.34 or
  // later is the floor. If none suffices the last row seen, the newest, is named instead; a family
  // without rows adds nothing.
  for (const std::string_view family : {"Debian", "Ubuntu", "RHEL"}) {
    const Release *newestRow = nullptr, *oldest = nullptr;
    for (const Release &row : Table)
      if (row.Family == family) {
        newestRow = &row;
        if (!oldest && suffices(row))
          oldest = &row;
      }
    if (oldest)
      floor.Releases.push_back(FromOn(*oldest));
    else if (newestRow)
      floor.Releases.push_back("no " + std::string(family) + " up to " + newestRow->Label);
  }
  for (const Release &row : Table)
    if (row.Family == "manylinux" && suffices(row)) {
      floor.Manylinux = row.Names.front();
      break;
    }
  // A glibc newer than every policy of the table: PEP 600's tag of it. Not
  // where a policy has its glibc and another runtime is what none allows.
  if (const auto glibc = needed.find(&Families[0]); !floor.Manylinux && glibc != needed.end()) {
    const std::vector<std::uint64_t> numbers = Numbers(glibc->second);
    const bool newer = std::none_of(Table.begin(), Table.end(), [&](const Release &Row) {
      return Row.Family == "manylinux" && Has(Row, Families[0], glibc->second);
    });
    // If no policy reaches GLIBC_2.39, its numbers 2 and 39 give manylinux_2_39. The size is
    // tested because a version may have a single number, and a third one is not used.
    if (newer && numbers.size() >= 2)
      floor.Manylinux = "manylinux_" + std::to_string(numbers[0]) + "_" + std::to_string(numbers[1]);
  }
  std::vector<std::string> parts;
  for (const Family &family : Families)
    if (const auto need = needed.find(&family); need != needed.end())
      parts.push_back(family.Prefix == "GLIBC_" ? "glibc >= " + need->second.substr(family.Prefix.size())
                                                : std::string(family.Runtime) + " with " + need->second);
  std::string releases;
  for (const std::string &release : floor.Releases)
    releases += (releases.empty() ? "" : ", ") + release;
  // Parts is also empty when the only needs are of families the table does not hold; the note made
  // from untold then tells of them.
  floor.Summary = parts.empty() ? "needs no version of the C or C++ runtime: loads on every release of the table"
                                : "loads on " + Listed(parts) + ": " + releases;
  if (floor.Manylinux && !parts.empty())
    floor.Summary += "; " + *floor.Manylinux;
  else if (!parts.empty())
    floor.Summary += "; no manylinux policy of the table";
  // A library with any version need is left out here, as it was dealt with above by its family or
  // in untold.
  for (const std::string &name : SystemNeeded)
    if (!BaseSystem(name) &&
        std::none_of(needs.begin(), needs.end(), [&](const VersionNeeded &Need) { return Need.Library == name; }))
      floor.Unversioned.push_back(name);
  if (!untold.empty())
    floor.Notes.push_back("the table holds no release's " + Listed(untold) +
                          ": whether a system has them, only its own files tell (--target ROOT)");
  if (std::any_of(floor.Unversioned.begin(), floor.Unversioned.end(),
                  [](const std::string &N) { return GlibOrGtk(N); }))
    floor.Notes.push_back("GLib and GTK mark no function by version, so whether a release's GLib or GTK has every "
                          "function it takes the table cannot tell: --target ROOT checks them against that "
                          "system's files");
  if (!floor.Unversioned.empty())
    floor.Notes.push_back("a base system may lack " + Listed(floor.Unversioned) +
                          (floor.Unversioned.size() > 1
                               ? ": the system installs them, or the library brings them beside it"
                               : ": the system installs it, or the library brings it beside it"));
  return floor;
}

// A need of a family the table does not hold is not reported as lacking, so an empty result means
// only that the table shows no lack.
std::vector<VersionNeeded> LackedOn(const std::vector<VersionNeeded> &Needs, const Release &Target) {
  std::vector<VersionNeeded> lacked;
  for (const VersionNeeded &need : Needs)
    if (const Family *family = FamilyOf(need.Version); family && !Has(Target, *family, need.Version)) {
      // Repeats of the same library, version and needer are joined into one entry with the symbols
      // of each.
      const auto same = std::find_if(lacked.begin(), lacked.end(), [&](const VersionNeeded &Other) {
        return Other.Library == need.Library && Other.Version == need.Version && Other.NeededBy == need.NeededBy;
      });
      if (same == lacked.end())
        lacked.push_back(need);
      else
        for (const std::string &symbol : need.Symbols)
          AddOnce(same->Symbols, symbol);
    }
  // Grouped by library, in the order first met, oldest version first.
  std::vector<std::string> order;
  for (const VersionNeeded &need : lacked)
    AddOnce(order, need.Library);
  std::stable_sort(lacked.begin(), lacked.end(), [&](const VersionNeeded &A, const VersionNeeded &B) {
    const auto a = std::find(order.begin(), order.end(), A.Library),
               b = std::find(order.begin(), order.end(), B.Library);
    // Position in order ranks the libraries. Within libstdc++.so.6, CXXABI_1.3.13 comes before
    // GLIBCXX_3.4.29, as 1 is less than 3. The stable sort keeps needers of the same version in
    // the order they were met.
    return a != b ? a < b : OlderVersion(A.Version, B.Version);
  });
  return lacked;
}

// Gives the release's own figure in the family of Version: for GLIBC_2.34 on a release with glibc
// 2.31 it is GLIBC_2.31. A version outside the families gives an empty string.
std::string NewestOn(const Release &Target, std::string_view Version) {
  const Family *family = FamilyOf(Version);
  return family ? std::string(family->Prefix) + Target.*family->Column : std::string();
}

// Starts with a semicolon because it is made to follow another sentence, and is empty when the
// floor lists no GLib or GTK library.
std::string UncheckedOn(const Floor &Of, const Release &Target) {
  if (std::none_of(Of.Unversioned.begin(), Of.Unversioned.end(), [](const std::string &N) { return GlibOrGtk(N); }))
    return {};
  std::vector<std::string> has;
  if (Target.Glib != "-")
    has.push_back("GLib " + Target.Glib);
  if (Target.Gtk3 != "-")
    has.push_back("GTK " + Target.Gtk3);
  return "; GLib and GTK functions, which carry no version, are not checked (" +
         (has.empty() ? Target.Label + " ships neither" : Target.Label + " has " + Listed(has)) + ")";
}

std::optional<Floor> ReadFloor(const std::string &Path, const Image &Library) {
  if (Library.Kind != image::Format::Elf)
    return std::nullopt;
  const OwnFiles own = ReadOwn(Path, Library);
  return FloorOf(own.Files, own.SystemNeeded, Releases());
}

// Returns false with V untouched when the library is not ELF or the table shows nothing lacking.
// On true it has filled in the verdict: the first lack gives the single fields, while
// SymbolsUnresolved and Detail cover them all.
bool JudgeFromTable(Verdict &V, const std::string &Path, const Image &Library, const Release &Target) {
  if (Library.Kind != image::Format::Elf)
    return false;
  const OwnFiles own = ReadOwn(Path, Library);
  const std::vector<VersionNeeded> lacked = LackedOn(VersionsNeeded(own.Files), Target);
  if (lacked.empty())
    return false;
  const VersionNeeded &first = lacked.front();
  V.Why = Reason::UnresolvedSymbol;
  V.Dependency = first.Library;
  V.SymbolVersion = first.Version;
  if (!first.Symbols.empty())
    V.Symbol = first.Symbols.front();
  for (const VersionNeeded &need : lacked)
    for (const std::string &symbol : need.Symbols)
      AddOnce(V.SymbolsUnresolved, symbol);
  // For a lack of the library itself the chain is just it and the system library, say libx.so and
  // libc.so.6. If a file it brings has the need, the walk's chain to that file is used in its
  // place.
  V.Chain = {FileName(Path)};
  for (const ResolvedDependency &found : own.Walk.Resolved)
    if (FileName(found.Path) == first.NeededBy && first.NeededBy != V.Chain.front()) {
      V.Chain = found.Chain;
      break;
    }
  V.Chain.push_back(first.Library);
  // One clause per library and needer: "versions A and B of libc.so.6 not
  // found (Debian 11 has up to GLIBC_2.31), needed by libx.so for f and g".
  std::string detail;
  for (std::size_t i = 0; i < lacked.size();) {
    std::size_t end = i;
    std::vector<std::string> versions, symbols;
    // Takes neighbours that share library and needer. The first pass always succeeds, as end
    // starts at i, so the outer loop moves on each time.
    while (end < lacked.size() && lacked[end].Library == lacked[i].Library &&
           lacked[end].NeededBy == lacked[i].NeededBy) {
      versions.push_back(lacked[end].Version);
      for (const std::string &symbol : lacked[end].Symbols)
        AddOnce(symbols, SymbolShown(symbol));
      ++end;
    }
    detail += (detail.empty() ? "" : "; ") + std::string(versions.size() > 1 ? "versions " : "version ") +
              Listed(versions) + " of " + lacked[i].Library + " not found (" + Target.Label + " has up to " +
              NewestOn(Target, lacked[i].Version) + "), needed by " + lacked[i].NeededBy +
              (symbols.empty() ? std::string() : " for " + Listed(symbols, 5));
    i = end;
  }
  V.Detail = "on " + Target.Names.front() + " (from the table): " + detail;
  V.Hint = "it was built on a newer system than " + Target.Label + ": build it on (or against) " + Target.Label +
           " or an older system, e.g. in a container of that release";
  return true;
}

} // namespace probe
