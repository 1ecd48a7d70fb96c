// What a worker's run comes to: the reasons init-crashed, init-timeout,
// call-crashed, call-timeout, crashed-after-call and channel-forged, a
// refusal by the loader, and the words for each; from the transcript alone.
#include "verdict/steps.h"

namespace probe {

namespace {

std::string Plural(std::size_t Count, const char *One, const char *Many) {
  return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

// What a delay load's or Wine's exception named of itself before the crash.
void NoteNamed(Verdict &V, const Message &M) {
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
                " was first called";
  } else {
    V.Detail += ": the delay-loaded DLL " + dll + " has no function " + function +
                "; the loader found that out only when it was first called";
  }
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
    return;
  }
  ExplainLoadFailure(V, S.Path, S.Library, T.LoaderCode.value_or(0), T.LoaderText);
}

// Every call returned.
void Done(Verdict &V, const Transcript &T, const Subject &S) {
  V.Why = Reason::None;
  V.Detail = "loaded, resolved " + V.Export + " and called it " + Plural(S.Asked.Calls, "time", "times");
  if (!T.LoaderWentOn)
    return;
  V.Why = Reason::InitCrashed;
  V.LoaderWentOn = true;
  V.Exception = ExceptionName(T.LoadException.value_or(0));
  V.Detail = "a TLS callback of " + FileName(S.Path) + " crashed (exception " + *V.Exception +
             ") while the library was being loaded; the loader caught it and went on, so the library " +
             "runs without what that callback should have done (then " + V.Detail + ")";
}

void TimedOut(Verdict &V, const Transcript &T, const Subject &S) {
  const std::string seconds = Plural(S.Asked.TimeoutSeconds, "second", "seconds");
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

// The worker ended before it said it was done.
void Exited(Verdict &V, const Transcript &T) {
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
  if (T.Reached == Stage::Lingering) {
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
    NoteNamed(V, *T.Named);
  else
    NoteUncaughtThrow(V, T.Named ? T.Named->Text : std::string());
}

void ExplainEnding(Verdict &V, const Transcript &T, const Subject &S);

} // namespace

void ExplainRun(Verdict &V, const Transcript &T, const Subject &S) {
  if (T.Image)
    V.HostImage = WorkerImage{T.Image->Host, T.Image->Toolkit, T.Image->Libraries, {}};
  V.Results = T.Results;
  if (T.Loaded)
    V.Loaded = S.Path;
  V.Crash = T.Crash;
  V.Frames = T.Frames;
  V.Threads = T.Threads;
  V.StackNote = T.StackNote;
  V.LeftRunning = T.LeftRunning;
  ExplainEnding(V, T, S);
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
    Exited(V, T);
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
