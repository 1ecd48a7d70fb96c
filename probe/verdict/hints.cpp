#include "verdict/hints.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include <image/text.h>

#include "verdict/dependencies.h"
#include "verdict/near_miss.h"

namespace probe {

namespace {

bool StartsWith(std::string_view Text, std::string_view Start) { return Text.substr(0, Start.size()) == Start; }
bool EndsWith(std::string_view Text, std::string_view End) {
  return Text.size() >= End.size() && Text.substr(Text.size() - End.size()) == End;
}

// A version of the GNU C or C++ runtime, with its number: GLIBC_2.34,
// GLIBCXX_3.4.32, CXXABI_1.3.15 (libstdc++), GCC_12.0.0 (libgcc_s); not
// GLIBC_PRIVATE, which no newer system provides.
bool GnuRuntimeVersion(const std::string &Version) {
  for (const std::string_view family : {"GLIBC_", "GLIBCXX_", "CXXABI_", "GCC_"})
    if (StartsWith(Version, family) && Version.size() > family.size() && Version[family.size()] >= '0' &&
        Version[family.size()] <= '9')
      return true;
  return false;
}

// The runtime's versions the loader's libraries lack: every one the
// verdict found, else the one the loader named.
std::vector<MissingVersion> RuntimeVersionsMissing(const Verdict &V) {
  std::vector<MissingVersion> versions;
  for (const MissingVersion &missing : V.VersionsMissing)
    if (GnuRuntimeVersion(missing.Version))
      versions.push_back(missing);
  if (versions.empty() && V.SymbolVersion && GnuRuntimeVersion(*V.SymbolVersion))
    versions.push_back({V.Dependency.value_or("runtime"), *V.SymbolVersion, {}});
  return versions;
}

// Each version with the symbols taken at it, by library: "GLIBC_2.99 (for
// f) and GLIBC_2.100 (for g), which this system's libc.so.6 lacks, and
// GLIBCXX_3.4.99 (for h), which its libstdc++.so.6 lacks".
std::string VersionsLacked(const std::vector<MissingVersion> &Versions) {
  std::vector<std::string> libraries, parts;
  for (const MissingVersion &missing : Versions)
    if (std::find(libraries.begin(), libraries.end(), missing.Library) == libraries.end())
      libraries.push_back(missing.Library);
  for (const std::string &library : libraries) {
    std::vector<std::string> named;
    for (const MissingVersion &missing : Versions) {
      if (missing.Library != library)
        continue;
      // In the order of their names, not of the file's tables.
      std::vector<std::string> symbols = missing.Symbols;
      std::sort(symbols.begin(), symbols.end());
      for (std::string &symbol : symbols)
        symbol = SymbolShown(symbol);
      named.push_back(missing.Version + (symbols.empty() ? std::string() : " (for " + Listed(symbols, 3) + ")"));
    }
    parts.push_back(Listed(named) + ", which " + (parts.empty() ? "this system's " : "its ") + library + " lacks");
  }
  std::string said;
  for (std::size_t i = 0; i < parts.size(); ++i)
    said += (i == 0 ? "" : i + 1 == parts.size() ? ", and " : ", ") + parts[i];
  return said;
}

const char *const PreloadAsan = "built with AddressSanitizer, its runtime must be loaded first: preload it into the "
                                "host, e.g. LD_PRELOAD=$(gcc -print-file-name=libasan.so) (clang: "
                                "libclang_rt.asan-x86_64.so), or build the library without -fsanitize=address";

// One rule: when it applies, and what it says.
struct Rule {
  bool (*Applies)(const Verdict &V);
  std::string (*Says)(const Verdict &V);
};

const Rule Rules[] = {
    // Node-API functions, which only node itself exports to its addons.
    {[](const Verdict &V) {
       return V.Why == Reason::UnresolvedSymbol &&
              std::any_of(V.SymbolsUnresolved.begin(), V.SymbolsUnresolved.end(),
                          [](const std::string &Symbol) { return StartsWith(Symbol, "napi_"); });
     },
     [](const Verdict &V) {
       std::string hint = "a Node.js addon: it loads only inside Node, whose program gives it the napi_ functions";
       if (const std::vector<MissingVersion> versions = RuntimeVersionsMissing(V); !versions.empty())
         hint += "; and it needs " + VersionsLacked(versions) + ": it was built on a newer system than this one";
       return hint;
     }},
    // Versions of the C or C++ runtime newer than this system's: each one
    // missing, since a builder who lowers one must lower them all.
    {[](const Verdict &V) { return V.Why == Reason::UnresolvedSymbol && !RuntimeVersionsMissing(V).empty(); },
     [](const Verdict &V) {
       return "it was built on a newer system than this one: it needs " + VersionsLacked(RuntimeVersionsMissing(V)) +
              "; build it on (or against) the oldest system it must run on";
     }},
    // The AddressSanitizer runtime, which ends a process it was not loaded
    // into first, or whose symbols a library takes without linking it.
    {[](const Verdict &V) {
       return (V.Why == Reason::InitCrashed && V.Dependency && StartsWith(*V.Dependency, "libasan.so")) ||
              (V.Why == Reason::UnresolvedSymbol && V.Symbol && StartsWith(*V.Symbol, "__asan_"));
     },
     [](const Verdict &) { return std::string(PreloadAsan); }},
    // Initial-exec thread-local storage, which only a library loaded at
    // start-up finds room for.
    {[](const Verdict &V) { return V.Why == Reason::StaticTlsFull; },
     [](const Verdict &V) {
       return "preload " + V.Dependency.value_or("it") + " into the host (LD_PRELOAD), so that the " +
              "loader reserves its thread-local storage at start-up, or build it with -ftls-model=global-dynamic";
     }},
};

// The Visual C++ 2015-2022 runtime's DLLs: vcruntime140.dll,
// vcruntime140_1.dll, msvcp140.dll, msvcp140_2.dll, msvcp140_atomic_wait.dll
// and so on; Debug is set for their debug builds (vcruntime140d.dll,
// vcruntime140_1d.dll, msvcp140d_atomic_wait.dll).
bool VisualCppRuntime(const std::string &Name, bool &Debug) {
  for (const char *prefix : {"vcruntime140", "msvcp140"}) {
    const std::string_view start = prefix;
    if (!StartsWith(Name, start) || Name.size() < start.size() + 4 || !EndsWith(Name, ".dll"))
      continue;
    const std::string rest = Name.substr(start.size(), Name.size() - 4 - start.size());
    Debug = (!rest.empty() && rest[0] == 'd') ||
            (rest.size() >= 3 && rest[0] == '_' && rest[1] >= '0' && rest[1] <= '9' && rest[2] == 'd');
    return true;
  }
  return false;
}

// The redistributable's name for the library's architecture.
std::string RedistributableArch(const Verdict &V) {
  const std::string arch = V.LibraryArch.value_or("");
  if (arch == "x86-64")
    return "x64";
  if (arch == "x86")
    return "x86";
  if (arch == "aarch64")
    return "ARM64";
  return {};
}

struct DependencyRule {
  // The hint for a missing dependency (Lower: its name in lower case, for
  // the match), if the rule is certain of it.
  std::optional<std::string> (*For)(const std::string &Lower, const std::string &Name, const Verdict &V);
};

// Each rule's cause is certain from the missing file's name alone.
const DependencyRule MissingDependencyRules[] = {
    {[](const std::string &Lower, const std::string &Name, const Verdict &V) -> std::optional<std::string> {
      bool debug = false;
      if (!VisualCppRuntime(Lower, debug) || debug)
        return std::nullopt;
      const std::string arch = RedistributableArch(V);
      return Name + " is part of the Visual C++ 2015-2022 runtime: install the Microsoft Visual C++ " +
             "Redistributable" + (arch.empty() ? std::string() : " (" + arch + ")") +
             " on this machine, or ship the runtime's DLLs beside the library";
    }},
    {[](const std::string &Lower, const std::string &Name, const Verdict &) -> std::optional<std::string> {
      bool debug = false;
      if (Lower != "ucrtbased.dll" && !(VisualCppRuntime(Lower, debug) && debug))
        return std::nullopt;
      return Name + " is a debug build of the Visual C++ runtime, which is not redistributable and is found only " +
             "where Visual Studio is installed: build the library in release (/MD, not /MDd)";
    }},
    {[](const std::string &Lower, const std::string &Name, const Verdict &) -> std::optional<std::string> {
      const bool runtime = Lower == "libstdc++-6.dll" || Lower == "libwinpthread-1.dll" ||
                           (StartsWith(Lower, "libgcc_s_") && Lower.size() > 13 && EndsWith(Lower, ".dll"));
      if (!runtime)
        return std::nullopt;
      return Name + " is MinGW-w64's runtime: ship it beside the library (from the toolchain that built it), or " +
             "link it in with -static-libgcc -static-libstdc++ (-static for libwinpthread-1.dll)";
    }},
};

} // namespace

std::optional<std::string> HintFor(const Verdict &V) {
  for (const Rule &rule : Rules)
    if (rule.Applies(V))
      return rule.Says(V);
  if (V.Why != Reason::MissingDependency)
    return std::nullopt;
  std::vector<std::string> missing = V.DependenciesMissing;
  if (V.Dependency && std::find(missing.begin(), missing.end(), *V.Dependency) == missing.end())
    missing.insert(missing.begin(), *V.Dependency);
  for (const std::string &name : missing)
    for (const DependencyRule &rule : MissingDependencyRules)
      if (auto hint = rule.For(image::FoldAscii(name), name, V))
        return hint;
  return std::nullopt;
}

} // namespace probe
