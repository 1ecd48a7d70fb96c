// Why the library gives the host no function of the export's name: the
// reasons no-export and not-a-function.
#include <algorithm>

#include "verdict/dependencies.h"
#include "verdict/near_miss.h"
#include "verdict/steps.h"

namespace probe {

namespace {

std::string Plural(std::size_t Count, const char *One, const char *Many) {
  return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

// An export that names another DLL's function in its place (a forwarder)
// which the loader could not bind: that DLL is missing, or lacks it.
bool ForwardedElsewhere(Verdict &V, const Subject &S, const std::string &Name) {
  const auto forwarder = std::find_if(S.Library.Forwarders.begin(), S.Library.Forwarders.end(),
                                      [&V](const image::Forwarder &F) { return F.Name == V.Export; });
  if (forwarder == S.Library.Forwarders.end())
    return false;
  const std::string &target = forwarder->Target;
  const std::size_t dot = target.rfind('.');
  if (dot == std::string::npos || dot == 0)
    return false;
  std::string dll = target.substr(0, dot);
  if (dll.find('.') == std::string::npos)
    dll += ".dll";
  const std::string function = target.substr(dot + 1);
  V.Detail = Name + " exports " + V.Export + " as a forwarder to " + target + " (the function " + function + " of " +
             dll + ")";
  const auto resolver = PlatformResolver(S.Path);
  const DependencyResolver::Lookup found = resolver->Find(dll, {S.Path});
  V.Dependency = dll;
  V.Chain = {Name, dll};
  if (found.Path.empty()) {
    V.Detail += ", and " + dll + " cannot be found, so the loader finds no " + V.Export;
    V.Searched = found.Searched;
    V.DependenciesMissing = {dll};
  } else {
    V.Detail += ", and " + dll + ", found at " + found.Path + ", does not give the loader " + function;
  }
  return true;
}

const ExportedSymbol *ExportNamed(const Subject &S, const std::string &Name) {
  const auto found = std::find_if(S.Library.Exports.begin(), S.Library.Exports.end(),
                                  [&Name](const ExportedSymbol &Symbol) { return Symbol.Name == Name; });
  return found == S.Library.Exports.end() ? nullptr : &*found;
}

} // namespace

void ExplainNoExport(Verdict &V, const Subject &S) {
  // Exported, but as thread-local data: the lookup gives each thread's own
  // copy, which lies outside the library's file, and the host passes it over.
  if (const ExportedSymbol *symbol = ExportNamed(S, V.Export);
      symbol && symbol->Kind == image::SymbolKind::ThreadLocal) {
    V.Why = Reason::NotAFunction;
    V.ThreadLocalExport = true;
    V.Detail = V.Export + " in " + FileName(S.Path) + " is not a function: it is exported as thread-local data " +
               "(a __thread or thread_local variable), whose address is each thread's own and outside the " +
               "library, so the host's lookup does not find it; calling it would crash";
    return;
  }
  V.Why = Reason::NoExport;
  V.NearMisses = NearMisses(V.Export, S.Library.Exports);
  const std::string name = FileName(S.Path);
  if (ForwardedElsewhere(V, S, name))
    return;
  if (S.Library.Kind == Format::Pe && S.Library.Exports.empty()) {
    // Nothing to look up by name: the host's lookup is by name.
    const auto ordinals = std::count(S.Library.OrdinalPresent.begin(), S.Library.OrdinalPresent.end(), true);
    V.Detail = ordinals == 0
                   ? name + " exports nothing: it has no exported functions at all"
                   : name + " exports " + Plural(static_cast<std::size_t>(ordinals), "function", "functions") +
                         " by ordinal only, none by name, and the host looks " + V.Export + " up by its name";
    return;
  }
  if (S.Library.Kind == Format::Pe &&
      std::any_of(S.Library.Exports.begin(), S.Library.Exports.end(),
                  [&V](const image::ExportedSymbol &Symbol) { return Symbol.Name == V.Export; })) {
    // The file has it; the host's check before GetProcAddress, which would
    // fault on tables it cannot read, does not look it up.
    V.Detail = name + " exports " + V.Export + " in its file, but the host does not look it up, as GetProcAddress " +
               "would fault on its export table where it is loaded" +
               (S.Library.Damaged() ? ": " + S.Library.Damage : std::string());
    return;
  }
  V.Detail = name + " has no export named " + V.Export;
  if (!V.NearMisses.empty())
    V.Detail +=
        "; it exports " + SymbolShown(V.NearMisses.front()) +
        (V.NearMisses.size() > 1 ? " and " + Plural(V.NearMisses.size() - 1, "other near miss", "other near misses")
                                 : std::string()) +
        " instead";
  // Defined but kept in: the full symbol table, where the file still has
  // one, tells how.
  OpenedFile file;
  if (OpenFile(S.Path, file) == ReadStatus::Ok)
    if (const auto kept = image::ElfUnexportedDefinition(file, V.Export))
      V.Detail += *kept == image::Unexported::Hidden
                      ? "; it defines " + V.Export + ", but built with hidden visibility " +
                            "(-fvisibility=hidden or a visibility attribute): mark " + V.Export +
                            " __attribute__((visibility(\"default\"))) to export it"
                      : "; it defines " + V.Export + ", but as a local symbol: built with hidden visibility " +
                            "(-fvisibility=hidden or a visibility attribute), static, or made local by a version " +
                            "script; a function built with default visibility is exported";
  if (std::any_of(V.NearMisses.begin(), V.NearMisses.end(), [](const std::string &N) { return Decorated(N); }))
    V.Detail += "; a stdcall function is exported under its plain name when a .def file lists it in its "
                "EXPORTS, or, with MinGW, when the library is linked with -Wl,--kill-at";
}

void ExplainNotCode(Verdict &V, const Subject &S) {
  V.Why = Reason::NotAFunction;
  const ExportedSymbol *symbol = ExportNamed(S, V.Export);
  const std::string what = V.Export + " in " + FileName(S.Path) + " is not a function: ";
  if (S.Library.Kind == Format::Elf && symbol && symbol->Kind == image::SymbolKind::Data)
    // Decided by its symbol's type: data may lie in the code's segment.
    V.Detail = what + "its symbol is data's (an exported variable or table), so the host finds it and calling " +
               "it would crash";
  else
    V.Detail = what + "it lies outside the library's code (an exported variable), so " + "calling it would crash";
}

} // namespace probe
