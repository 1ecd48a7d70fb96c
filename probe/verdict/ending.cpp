// What a worker's run comes to: the reasons init-crashed, init-timeout,
// call-crashed, call-timeout, crashed-after-call, crashed-at-exit,
// exit-timeout and channel-forged, a refusal by the loader, the faults the
// process went on past (warnings), and the words for each; from the
// transcript alone.
#include "verdict/steps.h"

#include <algorithm>

#include <image/text.h>

namespace probe {

namespace {

std::string Plural(std::size_t Count, const char *One, const char *Many) {
  return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

// A DLL that delay-loads Node's own program, or imports its N-API: a
// Node.js addon, whose imports only node.exe provides.
bool NodeAddon(const std::string &Dll, const std::string &Function) {
  return image::FoldAscii(Dll) == "node.exe" || Function.rfind("napi_", 0) == 0;
}

// What a delay load's or Wine's exception named of itself before the crash;
// Loading: raised by the library's initialiser, not by a call.
void NoteNamed(Verdict &V, const Message &M, bool Loading = false) {
  // "DLL FUNCTION": a DLL's name may hold spaces, a function's not.
  const std::size_t space = M.Text.rfind(' ');
  if (space == std::string::npos)
    return;
  const std::string dll = M.Text.substr(0, space), function = M.Text.substr(space + 1);
  V.Symbol = function;
  V.Dependency = dll;
  if (M.What == Event::Stub) {
    V.Detail += ": it called " + function + " of " + dll + ", which Wine does not implement (Wine has only a " +
                "stub of it, which ends the process); Windows has it, so under Windows the call goes on";
    return;
  }
  if (M.Number == DelayModuleNotFound) {
    V.DependenciesMissing = {dll};
    V.Detail += ": " + dll + ", a delay-loaded DLL, cannot be found; it was loaded only when its function " + function +
                " was first called" + (Loading ? ", which the library's initialiser did" : "");
  } else {
    V.Detail += ": the delay-loaded DLL " + dll + " has no function " + function +
                (Loading ? "; the library's initialiser called it, and the loader found that out then"
                         : "; the loader found that out only when it was first called");
  }
  if (NodeAddon(dll, function))
    V.Detail += "; the library is a Node.js addon, which loads only inside Node (node.exe provides its napi_ "
                "functions), not in the host";
}

// A C++ exception that nothing caught ends in an abort: its type, where
// the runtime told it (Type), and where the library threw it, where the
// stack shows it.
void NoteUncaughtThrow(Verdict &V, const std::string &Type) {
  std::string where;
  const std::vector<Frame> &frames = V.Frames;
  for (std::size_t i = 0; i + 1 < frames.size() && where.empty(); ++i)
    if (frames[i].Symbol == "__cxa_throw" && frames[i + 1].InLibrary) {
      const Frame &thrower = frames[i + 1];
      where = " thrown in " + (thrower.Demangled.empty() ? thrower.Symbol : thrower.Demangled);
    }
  if (!Type.empty() || !where.empty())
    V.Detail += ": a C++ exception" + (Type.empty() ? std::string() : " of type " + Type) + where + " was not caught";
}

void LoadFailed(Verdict &V, const Transcript &T, const Subject &S) {
  if (!T.LoaderText.empty())
    V.LoaderError = T.LoaderText;
  if (T.LoadException) {
    V.Why = Reason::InitCrashed;
    V.Exception = ExceptionName(*T.LoadException);
    V.Detail = "the library crashed while it was being loaded (exception " + *V.Exception +
               " in its initialiser); the loader gave up on it";
    if (T.Named && T.Named->What == Event::DelayLoad)
      NoteNamed(V, *T.Named, true);
    return;
  }
  ExplainLoadFailure(V, S.Path, S.Library, T.LoaderCode.value_or(0), T.LoaderText);
}

// What of the library's runs when the process ends with it loaded.
std::string CleanUp(const Subject &S) {
  return S.Library.Kind == image::Format::Pe
             ? "its DllMain at DLL_PROCESS_DETACH, a TLS callback, a destructor or an atexit handler"
             : "a destructor, an atexit handler or a fini function";
}

// Every call returned. A TLS callback's fault that the loader went on past
// is the host's too: a warning (Warn), not the verdict.
void Done(Verdict &V, const Transcript &T, const Subject &S) {
  V.Why = Reason::None;
  V.Detail = "loaded, resolved " + V.Export + " and called it " + Plural(S.Asked.Calls, "time", "times");
  V.LoaderWentOn = T.LoaderWentOn;
}

// The faults the process went on past, each a warning with its stack.
void Warn(Verdict &V, const Transcript &T, const Subject &S) {
  for (const Transcript::Survived &fault : T.SurvivedFaults) {
    Warning w;
    w.Crash = fault.Crash;
    w.Frames = fault.Frames;
    w.StackNote = fault.StackNote;
    const std::uint32_t code = fault.Exception.value_or(fault.Crash.Code);
    const std::string what =
        S.Library.Kind == image::Format::Pe ? "exception " + ExceptionName(code) : SignalName(static_cast<int>(code));
    if (S.Library.Kind == image::Format::Pe)
      w.Exception = ExceptionName(code);
    if (fault.At == Stage::Exiting)
      w.What = "the process faulted (" + what + ") at its exit, in the library's clean-up (" + CleanUp(S) +
               "), and went on past it: the fault was caught, and the process ended with status 0, as the host's " +
               "does when its window is closed";
    else
      w.What = "a TLS callback of " + FileName(S.Path) + " crashed (" + what +
               ") while the library was being loaded; the loader caught it and went on, so the library runs " +
               "without what that callback should have done";
    V.Warnings.push_back(std::move(w));
  }
}

void TimedOut(Verdict &V, const Transcript &T, const Subject &S) {
  const std::string seconds = Plural(S.Asked.TimeoutSeconds, "second", "seconds");
  if (T.Reached == Stage::Exiting) {
    // Every call returned; the process's end, with the library loaded,
    // did not come.
    if (T.Dying) {
      V.Why = Reason::CrashedAtExit;
      V.Detail = "the process faulted at its exit, after every call of " + V.Export + " had returned, in the " +
                 "library's clean-up (" + CleanUp(S) + "), and did not end; the probe ended it";
    } else {
      V.Why = Reason::ExitTimeout;
      V.Detail = "every call of " + V.Export + " returned, but the process's exit did not finish within " + seconds +
                 ": the library's clean-up (" + CleanUp(S) + ") does not return; the probe ended it";
    }
    return;
  }
  if (T.Dying) {
    // It faulted, and did not end in time.
    V.Why = T.Reached == Stage::Lingering ? Reason::CrashedAfterCall : Reason::CallCrashed;
    V.Detail = "the process faulted " +
               (T.Reached == Stage::Lingering ? "after the last call of " + V.Export + " had returned"
                                              : "in call " + std::to_string(T.Call) + " of " + V.Export) +
               ", and did not end; the probe ended it";
    return;
  }
  if (T.Reached == Stage::Lingering) {
    // Still alive, still sleeping: nothing ended it.
    Done(V, T, S);
    return;
  }
  if (T.Reached == Stage::Calling) {
    V.Why = Reason::CallTimeout;
    V.Detail = "call " + std::to_string(T.Call) + " of " + V.Export + " did not return within " + seconds +
               "; the probe ended it";
  } else {
    V.Why = Reason::InitTimeout;
    V.Detail = "loading the library did not finish within " + seconds +
               " (its initialiser does not return); the probe ended it";
  }
}

// The worker ended before it said it was done, or its exit failed.
void Exited(Verdict &V, const Transcript &T, const Subject &S) {
  const WorkerEnd &end = T.How;
  std::string how;
  if (end.Signal) {
    V.Signal = SignalName(*end.Signal);
    how = "crashed (" + *V.Signal + ")";
  } else if (end.Exception) {
    V.Exception = ExceptionName(*end.Exception);
    how = "crashed (exception " + *V.Exception + ")";
  } else {
    V.ExitStatus = end.Status;
    how = "ended the process with exit status " + std::to_string(end.Status);
  }
  if (T.Crash && (end.Signal || end.Exception) && StackOverflowed(*T.Crash))
    how += ": it overflowed the stack";
  if (T.Reached == Stage::Exiting) {
    V.Why = Reason::CrashedAtExit;
    V.ShellStatus = end.Signal ? 128 + *end.Signal : end.Exception ? std::int64_t(*end.Exception) : end.Status;
    const std::string ended = V.Signal      ? "crashed the process (" + *V.Signal + ")"
                              : V.Exception ? "crashed the process (exception " + *V.Exception + ")"
                                            : "ended the process with exit status " + std::to_string(end.Status);
    V.Detail = "every call of " + V.Export + " returned, then the library's clean-up at the process's exit (" +
               CleanUp(S) + ", run with the library still loaded) " + ended +
               "; the host ends the same way when its window is closed";
  } else if (T.Reached == Stage::Lingering) {
    V.Why = Reason::CrashedAfterCall;
    V.Detail = "the process " + how + " after the last call of " + V.Export +
               " had returned (a thread the library started, or its clean-up); the host, which goes on " +
               "running, ends the same way";
  } else if (T.Reached == Stage::Calling) {
    V.Why = Reason::CallCrashed;
    V.Detail = "call " + std::to_string(T.Call) + " of " + V.Export + " " + how;
  } else {
    V.Why = Reason::InitCrashed;
    V.Detail = "the library " + how + " while it was being loaded (in its initialiser or the loader)";
    if (T.LoadException && !end.Exception && !end.Signal)
      V.Exception = ExceptionName(*T.LoadException);
  }
  if (T.Named && T.Named->What != Event::Thrown)
    NoteNamed(V, *T.Named, T.Reached < Stage::Resolving);
  else
    NoteUncaughtThrow(V, T.Named ? T.Named->Text : std::string());
}

void ExplainEnding(Verdict &V, const Transcript &T, const Subject &S);

// Whether the file at Path is one of Wine's own DLLs (a builtin, or the
// placeholder of one in the system folder): marked after its DOS header.
bool WineOwnFile(const std::string &Path) {
  std::vector<std::uint8_t> start;
  if (ReadFileStart(Path, 0x60, start) != ReadStatus::Ok || start.size() < 0x60)
    return false;
  const std::string mark(reinterpret_cast<const char *>(start.data()) + 0x40, 0x20);
  return mark.rfind("Wine builtin DLL", 0) == 0 || mark.rfind("Wine placeholder DLL", 0) == 0;
}

// The module the loader returned, where the worker told it: under the
// library's name it may return another (a module of that name already in
// the process; under Wine its own DLL of a name it keeps as builtin), whose
// exports and code are then what the host meets.
void NoteLoadedModule(Verdict &V, const Transcript &T, const Subject &S) {
  V.Loaded = S.Path;
  if (!T.Module || T.Module->Text.empty())
    return;
  // Paths as the system spells them alike: any case, either slash, with or
  // without the prefix of a long path.
  const auto spelled = [](const std::string &Path) {
    std::string path = image::FoldAscii(Path);
    std::replace(path.begin(), path.end(), '/', '\\');
    for (const char *prefix : {"\\\\?\\", "\\??\\"})
      if (path.rfind(prefix, 0) == 0)
        path.erase(0, std::string_view(prefix).size());
    return path;
  };
  const std::string name = FileName(S.Path);
  const std::string &module = T.Module->Text;
  V.Loaded = module;
  // Another file of the same name: under another name it is the file given
  // by another path (a link, a short name).
  const bool elsewhere =
      spelled(module) != spelled(S.Path) && image::FoldAscii(FileName(module)) == image::FoldAscii(name);
  if (T.Module->Number == 1 && !WineOwnFile(S.Path))
    V.LoadedInstead = "Wine's own " + name + " (a name Wine keeps for its own DLL)" +
                      (elsewhere ? ", " + module : ", under the file's path");
  else if (elsewhere)
    V.LoadedInstead = module + ", a module of that name already in the process";
}

// The run's verdict where the loader returned another module for the
// library: the exports the worker looked up were that module's.
void TellLoadedInstead(Verdict &V, const Subject &S) {
  const std::string name = FileName(S.Path);
  const bool fileExports = std::any_of(S.Library.Exports.begin(), S.Library.Exports.end(),
                                       [&V](const image::ExportedSymbol &E) { return E.Name == V.Export; });
  if (V.Why == Reason::NoExport && fileExports) {
    V.Detail = name + " exports " + V.Export + ", but for " + name + " the loader returned " + *V.LoadedInstead +
               ", not the file given, and that module does not export it";
    return;
  }
  V.Detail += "; for " + name + " the loader returned " + *V.LoadedInstead +
              ", not the file given: the host meets that module's exports and code, not the library's";
}
} // namespace

void ExplainRun(Verdict &V, const Transcript &T, const Subject &S) {
  if (T.Image)
    V.HostImage = WorkerImage{T.Image->Host, T.Image->Toolkit, T.Image->Libraries, {}};
  V.Results = T.Results;
  if (T.Loaded)
    NoteLoadedModule(V, T, S);
  V.Crash = T.Crash;
  V.Frames = T.Frames;
  V.Threads = T.Threads;
  V.StackNote = T.StackNote;
  V.LeftRunning = T.LeftRunning;
  ExplainEnding(V, T, S);
  if (V.LoadedInstead)
    TellLoadedInstead(V, S);
  if (T.End != Ending::Forged)
    Warn(V, T, S);
  // The host's process would leave them running: said, not a fault of the
  // run (the host shows the same). A toolkit readied with a screen starts
  // processes of its own (a session bus where there is none), which the
  // probe cannot tell from the library's.
  if (!T.LeftRunning.empty()) {
    std::string names;
    for (const std::string &name : T.LeftRunning)
      names += (names.empty() ? "" : ", ") + name;
    const std::string left = Plural(T.LeftRunning.size(), "process", "processes");
    if (T.Image && T.Image->Toolkit == ToolkitState::Initialised)
      V.Detail +=
          "; the library or the host's toolkit left " + left + " running (" + names + "), which the probe ended";
    else
      V.Detail += "; it left " + left + " running (" + names + "), which the probe ended";
  }
}

namespace {

void ExplainEnding(Verdict &V, const Transcript &T, const Subject &S) {
  switch (T.End) {
  case Ending::Done:
    Done(V, T, S);
    return;
  case Ending::Lingered: {
    Done(V, T, S);
    const std::uint32_t linger = S.Asked.LingerMilliseconds;
    V.Detail += ", and the process lived on for " + std::to_string(linger / 1000) + "." +
                std::to_string(linger % 1000 + 1000).substr(1) + " s after the last call";
    return;
  }
  case Ending::NoExport:
    ExplainNoExport(V, S);
    return;
  case Ending::NotCode:
    ExplainNotCode(V, S);
    return;
  case Ending::LoadFailed:
    LoadFailed(V, T, S);
    return;
  case Ending::TimedOut:
    TimedOut(V, T, S);
    return;
  case Ending::Exited:
  case Ending::DidNotStart:
    Exited(V, T, S);
    return;
  case Ending::Forged:
    // Nothing the channel told stands: no result, no crash of its telling.
    V.Why = Reason::ChannelForged;
    V.Results.clear();
    V.Crash.reset();
    V.Frames.clear();
    V.Detail =
        "the library wrote into the probe's channel: " + T.ChannelForged.value_or("a line the worker did not write");
    return;
  }
}

} // namespace

bool InTlsCallback(const Image &Library, const std::vector<Frame> &Frames) {
  if (Library.TlsCallbacks.empty())
    return false;
  for (const Frame &frame : Frames) {
    if (!frame.InLibrary)
      continue;
    std::optional<std::uint64_t> nearest;
    bool callback = false;
    const auto consider = [&](std::uint64_t Start, bool IsCallback) {
      if (Start != 0 && Start <= frame.Offset && (!nearest || Start > *nearest || (Start == *nearest && IsCallback))) {
        nearest = Start;
        callback = IsCallback;
      }
    };
    for (const std::uint32_t start : Library.TlsCallbacks)
      consider(start, true);
    for (const image::ExportedSymbol &e : Library.Exports)
      if (e.Kind == image::SymbolKind::Function)
        consider(e.Address, false);
    consider(Library.EntryPoint, false);
    if (callback)
      return true;
  }
  return false;
}

} // namespace probe
