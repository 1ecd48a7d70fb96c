// Why the Windows loader refused a library. Its error codes say little:
// 126 "module not found" for any missing file down the import chain, 127
// for an import no library exports (naming neither), and Wine binds such an
// import to a stub instead of failing. So the probe walks the import tables
// itself (win32_search.cpp searches for each DLL as the loader does).
#include <windows.h>

#include "dependencies.h"
#include "verdict.h"

namespace probe {

namespace {

constexpr DWORD ModuleNotFound = 126, ProcedureNotFound = 127, BadExeFormat = 193, MachineMismatch = 216,
                BadFormat = 11, InitFailed = 1114;

std::optional<DependencyProblem> Walk(const std::string &Path, const Image &Library, WalkOptions Options) {
  const auto resolver = PlatformResolver(Path);
  return WalkDependencies(Path, Library, *resolver, Options).Problem;
}

} // namespace

bool FindProblemBeforeLoading(Verdict &V, const std::string &Path, const Image &Library) {
  // Windows refuses an import that its library does not export (error 127);
  // Wine binds it to a stub that fails only when called. The tables decide.
  const auto problem = Walk(Path, Library, {.CheckImports = true});
  if (!problem || problem->What != DependencyProblem::Kind::UnresolvedImport)
    return false;
  TellProblem(V, *problem);
  return true;
}

void ExplainLoadFailure(Verdict &V, const std::string &Path, const Image &Library, std::uint32_t Code,
                        const std::string &) {
  const std::string name = FileName(Path);
  switch (Code) {
  case ModuleNotFound:
  case BadExeFormat:
  case MachineMismatch:
  case BadFormat: {
    const auto problem = Walk(Path, Library, {});
    if (problem && problem->What != DependencyProblem::Kind::UnresolvedImport) {
      TellProblem(V, *problem);
    } else if (Code == ModuleNotFound) {
      V.Why = Reason::MissingDependency;
      V.Detail = "a library that " + name +
                 " needs cannot be found; the loader does not say which, and every DLL its import tables name "
                 "was found";
    } else {
      V.Why = Reason::NotALibrary;
      V.Detail = name + " is a damaged " + Library.Description + ": the loader refused it" +
                 (Library.Damaged() ? " (" + Library.Damage + ")" : std::string());
    }
    return;
  }
  case ProcedureNotFound: {
    const auto problem = Walk(Path, Library, {.CheckImports = true, .FollowSystem = true});
    if (problem && problem->What == DependencyProblem::Kind::UnresolvedImport) {
      TellProblem(V, *problem);
    } else {
      V.Why = Reason::UnresolvedSymbol;
      V.Detail = name + " or a library it needs imports a function that no library exports; the loader does "
                        "not say which";
    }
    return;
  }
  case InitFailed:
    V.Why = Reason::InitFailed;
    V.Detail = "the initialiser (DllMain) of " + name + " or of a library it needs returned FALSE: it refused to load";
    return;
  case ERROR_ACCESS_DENIED:
    V.Why = Reason::Denied;
    V.Detail = name + " or a library it needs cannot be read: access denied";
    return;
  default:
    V.Why = Reason::NotALibrary;
    V.Detail = name + " was refused by the loader (error " + std::to_string(Code) + ")";
  }
}

} // namespace probe
