// What a PE library needs of Windows, from its tables alone: the table of
// what Windows ships, and the floor, ship list and fresh-Windows verdict
// read against it, with a scripted search (no file, no loader), so that
// every machine checks them.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <image/text.h>

#include "verdict/windows_floor.h"

namespace {

using namespace probe;

// Finds each DLL where the case says (none: nowhere), in the system's
// folder when it starts with "C:\\windows\\".
class ScriptedSearch : public DependencyResolver {
public:
  // The map's keys are compared byte for byte, so a case has to spell a DLL in its Where as it
  // does in its import list: "KERNEL32.dll" is not found under "kernel32.dll".
  explicit ScriptedSearch(std::map<std::string, std::string> Where) : where_(std::move(Where)) {}
  // The answer is no for API sets too, so what a result says of an API set cannot come from here.
  bool Virtual(const std::string &) override { return false; }
  // The folders to search are ignored. A name without an entry gives a default Lookup, which is
  // how a case says that a DLL is nowhere.
  Lookup Find(const std::string &Name, const std::vector<std::string> &) override {
    Lookup found;
    if (auto at = where_.find(Name); at != where_.end()) {
      found.Path = at->second;
      // Each hit carries this one rule, even one in system32: a case varies where a DLL lies, not
      // how it was found.
      found.Rule = image::SearchRule::PathVariable;
    }
    return found;
  }
  bool System(const std::string &Path) override { return Path.rfind("C:\\windows\\", 0) == 0; }

private:
  std::map<std::string, std::string> where_;
};

// Builds the image in memory with just the fields set here; the rest keep their defaults. Delayed
// is separate because delay-loaded imports count towards the floor as well, as one case below
// checks.
Image PeLibrary(std::vector<std::string> Needed, std::vector<std::string> Delayed = {}) {
  Image library;
  library.Kind = image::Format::Pe;
  library.Arch = "x86-64";
  library.Bits = 64;
  library.IsLibrary = true;
  library.Needed = std::move(Needed);
  library.DelayNeeded = std::move(Delayed);
  return library;
}

// The folder need not exist, since the image is handed over ready-made. The last component
// matters: it is the NeededBy expected below.
constexpr const char *Library = "/nowhere/winfloor/libfunction.dll";

TEST(WindowsFloor, TableRowsAreWellFormedAndEachCanDecide) {
  const auto table = WindowsDllTable();
  ASSERT_FALSE(table.empty());
  for (std::size_t i = 0; i < table.size(); ++i) {
    // This has to be a reference into the table and not a copy, because the last check of the loop
    // compares its address.
    const WindowsDllRow &row = table[i];
    SCOPED_TRACE(std::string(row.Pattern));
    EXPECT_FALSE(row.Source.empty()) << "every row names where its figure comes from";
    // The example name below replaces one '*' only; a second would stay in it as a plain
    // character.
    EXPECT_LE(std::count(row.Pattern.begin(), row.Pattern.end(), '*'), 1);
    EXPECT_EQ(image::FoldAscii(row.Pattern), std::string(row.Pattern));
    // This holds both ways: an API set row needs an API set's name, and a row of another kind must
    // not have one.
    EXPECT_EQ(row.Row == WindowsDllRow::Kind::ApiSet, WindowsApiSet(row.Pattern));
    if (row.Row == WindowsDllRow::Kind::Lacks) {
      // The verdict quotes this text in brackets after "is not part of Windows", so an empty one
      // would leave users without an explanation.
      EXPECT_FALSE(row.What.empty());
    }
    // A name of the row's own, with '*' taken as "x": the row decides it,
    // no earlier one.
    const std::size_t star = row.Pattern.find('*');
    // A pattern "foo*.dll" gives "foox.dll", and one without a star is its own example. The npos
    // case needs its own branch: npos + 1 wraps to 0, and the pattern would be joined to itself
    // around the "x".
    const std::string example = star == std::string_view::npos ? std::string(row.Pattern)
                                                               : std::string(row.Pattern.substr(0, star)) + "x" +
                                                                     std::string(row.Pattern.substr(star + 1));
    // Comparing addresses tells two rows with equal contents apart. It fails for a duplicate
    // pattern, and for a narrow pattern placed after a wider one that already matches its example.
    EXPECT_EQ(WindowsDllRowFor(example), &row) << example << " is decided by an earlier row";
  }
}

TEST(WindowsFloor, NamesAreLookedUpInAnyCase) {
  struct Row {
    const char *Name;
    std::optional<WindowsDllRow::Kind> Kind; // none: not in the table
    const char *What;                        // Lacks: what it is; else the version
  };
  // Close neighbours are here on purpose of contrast: d3dcompiler_43 is lacking where 47 is
  // Windows' own, and likewise xinput1_3 and 1_4. The synch l1-9-9 name has the form of an API set
  // but no row, so the form alone must not yield one.
  const Row rows[] = {
      {"VCRUNTIME140.dll", WindowsDllRow::Kind::Lacks, "Visual C++ 2015-2022 runtime"},
      {"vcruntime140_1.dll", WindowsDllRow::Kind::Lacks, "Visual C++ 2019-2022 runtime (x64 only)"},
      {"MSVCP140_ATOMIC_WAIT.dll", WindowsDllRow::Kind::Lacks, "Visual C++ 2017-2022 C++ library"},
      {"msvcp140d_atomic_wait.dll", WindowsDllRow::Kind::Lacks, "debug Visual C++ 2015-2022 C++ library"},
      {"MFC140UD.dll", WindowsDllRow::Kind::Lacks, "debug MFC for Visual C++ 2015-2022"},
      {"mfc140u.dll", WindowsDllRow::Kind::Lacks, "MFC for Visual C++ 2015-2022"},
      {"libgcc_s_seh-1.dll", WindowsDllRow::Kind::Lacks, "MinGW-w64's GCC runtime, 64-bit"},
      {"d3dx9_43.dll", WindowsDllRow::Kind::Lacks, "D3DX 9 of the DirectX SDK"},
      {"D3DCOMPILER_43.dll", WindowsDllRow::Kind::Lacks, "the HLSL compiler of the DirectX SDK"},
      {"d3dcompiler_47.dll", WindowsDllRow::Kind::Has, "Windows 8.1"},
      {"XINPUT1_3.dll", WindowsDllRow::Kind::Lacks, "XInput 1.3 of the DirectX SDK"},
      {"xinput1_4.dll", WindowsDllRow::Kind::Has, "Windows 8"},
      {"mscoree.dll", WindowsDllRow::Kind::Has, "Windows Vista"},
      {"KERNEL32.dll", WindowsDllRow::Kind::Has, "Windows Vista"},
      {"ucrtbase.dll", WindowsDllRow::Kind::Has, "Windows 10"},
      {"api-ms-win-crt-runtime-l1-1-0.dll", WindowsDllRow::Kind::ApiSet, "Windows 10"},
      {"api-ms-win-core-processthreads-l1-1-3.dll", WindowsDllRow::Kind::ApiSet, "Windows 10 1607"},
      {"api-ms-win-core-synch-l1-1-0.dll", WindowsDllRow::Kind::ApiSet, "Windows 7"},
      {"api-ms-win-core-synch-l1-2-0.dll", WindowsDllRow::Kind::ApiSet, "Windows 8"},
      {"api-ms-win-core-synch-l1-9-9.dll", std::nullopt, ""},
      {"libfunction.dll", std::nullopt, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.Name);
    const WindowsDllRow *found = WindowsDllRowFor(row.Name);
    // Once this holds, a found row implies that row.Kind has a value, which the dereference below
    // relies on. A mismatch ends the whole test, not just this name.
    ASSERT_EQ(found != nullptr, row.Kind.has_value());
    if (!found)
      continue;
    EXPECT_EQ(found->Row, *row.Kind);
    EXPECT_EQ(found->Row == WindowsDllRow::Kind::Lacks ? std::string(found->What) : std::string(Name(found->Since)),
              row.What);
  }
}

// The verdict on a fresh Windows, the floor and the ship list of one
// library: what it imports, and where the search finds each here.
TEST(WindowsFloor, FreshWindowsVerdictFloorAndShipList) {
  struct Row {
    const char *Case;
    Image Library;
    std::map<std::string, std::string> Where;
    const char *Detail;  // the fresh Windows' verdict; "": none, it passes
    const char *LoadsOn; // the floor
    // The lists are compared in order, which is that of the imports, delay-loaded ones last.
    // Missing takes only what the table lists as lacking, so helper.dll, which has no row, is in
    // Bring alone.
    std::vector<std::string> Missing, ApiSets, Bring, NotToShip;
  };
  // The rows keep a pointer into this string, so it must outlive them. Only the first lacking
  // import is named, though MSVCP140.dll is lacking too.
  const std::string vcDetail = "on windows-fresh (from the table): VCRUNTIME140.dll is not part of Windows (Visual "
                               "C++ 2015-2022 runtime, x64): ship it beside the library or have users install the "
                               "redistributable";
  // The floor is the newest version that the Windows DLLs and API sets ask for: KERNEL32.dll with
  // Vista and a delay-loaded set with Windows 10 1607 give Windows 10 1607. Lacking DLLs do not
  // raise it, and a library with nothing but those stays at Windows Vista.
  const Row rows[] = {
      {"the Visual C++ runtime, which Wine has built in",
       PeLibrary({"KERNEL32.dll", "VCRUNTIME140.dll", "MSVCP140.dll"}),
       {{"KERNEL32.dll", "C:\\windows\\system32\\kernel32.dll"},
        {"VCRUNTIME140.dll", "C:\\windows\\system32\\vcruntime140.dll"},
        {"MSVCP140.dll", "C:\\windows\\system32\\msvcp140.dll"}},
       vcDetail.c_str(),
       "Windows Vista",
       {"VCRUNTIME140.dll", "MSVCP140.dll"},
       {},
       {"VCRUNTIME140.dll", "MSVCP140.dll"},
       {"KERNEL32.dll"}},
      {"MinGW's C++ runtime, found on PATH",
       PeLibrary({"libstdc++-6.dll", "msvcrt.dll"}),
       {{"libstdc++-6.dll", "Z:\\mingw\\libstdc++-6.dll"}, {"msvcrt.dll", "C:\\windows\\system32\\msvcrt.dll"}},
       "on windows-fresh (from the table): libstdc++-6.dll is not part of Windows (MinGW-w64's C++ library): ship it "
       "beside the library (from the toolchain that built it)",
       "Windows Vista",
       {"libstdc++-6.dll"},
       {},
       {"libstdc++-6.dll"},
       {"msvcrt.dll"}},
      {"an API set of Windows 10's, delay-loaded",
       PeLibrary({"KERNEL32.dll"}, {"api-ms-win-core-processthreads-l1-1-3.dll"}),
       {{"KERNEL32.dll", "C:\\windows\\system32\\kernel32.dll"}},
       "on windows-fresh (from the table): api-ms-win-core-processthreads-l1-1-3.dll is an API set that Windows "
       "resolves only since Windows 10 1607, and the host runs on Windows Vista and later",
       "Windows 10 1607",
       {},
       {"api-ms-win-core-processthreads-l1-1-3.dll"},
       {},
       {"KERNEL32.dll", "api-ms-win-core-processthreads-l1-1-3.dll"}},
      {"a debug runtime, which no user has",
       PeLibrary({"VCRUNTIME140D.dll", "ucrtbased.dll"}),
       {},
       "on windows-fresh (from the table): VCRUNTIME140D.dll is not part of Windows (debug Visual C++ 2015-2022 "
       "runtime, x64): a debug build, which users never have",
       "Windows Vista",
       {"VCRUNTIME140D.dll", "ucrtbased.dll"},
       {},
       {"VCRUNTIME140D.dll", "ucrtbased.dll"},
       {}},
      {"only Windows' own: it passes, and nothing is to ship",
       PeLibrary({"KERNEL32.dll", "USER32.dll"}),
       {{"KERNEL32.dll", "C:\\windows\\system32\\kernel32.dll"}, {"USER32.dll", "C:\\windows\\system32\\user32.dll"}},
       "",
       "Windows Vista",
       {},
       {},
       {},
       {"KERNEL32.dll", "USER32.dll"}},
      {"the Universal C runtime, Windows' own since Windows 10",
       PeLibrary({"api-ms-win-crt-runtime-l1-1-0.dll", "ucrtbase.dll"}),
       {{"ucrtbase.dll", "C:\\windows\\system32\\ucrtbase.dll"}},
       "on windows-fresh (from the table): api-ms-win-crt-runtime-l1-1-0.dll is the Universal C runtime, part of "
       "Windows only since Windows 10, and the host runs on Windows Vista and later",
       "Windows 10",
       {},
       {"api-ms-win-crt-runtime-l1-1-0.dll"},
       {},
       {"api-ms-win-crt-runtime-l1-1-0.dll", "ucrtbase.dll"}},
      {"a DLL that is nowhere and in no table",
       PeLibrary({"KERNEL32.dll", "helper.dll"}),
       {{"KERNEL32.dll", "C:\\windows\\system32\\kernel32.dll"}},
       "on windows-fresh (from the table): helper.dll is not part of Windows, and is nowhere here",
       "Windows Vista",
       {},
       {},
       {"helper.dll"},
       {"KERNEL32.dll"}},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.Case);
    ScriptedSearch search(row.Where);
    // Library is the path constant above, row.Library the case's image. The verdict and the lists
    // are read from this one result.
    const WindowsNeeds needs = ReadWindowsNeeds(Library, row.Library, search);
    Verdict v;
    const bool settled = JudgeWindowsFresh(v, needs);
    // True means that a reason to fail was found; false leaves the verdict open, which the cases
    // write as an empty Detail.
    EXPECT_EQ(settled, *row.Detail != '\0');
    if (settled) {
      EXPECT_EQ(v.Why, Reason::MissingDependency);
      // Only the beginning is compared, so the text may go on after it. A shorter text is a plain
      // mismatch, as substr cuts at the end of the string.
      EXPECT_EQ(v.Detail.substr(0, std::string(row.Detail).size()), row.Detail) << v.Detail;
    }
    EXPECT_EQ(needs.Floor.LoadsOn, row.LoadsOn);
    std::vector<std::string> missing, sets, bring, notToShip;
    for (const FreshWindowsLack &lack : needs.Floor.MissingOnFresh) {
      missing.push_back(lack.Dll);
      EXPECT_EQ(lack.NeededBy, "libfunction.dll");
    }
    for (const ApiSetNeed &set : needs.Floor.ApiSets)
      sets.push_back(set.Name);
    for (const ShipEntry &item : needs.Ship.Bring) {
      bring.push_back(item.Name);
      // Wine's built-in copies are not what users are to be given.
      if (item.Path) {
        // VCRUNTIME140.dll is found in system32 and still has to be brought, so its entry must not
        // offer that copy; the MinGW library's path on Z: may be given.
        EXPECT_NE(item.Path->rfind("C:\\windows\\", 0), 0u) << *item.Path;
      } else {
        // With no path to copy from, as for helper.dll, the entry has to explain itself in words.
        EXPECT_FALSE(item.Why.empty());
      }
    }
    for (const ShipEntry &item : needs.Ship.DoNotShip)
      notToShip.push_back(item.Name);
    EXPECT_EQ(missing, row.Missing);
    EXPECT_EQ(sets, row.ApiSets);
    EXPECT_EQ(bring, row.Bring);
    EXPECT_EQ(notToShip, row.NotToShip);
  }
}

} // namespace
