// The floor's pure parts: the release table as the probe reads it, the
// floor of a set of files, and what a release of the table lacks (the
// libraries built for it are probe_test.py's floor group).
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <image/image.h>

#include "verdict/floor.h"

namespace probe {
// A const at namespace scope is local to its file unless declared extern, so the file that defines
// the table must declare it extern as well, or this test does not link.
extern const std::string_view ReleasesTable;
}

namespace {

using probe::Image;

// Parses the raw text again instead of trusting Releases(), so that a fault in the table shows
// here with the parser's own message.
TEST(ProbeReleases, TheBuiltInTableIsWellFormedAndFindsEveryName) {
  std::string error;
  const std::vector<probe::Release> rows = probe::ParseReleases(probe::ReleasesTable, error);
  EXPECT_EQ(error, "");
  // Ties the rows the probe works with to the text just parsed; only their number is compared, the
  // cases below look into single rows.
  EXPECT_EQ(rows.size(), probe::Releases().size());
  struct Case {
    const char *Name, *Label, *Glibc;
  };
  // One row answers to several names: debian-11 and bullseye both lead to Debian 11, and
  // almalinux-9 to the row labelled RHEL 9. The manylinux policies are found by the same lookup.
  const Case cases[] = {
      {"debian-11", "Debian 11", "2.31"},
      {"bullseye", "Debian 11", "2.31"},
      {"ubuntu-22.04", "Ubuntu 22.04", "2.35"},
      {"almalinux-9", "RHEL 9", "2.34"},
      {"manylinux2014", "manylinux_2_17 (manylinux2014)", "2.17"},
  };
  for (const Case &c : cases) {
    const probe::Release *row = probe::FindRelease(c.Name);
    // The row is dereferenced next, so a missing name has to end the test here.
    ASSERT_NE(row, nullptr) << c.Name;
    EXPECT_EQ(row->Label, c.Label) << c.Name;
    EXPECT_EQ(row->Glibc, c.Glibc) << c.Name;
  }
  // An unknown name gives null, not the nearest release of its family.
  EXPECT_EQ(probe::FindRelease("debian-99"), nullptr);
  EXPECT_NE(probe::ReleaseNames().find("rhel-9"), std::string::npos);
}

// Each text is either read whole or refused whole: ParseReleases reports through its error string
// and then returns no rows.
TEST(ProbeReleases, ATableOutOfShapeOrOrderIsRefused) {
  const std::string header = "# a comment\nnames\tlabel\tfamily\tglibc\tglibcxx\tcxxabi\tgcc\tglib\tgtk3\tsource\n";
  // A good row, and the one the order cases are measured against: glibc 2.28 and GLIBCXX 3.4.25.
  const std::string older = "a-1\tA 1\tDebian\t2.28\t3.4.25\t1.3.11\t7.0.0\t2.58.3\t3.24.5\tA's packages\n";
  struct Case {
    std::string Text;
    const char *Says; // null: read
  };
  // Order is checked in each column: after A 1, a second Debian row with glibc 2.27 is refused
  // although its GLIBCXX 3.4.28 is newer, and one with glibc 2.31 is refused for its GLIBCXX
  // 3.4.24. A name may not come twice even in another family, as a-1 does under Ubuntu. A dash is
  // accepted in the glib and gtk3 columns.
  const Case cases[] = {
      {header + older, nullptr},
      {older, "line 1: the first is no header line"},
      {header + "a-1\tA 1\tDebian\t2.28\n", "line 3: has 4 fields, not 10"},
      {header + "a-1\tA 1\tDebian\t2.x\t3.4.25\t1.3.11\t7.0.0\t-\t-\tsrc\n", "\"2.x\" is no version"},
      {header + "a-1\tA 1\tDebian\t2.28\t3.4.25\t1.3.11\t7.0.0\t2.58\tnew\tsrc\n", "\"new\" is no version (nor -)"},
      {header + "a-1\tA 1\tSlackware\t2.28\t3.4.25\t1.3.11\t7.0.0\t-\t-\tsrc\n", "no family of the table"},
      {header + older + "b-2\tA 2\tDebian\t2.27\t3.4.28\t1.3.12\t7.0.0\t-\t-\tsrc\n", "A 2 is not newer than A 1"},
      {header + older + "b-2\tA 2\tDebian\t2.31\t3.4.24\t1.3.12\t7.0.0\t-\t-\tsrc\n",
       "A 2 has an older 3.4.24 than A 1"},
      {header + older + "a-1\tA 2\tUbuntu\t2.31\t3.4.28\t1.3.12\t7.0.0\t-\t-\tsrc\n", "named before"},
      {header + "a-1\tA 1\tDebian\t2.28\t3.4.25\t1.3.11\t7.0.0\t-\t-\t\n", "names no label or no source"},
  };
  for (const Case &c : cases) {
    std::string error;
    const std::vector<probe::Release> rows = probe::ParseReleases(c.Text, error);
    if (c.Says == nullptr) {
      EXPECT_EQ(error, "") << c.Text;
      EXPECT_EQ(rows.size(), 1u) << c.Text;
    } else {
      // Only a part of the message is looked for, so the words around it may change without
      // breaking the case.
      EXPECT_NE(error.find(c.Says), std::string::npos) << c.Text << "\nsays: " << error;
      // Rows read before the faulty one are dropped too: the order cases begin with a good row and
      // still expect none.
      EXPECT_TRUE(rows.empty()) << c.Text;
    }
  }
}

// A file that needs each of Needs: {library, version, symbol}.
Image Needing(const std::string &Soname, const std::vector<std::vector<std::string>> &Needs) {
  // Each triple becomes an entry of its own with one symbol, so two symbols of one version arrive
  // as two entries and FloorOf has to merge them. A triple must have all three strings, as they
  // are taken by index.
  Image file;
  file.Soname = Soname;
  for (const auto &need : Needs)
    file.VersionsNeeded.push_back({need[0], need[1], {need[2]}});
  return file;
}

// Of each library's versions the newest of each kind is kept: GLIBC_2.2.5 gives way to GLIBC_2.34,
// while GLIBCXX_3.4.19 and CXXABI_1.3.7 of the same libstdc++ both stay.
TEST(ProbeFloor, TheNewestVersionOfEachLibraryMapsToTheOldestReleases) {
  struct Case {
    const char *What;
    std::vector<std::vector<std::string>> Needs;   // the library's own
    std::vector<std::vector<std::string>> Brought; // libprivate.so's, which it brings
    std::vector<std::string> Versions;             // "VERSION of LIBRARY: SYMBOLS (NEEDER)"
    std::vector<std::string> Releases;
    // Empty where no policy fits, which differs from a tag made of the glibc version alone.
    std::optional<std::string> Manylinux;
    std::string Summary;
  };
  // A release must satisfy every version at once. With GLIBC_2.17 and GLIBCXX_3.4.30, RHEL 9 has
  // glibc enough (2.34), yet the floor is RHEL 10, so the C++ runtime decides. The tag is a policy
  // that allows the needs, so 2.29 gives manylinux_2_34; 2.99, newer than every release, gives
  // manylinux_2_99.
  const Case cases[] = {
      {"the C library's newest version, its symbols only",
       {{"libc.so.6", "GLIBC_2.2.5", "malloc"},
        {"libc.so.6", "GLIBC_2.34", "pthread_create"},
        {"libc.so.6", "GLIBC_2.34", "dlopen"}},
       {},
       {"GLIBC_2.34 of libc.so.6: pthread_create dlopen (libx.so)"},
       {"Debian >= 12", "Ubuntu >= 22.04", "RHEL >= 9"},
       "manylinux_2_34",
       "loads on glibc >= 2.34: Debian >= 12, Ubuntu >= 22.04, RHEL >= 9; manylinux_2_34"},
      {"2.10 is newer than 2.9, and libm's versions count as the C library's",
       {{"libc.so.6", "GLIBC_2.9", "a"}, {"libm.so.6", "GLIBC_2.29", "exp"}},
       {},
       {"GLIBC_2.9 of libc.so.6: a (libx.so)", "GLIBC_2.29 of libm.so.6: exp (libx.so)"},
       {"Debian >= 11", "Ubuntu >= 20.04", "RHEL >= 9"},
       "manylinux_2_34",
       "loads on glibc >= 2.29: Debian >= 11, Ubuntu >= 20.04, RHEL >= 9; manylinux_2_34"},
      {"an old C and C++ runtime: every release, and the oldest policy that allows both",
       {{"libc.so.6", "GLIBC_2.14", "memcpy"},
        {"libstdc++.so.6", "GLIBCXX_3.4.19", "f"},
        {"libstdc++.so.6", "CXXABI_1.3.7", "g"}},
       {},
       {"GLIBC_2.14 of libc.so.6: memcpy (libx.so)", "GLIBCXX_3.4.19 of libstdc++.so.6: f (libx.so)",
        "CXXABI_1.3.7 of libstdc++.so.6: g (libx.so)"},
       {"Debian >= 10", "Ubuntu >= 18.04", "RHEL >= 7"},
       "manylinux_2_17",
       "loads on glibc >= 2.14, libstdc++ with GLIBCXX_3.4.19 and libstdc++ with CXXABI_1.3.7: Debian >= 10, "
       "Ubuntu >= 18.04, RHEL >= 7; manylinux_2_17"},
      {"a version the library it brings needs, named with its needer; its own versions are no floor",
       {{"libc.so.6", "GLIBC_2.2.5", "malloc"}, {"libprivate.so", "PRIVATE_1.0", "p"}},
       {{"libc.so.6", "GLIBC_2.36", "f"}},
       {"GLIBC_2.36 of libc.so.6: f (libprivate.so)"},
       {"Debian >= 12", "Ubuntu >= 24.04", "RHEL >= 10"},
       "manylinux_2_36",
       "loads on glibc >= 2.36: Debian >= 12, Ubuntu >= 24.04, RHEL >= 10; manylinux_2_36"},
      {"newer than every release: none of a family, and PEP 600's tag",
       {{"libc.so.6", "GLIBC_2.99", "f"}, {"libgcc_s.so.1", "GCC_14.0.0", "g"}},
       {},
       {"GLIBC_2.99 of libc.so.6: f (libx.so)", "GCC_14.0.0 of libgcc_s.so.1: g (libx.so)"},
       {"no Debian up to Debian 13", "no Ubuntu up to Ubuntu 24.04", "no RHEL up to RHEL 10"},
       "manylinux_2_99",
       "loads on glibc >= 2.99 and libgcc_s with GCC_14.0.0: no Debian up to Debian 13, no Ubuntu up to Ubuntu "
       "24.04, no RHEL up to RHEL 10; manylinux_2_99"},
      {"an old glibc with a C++ runtime no policy allows: no manylinux tag, not one made of its glibc",
       {{"libc.so.6", "GLIBC_2.17", "f"}, {"libstdc++.so.6", "GLIBCXX_3.4.30", "g"}},
       {},
       {"GLIBC_2.17 of libc.so.6: f (libx.so)", "GLIBCXX_3.4.30 of libstdc++.so.6: g (libx.so)"},
       {"Debian >= 12", "Ubuntu >= 22.04", "RHEL >= 10"},
       std::nullopt,
       "loads on glibc >= 2.17 and libstdc++ with GLIBCXX_3.4.30: Debian >= 12, Ubuntu >= 22.04, RHEL >= 10; no "
       "manylinux policy of the table"},
      {"a versioned library the table holds no figures for, and GLIBC_PRIVATE, set no release",
       {{"libssl.so.3", "OPENSSL_3.0.0", "SSL_new"}, {"libc.so.6", "GLIBC_PRIVATE", "__libc_x"}},
       {},
       {"OPENSSL_3.0.0 of libssl.so.3: SSL_new (libx.so)", "GLIBC_PRIVATE of libc.so.6: __libc_x (libx.so)"},
       {"Debian >= 10", "Ubuntu >= 18.04", "RHEL >= 7"},
       "manylinux_2_5",
       "needs no version of the C or C++ runtime: loads on every release of the table"},
  };
  for (const Case &c : cases) {
    const Image library = Needing("libx.so", c.Needs), brought = Needing("libprivate.so", c.Brought);
    // Holds pointers to the two images above, which must outlive it.
    std::vector<probe::OwnFile> own{{"libx.so", &library}};
    // libprivate.so joins only where the case gives it needs. Being one of the own files, it is
    // why PRIVATE_1.0 is missing from the expected versions.
    if (!c.Brought.empty())
      own.push_back({"libprivate.so", &brought});
    const probe::Floor floor = probe::FloorOf(own, {}, probe::Releases());
    std::vector<std::string> versions;
    for (const probe::FloorVersion &version : floor.Versions) {
      // Flattened to one string a version, so that a single comparison covers the order of
      // versions, the order of symbols and the needer.
      std::string told = version.Version + " of " + version.Library + ":";
      for (const std::string &symbol : version.Symbols)
        told += " " + symbol;
      versions.push_back(told + " (" + version.NeededBy + ")");
    }
    EXPECT_EQ(versions, c.Versions) << c.What;
    EXPECT_EQ(floor.Releases, c.Releases) << c.What;
    EXPECT_EQ(floor.Manylinux, c.Manylinux) << c.What;
    EXPECT_EQ(floor.Summary, c.Summary) << c.What;
  }
}

// The second argument names the libraries loaded besides the own files. Those without version
// marks are listed as unversioned, except the C and C++ runtimes, which a base system has.
TEST(ProbeFloor, LibrariesBeyondABaseSystemAndWhatTheTableCannotTell) {
  const Image library = Needing("libx.so", {{"libssl.so.3", "OPENSSL_3.0.0", "SSL_new"}});
  const probe::Floor floor = probe::FloorOf(
      {{"libx.so", &library}},
      {"libc.so.6", "libstdc++.so.6", "libgtk-3.so.0", "libglib-2.0.so.0", "libssl.so.3", "libpng16.so.16"},
      probe::Releases());
  // libssl marks versions: it is among the versions, not the unversioned.
  EXPECT_EQ(floor.Unversioned, (std::vector<std::string>{"libgtk-3.so.0", "libglib-2.0.so.0", "libpng16.so.16"}));
  // The notes are read by index below, so their number must hold first.
  ASSERT_EQ(floor.Notes.size(), 3u);
  EXPECT_NE(floor.Notes[0].find("OPENSSL_3.0.0 of libssl.so.3"), std::string::npos) << floor.Notes[0];
  EXPECT_NE(floor.Notes[1].find("GLib and GTK mark no function by version"), std::string::npos) << floor.Notes[1];
  EXPECT_NE(floor.Notes[2].find("a base system may lack libgtk-3.so.0, libglib-2.0.so.0 and libpng16.so.16"),
            std::string::npos)
      << floor.Notes[2];
  // Without GLib or GTK, no word of them.
  const probe::Floor plain =
      probe::FloorOf({{"libx.so", &library}}, {"libc.so.6", "libpng16.so.16"}, probe::Releases());
  // One note fewer than above: the one on OpenSSL's version and the one on the base system remain.
  ASSERT_EQ(plain.Notes.size(), 2u);
  EXPECT_EQ(plain.Notes[1].find("GLib"), std::string::npos);
}

TEST(ProbeFloor, WhatAReleaseLacksOldestFirstWithinEachLibrary) {
  const probe::Release *debian11 = probe::FindRelease("debian-11");
  ASSERT_NE(debian11, nullptr);
  // Out of order on purpose, and with GLIBC_2.34 needed three times: twice by libx.so, with
  // another entry between, and once by liby.so.
  const std::vector<probe::VersionNeeded> needs = {
      {"libc.so.6", "GLIBC_2.34", {"pthread_create"}, "libx.so"},
      {"libstdc++.so.6", "GLIBCXX_3.4.29", {"f"}, "libx.so"},
      {"libc.so.6", "GLIBC_2.17", {"memcpy"}, "libx.so"},
      {"libc.so.6", "GLIBC_2.32", {"g"}, "libx.so"},
      {"libc.so.6", "GLIBC_2.31", {"h"}, "libx.so"}, // 2.31 defines nothing new, but Debian 11 has it
      {"libc.so.6", "GLIBC_PRIVATE", {"i"}, "libx.so"},
      {"libssl.so.3", "OPENSSL_3.0.0", {"SSL_new"}, "libx.so"},
      {"libc.so.6", "GLIBC_2.34", {"dlopen"}, "liby.so"},
      {"libc.so.6", "GLIBC_2.34", {"dlsym"}, "libx.so"},
  };
  std::vector<std::string> lacked;
  for (const probe::VersionNeeded &need : probe::LackedOn(needs, *debian11)) {
    std::string told = need.Version + " " + need.NeededBy + ":";
    for (const std::string &symbol : need.Symbols)
      told += " " + symbol;
    lacked.push_back(told);
  }
  // Debian 11 has glibc 2.31, so 2.17 and 2.31 drop out and 2.32 comes before 2.34. Symbols merge
  // only for the same version and needer: pthread_create and dlsym share a line, dlopen of liby.so
  // has its own. GLIBC_PRIVATE and OPENSSL_3.0.0 are not reported, as the table has no figures for
  // them.
  EXPECT_EQ(lacked, (std::vector<std::string>{"GLIBC_2.32 libx.so: g", "GLIBC_2.34 libx.so: pthread_create dlsym",
                                              "GLIBC_2.34 liby.so: dlopen", "GLIBCXX_3.4.29 libx.so: f"}));
  EXPECT_TRUE(probe::LackedOn(needs, *probe::FindRelease("debian-13")).empty());
  // The version asked for only chooses the column by its prefix; the answer is the release's own
  // newest, here older than the one asked for.
  EXPECT_EQ(probe::NewestOn(*debian11, "GLIBC_2.34"), "GLIBC_2.31");
  EXPECT_EQ(probe::NewestOn(*debian11, "CXXABI_1.3.13"), "CXXABI_1.3.12");
  // A prefix the table has no column for gives an empty string.
  EXPECT_EQ(probe::NewestOn(*debian11, "OPENSSL_3.0.0"), "");
}

TEST(ProbeFloor, VersionsCompareByTheirNumbers) {
  // Compared as text, 2.10 would come before 2.9; as numbers, 10 is more than 9.
  EXPECT_TRUE(probe::OlderVersion("GLIBC_2.9", "GLIBC_2.10"));
  EXPECT_TRUE(probe::OlderVersion("2.31", "2.34"));
  // The same trap in the last field: 30 is newer than 4, though its text sorts first.
  EXPECT_FALSE(probe::OlderVersion("3.4.30", "3.4.4"));
  // The order is strict: a version is not older than itself, so a release that has exactly the
  // version needed does not lack it.
  EXPECT_FALSE(probe::OlderVersion("2.34", "2.34"));
}

} // namespace
