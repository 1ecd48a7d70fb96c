// Why the Windows loader refused a library. Its error codes say little:
// 126 "module not found" for any missing file down the import chain, 127
// for an import no library exports (naming neither), and Wine binds such an
// import to a stub instead of failing. So the probe walks the import tables
// itself (win32_search.cpp searches for each DLL as the loader does).
#include <windows.h>

#include <algorithm>
#include <chrono>

#include <host_contract.h>
#include <image/text.h>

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

// A DLL the library needs that is there but damaged: the loader refuses it
// as it would refuse the library itself, and Wine then says only "module
// not found" (its 0xC000007B for the dependency becomes error 126). Read as
// the library itself is read; a file cut short first, as the likelier cause.
bool TellDamagedDependency(Verdict &V, const std::string &Path, const Image &Library) {
  const auto resolver = PlatformResolver(Path);
  const Walked walked = WalkDependencies(Path, Library, *resolver, {});
  for (const bool cutShort : {true, false})
    for (const ResolvedDependency &found : walked.Resolved) {
      if (resolver->System(found.Path) || found.Chain.empty())
        continue;
      const std::optional<Image> &file = resolver->Files.At(found.Path).Read;
      if (!file || (cutShort ? !file->CutShort : !file->Damaged()))
        continue;
      V.Why = Reason::NotALibrary;
      V.Dependency = found.Chain.back();
      V.Chain = found.Chain;
      V.Detail =
          ChainSentence(found.Chain, "the loader refused: it found " + found.Path + ", which is " +
                                         (cutShort ? "cut short: parts of it that the loader maps lie past "
                                                     "the end of the file"
                                                   : "a damaged " + file->Description + " (" + file->Damage + ")"));
      return true;
    }
  return false;
}

// DLLs that every Windows Microsoft supports (Windows 10 and 11, Server 2016
// and later) has in its system folder, and that a Wine may lack: from
// Microsoft's documentation of the functions they export (each names the
// DLL and the oldest Windows that has it). A row for each DLL a real library
// was seen to need; a fuller table of what each Windows ships is for later.
struct WindowsDll {
  const char *Name;
  const char *Since; // the first Windows that has it
};
constexpr WindowsDll EveryWindowsHas[] = {
    {"bcryptprimitives.dll", "Windows 7"},   // ProcessPrng: Rust's standard library, Go
    {"cryptbase.dll", "Windows 7"},          // SystemFunction036 (RtlGenRandom) through advapi32
    {"profapi.dll", "Windows 7"},            // user profile paths, through userenv
    {"wldp.dll", "Windows 8"},               // WldpIsDynamicCodePolicyEnabled: .NET's and V8's code policy checks
    {"coremessaging.dll", "Windows 8"},      // the input and message queues of Windows' UI frameworks
    {"textinputframework.dll", "Windows 8"}, // text input of Windows' UI frameworks
};

const WindowsDll *WindowsOwn(const std::string &Name) {
  const std::string name = image::FoldAscii(Name);
  for (const WindowsDll &dll : EveryWindowsHas)
    if (name == dll.Name)
      return &dll;
  return nullptr;
}

// Whether the probe runs under Wine: its ntdll says so.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A missing DLL that is part of Windows: missing from this Wine only, and
// the loader on Windows finds it. The verdict stays the host's here.
void NoteMissingFromWine(Verdict &V) {
  if (V.Why != Reason::MissingDependency || !V.Dependency || !UnderWine())
    return;
  const WindowsDll *own = WindowsOwn(*V.Dependency);
  if (!own)
    return;
  std::string others;
  for (const std::string &name : V.DependenciesMissing)
    if (!WindowsOwn(name))
      others += (others.empty() ? "" : ", ") + name;
  V.Detail += "; " + *V.Dependency + " is part of Windows (in the system folder of every supported Windows, since " +
              own->Since + ") and is missing from this Wine only: on Windows the loader finds it" +
              (others.empty() ? std::string() : ", but not " + others);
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
      NoteMissingFromWine(V);
      return;
    }
    // Every file is there: one the loader refused, the library itself
    // where its own damage is known and the loader says so.
    const bool itself = Code != ModuleNotFound && Library.Damaged();
    if (!itself && TellDamagedDependency(V, Path, Library))
      return;
    if (Code == ModuleNotFound) {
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

bool FindProblemInRoot(Verdict &, const std::string &, const Image &, const std::string &,
                       const std::vector<std::string> &) {
  return false;
}

} // namespace probe
