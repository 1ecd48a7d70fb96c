/*
 * Turns a missing-dependency verdict into advice on how to supply the file, going by its name
 * alone. HintFor gathers the missing names and tries each, in lower case, against the rules in
 * table order; the first rule that answers gives the hint. The name as first spelled is passed
 * along too, so that the text shows it unchanged.
 */
#include "hints.h"

#include <algorithm>
#include <cctype>

namespace probe {

namespace {

std::string Lower(std::string Text) {
  // std::tolower is undefined for negative values, so each character goes through unsigned char
  // first.
  std::transform(Text.begin(), Text.end(), Text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return Text;
}

// The Visual C++ 2015-2022 runtime's DLLs: vcruntime140.dll,
// vcruntime140_1.dll, msvcp140.dll, msvcp140_2.dll, msvcp140_atomic_wait.dll
// and so on; Debug is set for their debug builds (vcruntime140d.dll,
// vcruntime140_1d.dll, msvcp140d_atomic_wait.dll).
bool VisualCppRuntime(const std::string &Name, bool &Debug) {
  for (const char *prefix : {"vcruntime140", "msvcp140"}) {
    const std::string start = prefix;
    // The length test keeps prefix and suffix from overlapping and the subtraction below from
    // wrapping. The comparison is case-sensitive, so Name must already be in lower case.
    if (Name.rfind(start, 0) != 0 || Name.size() < start.size() + 4 || Name.substr(Name.size() - 4) != ".dll")
      continue;
    const std::string rest = Name.substr(start.size(), Name.size() - 4 - start.size());
    // The rest is what stands between prefix and ".dll": "d_atomic_wait" is debug by its first
    // letter, "_1d" by the d after the digit, while "_1" and "_atomic_wait" are release. Debug is
    // written only when the name matches.
    Debug = (!rest.empty() && rest[0] == 'd') ||
            (rest.size() >= 3 && rest[0] == '_' && std::isdigit(static_cast<unsigned char>(rest[1])) && rest[2] == 'd');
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
  // An empty result makes the hint leave out the architecture in brackets.
  return {};
}

struct Rule {
  // The hint for a missing dependency (Lower: its name in lower case, for
  // the match), if the rule is certain of it.
  std::optional<std::string> (*For)(const std::string &Lower, const std::string &Name, const Verdict &V);
};

// Each rule's cause is certain from the missing file's name alone.
const Rule MissingDependencyRules[] = {
    {[](const std::string &Lower, const std::string &Name, const Verdict &V) -> std::optional<std::string> {
      bool debug = false;
      // Debug builds are left to the next rule, since the redistributable does not contain them.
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
      // "libgcc_s_" and ".dll" make 13 characters, so a longer name has something between them, as
      // in libgcc_s_seh-1.dll.
      const bool runtime =
          Lower == "libstdc++-6.dll" || Lower == "libwinpthread-1.dll" ||
          (Lower.rfind("libgcc_s_", 0) == 0 && Lower.size() > 13 && Lower.substr(Lower.size() - 4) == ".dll");
      if (!runtime)
        return std::nullopt;
      return Name + " is MinGW-w64's runtime: ship it beside the library (from the toolchain that built it), or " +
             "link it in with -static-libgcc -static-libstdc++ (-static for libwinpthread-1.dll)";
    }},
};

} // namespace

std::optional<std::string> HintFor(const Verdict &V) {
  if (V.Why != Reason::MissingDependency)
    return std::nullopt;
  std::vector<std::string> missing = V.DependenciesMissing;
  // The verdict's own dependency goes first when the list lacks it, so its hint wins over those
  // for the other names.
  if (V.Dependency && std::find(missing.begin(), missing.end(), *V.Dependency) == missing.end())
    missing.insert(missing.begin(), *V.Dependency);
  for (const std::string &name : missing)
    for (const Rule &rule : MissingDependencyRules)
      if (auto hint = rule.For(Lower(name), name, V))
        return hint;
  return std::nullopt;
}

} // namespace probe
