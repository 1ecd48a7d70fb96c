#include "verdict/hints.h"

#include <algorithm>
#include <string_view>

#include <image/text.h>

namespace probe {

namespace {

bool StartsWith(std::string_view Text, std::string_view Start) { return Text.substr(0, Start.size()) == Start; }
bool EndsWith(std::string_view Text, std::string_view End) {
  return Text.size() >= End.size() && Text.substr(Text.size() - End.size()) == End;
}

// A version of the GNU C or C++ library, with its number: GLIBC_2.34,
// GLIBCXX_3.4.32 (not GLIBC_PRIVATE, which no newer system provides).
bool GnuRuntimeVersion(const std::string &Version) {
  return (StartsWith(Version, "GLIBC_") || StartsWith(Version, "GLIBCXX_")) &&
         Version.find_first_of("0123456789") != std::string::npos;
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
       if (V.SymbolVersion && GnuRuntimeVersion(*V.SymbolVersion))
         hint += "; and it needs " + *V.SymbolVersion + ", which this system's " + V.Dependency.value_or("runtime") +
                 " lacks: it was built on a newer system than this one";
       return hint;
     }},
    // A version of the C or C++ runtime newer than this system's: the
    // oldest one missing is what the build system must not exceed.
    {[](const Verdict &V) {
       return V.Why == Reason::UnresolvedSymbol && V.SymbolVersion && GnuRuntimeVersion(*V.SymbolVersion);
     },
     [](const Verdict &V) {
       return "it was built on a newer system than this one: it needs " + *V.SymbolVersion + ", which this system's " +
              V.Dependency.value_or("runtime") + " lacks; build it on (or against) the oldest system it must run on";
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
