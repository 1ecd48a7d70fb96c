// Why the Windows loader refused a library. Its error codes say little:
// 126 "module not found" for any missing file down the import chain, 127
// for an import no library exports (naming neither), and Wine binds such an
// import to a stub instead of failing. So the probe walks the import tables
// itself, searching for each DLL as the loader does.
#include <windows.h>

#include <algorithm>

#include <kit/os.h>

#include "dependencies.h"
#include "image.h"
#include "platform.h"
#include "probe.h"

namespace probe {

namespace {

constexpr DWORD ModuleNotFound = 126, ProcedureNotFound = 127, BadExeFormat = 193, MachineMismatch = 216,
                BadFormat = 11, InitFailed = 1114;

std::string Lower(std::string Text) {
  for (char &c : Text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return Text;
}

std::string WideFolder(bool System) {
  wchar_t buffer[MAX_PATH + 1] = {};
  const UINT length = System ? GetSystemDirectoryW(buffer, MAX_PATH) : GetWindowsDirectoryW(buffer, MAX_PATH);
  if (length == 0 || length > MAX_PATH)
    return {};
  return kit::Narrow(std::wstring_view(buffer, length));
}

// The search order for the DLLs a library imports when the library is
// loaded with LOAD_WITH_ALTERED_SEARCH_PATH, as the host's loader does (safe
// DLL search mode): the library's own folder, the system folder, the Windows
// folder, the current directory, then PATH.
class PeResolver : public DependencyResolver {
public:
  explicit PeResolver(const std::string &LibraryPath)
      : system_(Lower(WideFolder(true))), windows_(Lower(WideFolder(false))) {
    folders_ = {JoinPath(LibraryPath, ".."), WideFolder(true), WideFolder(false), CurrentDirectory()};
    if (const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0); size > 0) {
      std::wstring path(size, L'\0');
      path.resize(GetEnvironmentVariableW(L"PATH", path.data(), size));
      const std::string list = kit::Narrow(path);
      std::size_t start = 0;
      while (start <= list.size()) {
        const std::size_t end = std::min(list.find(';', start), list.size());
        if (end > start)
          folders_.push_back(list.substr(start, end - start));
        start = end + 1;
      }
    }
  }

  bool Virtual(const std::string &Name) override {
    const std::string name = Lower(Name);
    return name.rfind("api-ms-", 0) == 0 || name.rfind("ext-ms-", 0) == 0;
  }

  Found Find(const std::string &Name, const std::vector<std::string> &) override {
    Found found;
    for (const std::string &folder : folders_) {
      if (folder.empty())
        continue;
      const std::string path = JoinPath(folder, Name);
      if (Inspect(path) != FileKind::Regular)
        continue;
      const std::optional<Image> image = ReadImageFile(path);
      if (image && LoadableHere(*image)) {
        found.Path = path;
        return found;
      }
      if (found.WrongArchitecture.empty())
        found.WrongArchitecture = path;
    }
    return found;
  }

  bool System(const std::string &Path) override {
    const std::string path = Lower(Path);
    const auto under = [&](const std::string &Folder) {
      return !Folder.empty() && path.size() > Folder.size() && path.compare(0, Folder.size(), Folder) == 0 &&
             (path[Folder.size()] == '\\' || path[Folder.size()] == '/');
    };
    return under(system_) || under(windows_);
  }

private:
  std::string system_, windows_;
  std::vector<std::string> folders_;
};

std::string ChainSentence(const std::vector<std::string> &Chain, const std::string &End) {
  std::string sentence = Chain.front();
  for (std::size_t i = 1; i < Chain.size(); ++i)
    sentence += (i == 1 ? " needs " : ", which needs ") + Chain[i];
  return sentence + ", which " + End;
}

void Unresolved(Verdict &V, const DependencyProblem &Problem) {
  V.Why = Reason::UnresolvedSymbol;
  V.Symbol = Problem.Symbol;
  V.Dependency = Problem.Dependency;
  V.Chain = Problem.Chain;
  const std::string importer = Problem.Chain.size() >= 2 ? Problem.Chain[Problem.Chain.size() - 2] : "it";
  V.Detail = importer + " imports " + Problem.Symbol + " from " + Problem.Dependency + ", which does not export it";
  if (Problem.Chain.size() > 2)
    V.Detail += " (" + ChainSentence(std::vector<std::string>(Problem.Chain.begin(), Problem.Chain.end() - 1),
                                     "is loaded with it)");
}

} // namespace

std::unique_ptr<DependencyResolver> PlatformResolver(const std::string &LibraryPath) {
  return std::make_unique<PeResolver>(LibraryPath);
}

bool FindProblemBeforeLoading(Verdict &V, const std::string &Path, const Image &Library) {
  // Windows refuses an import that its library does not export (error 127);
  // Wine binds it to a stub that fails only when called. The tables decide.
  PeResolver resolver(Path);
  const auto problem = FindDependencyProblem(Path, Library, resolver, true, false);
  if (!problem || problem->What != DependencyProblem::Kind::UnresolvedImport)
    return false;
  Unresolved(V, *problem);
  return true;
}

void ExplainLoadFailure(Verdict &V, const std::string &Path, const Image &Library, std::uint32_t Code,
                        const std::string &) {
  const std::string name = FileName(Path);
  PeResolver resolver(Path);
  switch (Code) {
  case ModuleNotFound:
  case BadExeFormat:
  case MachineMismatch:
  case BadFormat: {
    const auto problem = FindDependencyProblem(Path, Library, resolver, false, false);
    if (problem && problem->What == DependencyProblem::Kind::Missing) {
      V.Why = Reason::MissingDependency;
      V.Dependency = problem->Dependency;
      V.Chain = problem->Chain;
      V.Detail = ChainSentence(problem->Chain, "cannot be found");
    } else if (problem && problem->What == DependencyProblem::Kind::WrongArchitecture) {
      V.Why = Reason::WrongArchitecture;
      V.Dependency = problem->Dependency;
      V.Chain = problem->Chain;
      V.Detail = ChainSentence(problem->Chain, "is built for another architecture (" + problem->Found + "): an " +
                                                   ProbeArch() + " program cannot load it");
    } else if (Code == ModuleNotFound) {
      V.Why = Reason::MissingDependency;
      V.Detail = "a library that " + name +
                 " needs cannot be found; the loader does not say which, and every DLL its import tables name "
                 "was found";
    } else {
      V.Why = Reason::NotALibrary;
      V.Detail = name + " is a damaged " + Library.Description + ": the loader refused it";
    }
    return;
  }
  case ProcedureNotFound: {
    const auto problem = FindDependencyProblem(Path, Library, resolver, true, true);
    if (problem && problem->What == DependencyProblem::Kind::UnresolvedImport) {
      Unresolved(V, *problem);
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
