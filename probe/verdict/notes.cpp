// What is said around the verdict: which process image the library met
// and why, a toolkit left uninitialised, and the notes on a program loaded
// as a DLL and on a library built with AddressSanitizer.
#include <algorithm>

#include "verdict/dependencies.h"
#include "verdict/steps.h"

namespace probe {

// The file that makes the library use the host's toolkit: itself, or on
// Linux one of the libraries it brings (GTK calls made there crash where
// the toolkit was not readied just as well); empty when none does. The
// system's own libraries are not read: GTK itself is named by whatever
// needs it. Read only where the toolkit was left unready, to say whether
// that bears on the verdict.
std::string ToolkitUser(const std::string &Path, const Image &Library) {
  if (UsesWindowSystem(Library))
    return FileName(Path);
  if (!OwnLibrariesFindable(Library))
    return {};
  const auto resolver = PlatformResolver(Path);
  for (const ResolvedDependency &found : WalkDependencies(Path, Library, *resolver, {}).Resolved)
    if (!resolver->System(found.Path))
      if (const std::optional<Image> &file = resolver->Files.At(found.Path).Read; file && UsesWindowSystem(*file))
        return FileName(found.Path);
  return {};
}

// Why the host-image worker ended before it told its image: most likely the
// host's libraries are not installed here (a CI image without the toolkit).
std::string WhyWorkerDidNotStart(const std::string &Executable, const WorkerEnd &End) {
  const std::string name = FileName(Executable);
  const auto resolver = PlatformResolver(Executable);
  if (const std::optional<Image> &image = resolver->Files.At(Executable).Read) {
    const Walked walked = WalkDependencies(Executable, *image, *resolver, {false, true});
    if (walked.Problem && walked.Problem->What == DependencyProblem::Kind::Missing)
      return "the host's libraries are not installed here (" + name + " needs " + walked.Problem->Dependency +
             ", which is not found)";
  }
  std::string how = End.Signal      ? "crashed (" + SignalName(*End.Signal) + ")"
                    : End.Exception ? "ended with exception " + ExceptionName(*End.Exception)
                                    : "ended with exit status " + std::to_string(End.Status);
  return name + " " + how + " before it could take the library";
}

namespace {

// A toolkit left unready (no screen, or a bare image): only then is it read
// whether the library uses it, which is said where it bears on the verdict.
void NoteUnreadyToolkit(Verdict &V, const Subject &S) {
  if (!V.HostImage || (V.HostImage->Toolkit != ToolkitState::NoScreen && V.HostImage->Toolkit != ToolkitState::None))
    return;
  const std::string user = ToolkitUser(S.Path, S.Library);
  V.HostImage->ToolkitUser = user;
  const std::string named = user == FileName(S.Path) ? user : user + ", which " + FileName(S.Path) + " needs,";
  if (OutcomeOf(V.Why) == Outcome::Crashed && !user.empty())
    V.Detail += "; the host's toolkit was not initialised here (" +
                std::string(V.HostImage->Toolkit == ToolkitState::NoScreen ? "no screen to open" : "a bare image") +
                "), and " + named + " uses it: run the probe with a display to see what the host does";
  // Why the toolkit was left uninitialised in the host's image, and what
  // of the host's start-up was taken all the same.
  if (V.HostImage->Host && V.HostImage->Note.empty() && V.HostImage->Toolkit == ToolkitState::NoScreen)
    V.HostImage->Note = user.empty() ? "no screen could be opened to initialise GTK; the host's start-up steps that "
                                       "need none were taken (its program name, the locale from the environment, "
                                       "the X11 backend)"
                                     : named + " uses GTK, but no screen could be opened to initialise it";
}

} // namespace

void AddNotes(Verdict &V, const Subject &S) {
  // Windows loads a program as it loads a DLL, but runs none of its start-up
  // code: what it exports works as far as it needs none.
  if (V.Why == Reason::None && S.Library.Kind == Format::Pe && !S.Library.IsLibrary)
    V.Detail += "; but " + FileName(S.Path) + " is a program (a " + S.Library.Description +
                "), not a DLL: loaded as one, its start-up code (the C runtime's, its constructors) never runs, so " +
                "build it as a DLL (-shared)";
  // The AddressSanitizer runtime ends a process it was not loaded into
  // first, while the library that needs it loads.
  const std::vector<std::string> had = V.HostImage ? V.HostImage->Libraries : std::vector<std::string>();
  const auto asan = [](const std::string &Name) { return Name.rfind("libasan.so", 0) == 0; };
  if (V.Why == Reason::InitCrashed && V.ExitStatus && std::none_of(had.begin(), had.end(), asan))
    for (const std::string &name : S.Library.Needed)
      if (asan(name)) {
        V.Dependency = name;
        V.Chain = {FileName(S.Path), name};
        V.Detail += ": " + FileName(S.Path) + " is built with AddressSanitizer, and its runtime (" + name +
                    ") ends a process it was not loaded into first";
        break;
      }
  NoteUnreadyToolkit(V, S);
}

} // namespace probe
