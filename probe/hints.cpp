#include "hints.h"

#include <string_view>

namespace probe {

namespace {

bool StartsWith(std::string_view Text, std::string_view Start) { return Text.substr(0, Start.size()) == Start; }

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
};

} // namespace

std::optional<std::string> HintFor(const Verdict &V) {
  for (const Rule &rule : Rules)
    if (rule.Applies(V))
      return rule.Says(V);
  return std::nullopt;
}

} // namespace probe
