// The floor of a library: the oldest systems it loads on, read from its
// files and never by running it. The newest version it needs of each
// versioned system library (the C library's GLIBC_, the C++ library's
// GLIBCXX_ and CXXABI_, libgcc_s's GCC_, and any other's), across the
// library and the libraries of its own that it brings, mapped through the
// release table (releases.tsv, built into the probe) to the releases that
// have them. A release of the table named as the target (--target
// debian-11) is judged from the table alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "verdict/verdict.h"

namespace probe {

// One row of the release table: a release, or a manylinux policy.
struct Release {
  std::vector<std::string> Names; // what --target takes, its own name first
  std::string Label;              // "Debian 11"
  std::string Family;             // "Debian", "Ubuntu", "RHEL", "manylinux"
  std::string Glibc;              // "2.31"
  std::string Glibcxx, Cxxabi, Gcc;
  std::string Glib, Gtk3; // "-" where it has none
  std::string Source;
};

// The rows of a table in the form of releases.tsv; Error names the first
// line that is not well formed (a figure that is no version, a family out
// of order), and then no rows.
std::vector<Release> ParseReleases(std::string_view Text, std::string &Error);
// The table built into the probe.
const std::vector<Release> &Releases();
// The row that Name names, or null.
const Release *FindRelease(std::string_view Name);
// Every name of the table's rows, for a usage error: "debian-10, ...".
std::string ReleaseNames();
// Whether version A is older than B: their numbers in turn (2.9 before 2.10).
bool OlderVersion(std::string_view A, std::string_view B);

// A version a file of the library's own needs from a system library.
struct VersionNeeded {
  std::string Library, Version;
  std::vector<std::string> Symbols;
  std::string NeededBy;
};
// A file of the library's own: the library itself, or one it brings.
struct OwnFile {
  std::string Name; // its file name
  const Image *File = nullptr;
};
// Every version Own needs from the libraries that are not among Own (by
// file name or soname), in the order of Own and their tables.
std::vector<VersionNeeded> VersionsNeeded(const std::vector<OwnFile> &Own);
// The floor of those files, with Table's releases; System tells the names
// Own links that the walk found to be the system's (or found nowhere).
Floor FloorOf(const std::vector<OwnFile> &Own, const std::vector<std::string> &SystemNeeded,
              const std::vector<Release> &Table);

// The versions of Needs that Target lacks, by the table, oldest first
// within each library; a version of a family the table does not hold is
// not among them.
std::vector<VersionNeeded> LackedOn(const std::vector<VersionNeeded> &Needs, const Release &Target);
// The newest version of Version's family that Target has, in the same
// spelling ("GLIBC_2.31"); empty for a family the table does not hold.
std::string NewestOn(const Release &Target, std::string_view Version);

// Where the table finds every version there: what it leaves unchecked, as a
// clause ("; GLib and GTK functions, which carry no version, are not
// checked (Debian 11 has GLib 2.66.8 and GTK 3.24.24)"), or empty.
std::string UncheckedOn(const Floor &Of, const Release &Target);

// The floor of the library at Path and the files of its own it brings,
// found as the loader finds them; null for a file the table does not
// cover (no ELF file).
std::optional<Floor> ReadFloor(const std::string &Path, const Image &Library);
// --target NAME: the verdict the target's loader gives, from the table,
// where it lacks a version the library needs: then true, and V says so.
// Else false, and the run here decides.
bool JudgeFromTable(Verdict &V, const std::string &Path, const Image &Library, const Release &Target);

} // namespace probe
