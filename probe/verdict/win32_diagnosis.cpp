// Why the Windows loader refused a library. Its error codes say little:
// 126 "module not found" for any missing file down the import chain, 127
// for an import no library exports (naming neither), and Wine binds such an
// import to a stub instead of failing. So the probe walks the import tables
// itself (win32_search.cpp searches for each DLL as the loader does).
#include <windows.h>

#include <algorithm>
#include <chrono>

#include <host_contract.h>

#include "supervisor/supervisor.h"
#include "verdict/dependencies.h"
#include "verdict/verdict.h"

namespace probe {

namespace {

constexpr DWORD ModuleNotFound = 126, ProcedureNotFound = 127, BadExeFormat = 193, MachineMismatch = 216,
                BadFormat = 11, InitFailed = 1114;

std::optional<DependencyProblem> Walk(const std::string &Path, const Image &Library, WalkOptions Options) {
  const auto resolver = PlatformResolver(Path);
  return WalkDependencies(Path, Library, *resolver, Options).Problem;
}

// Whether the loader, loading Path alone in a worker of its own, fails it
// because an initialiser returned FALSE (Path's, or one of its own
// dependencies').
bool RefusedAlone(const std::string &Path) {
  const std::optional<Message> loaded = FollowLoading({Path, host_contract::ExportName, 0, 0, false}, {}, 10);
  return loaded && loaded->What == Event::LoadFailed && loaded->Number == InitFailed;
}

// Error 1114 names no DLL: each DLL the library needs is loaded alone, the
// deepest first, so the first refused is one whose own dependencies load.
void ExplainRefusal(Verdict &V, const std::string &Path, const Image &Library) {
  const std::string name = FileName(Path);
  const auto resolver = PlatformResolver(Path);
  const Walked walked = WalkDependencies(Path, Library, *resolver, {});
  V.Why = Reason::InitFailed;
  for (auto found = walked.Resolved.rbegin(); found != walked.Resolved.rend(); ++found) {
    if (resolver->System(found->Path) || !RefusedAlone(found->Path))
      continue;
    V.Dependency = FileName(found->Path);
    V.Detail = "the initialiser (DllMain) of " + *V.Dependency + ", a DLL that " + name +
               " needs, returned FALSE: it refused to load, and the loader refused " + name + " with it";
    return;
  }
  if (walked.Problem) {
    V.Detail = "the initialiser (DllMain) of " + name + " or of a library it needs returned FALSE: it refused to load";
    return;
  }
  const bool own = std::any_of(walked.Resolved.begin(), walked.Resolved.end(),
                               [&resolver](const ResolvedDependency &F) { return !resolver->System(F.Path); });
  V.Detail = "the initialiser (DllMain) of " + name + " itself returned FALSE: it refused to load" +
             (own ? " (each DLL it needs besides the system's loads alone)" : "");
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
    ExplainRefusal(V, Path, Library);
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
