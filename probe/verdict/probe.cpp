#include "verdict/probe.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <string>

#include <host_contract.h>

#include "platform.h"
#include "protocol/worker_lines.h"
#include "verdict/dependencies.h"
#include "verdict/frames.h"
#include "verdict/hints.h"
#include "verdict/library_path.h"
#include "verdict/near_miss.h"

namespace probe {

namespace {

std::string Plural(std::size_t Count, const char *One, const char *Many) {
  return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

std::string Bitness(const Image &Library) {
  return (Library.Bits ? std::to_string(Library.Bits) + "-bit " : std::string()) + Library.Arch;
}

// What the file at Path is, before anything reads it; true when that
// settles the verdict.
bool JudgePlace(Verdict &V, const std::string &Path) {
  switch (KindOf(Path)) {
  case FileKind::Regular:
    return false;
  case FileKind::Missing:
    V.Why = Reason::Missing;
    V.Detail = "no file at " + V.Tried.front();
    for (std::size_t i = 1; i < V.Tried.size(); ++i)
      V.Detail += " nor at " + V.Tried[i];
    return true;
  case FileKind::DanglingLink:
    V.Why = Reason::Missing;
    V.Detail = Path + " is a link to " + LinkTarget(Path) + ", which does not exist";
    return true;
  case FileKind::NotUnderFolder:
    V.Why = Reason::Missing;
    V.Detail = "no file at " + Path + ": a part of the path before its name is a file, not a folder";
    return true;
  case FileKind::NameTooLong:
    V.Why = Reason::Missing;
    V.Detail = Path + " cannot be looked up: the path, or a name in it, is longer than the system allows";
    return true;
  case FileKind::LinkLoop:
    V.Why = Reason::NotAFile;
    V.Detail = Path + " is a loop of symbolic links that never reaches a file";
    return true;
  case FileKind::Directory:
    V.Why = Reason::NotAFile;
    V.Detail = Path + " is a directory, not a library file";
    return true;
  case FileKind::Other:
    V.Why = Reason::NotAFile;
    V.Detail = Path + " is not a regular file (a pipe, socket or device), so it is not a library";
    return true;
  case FileKind::Denied:
    V.Why = Reason::Denied;
    V.Detail = Path + " cannot be reached: permission denied on a folder on the way";
    return true;
  }
  return false;
}

// Reads what the file says about itself; true when that settles the verdict.
bool JudgeFile(Verdict &V, const std::string &Path, std::optional<Image> &Library) {
  MappedFile bytes;
  switch (MapFile(Path, bytes)) {
  case ReadStatus::Ok:
    break;
  case ReadStatus::Denied:
    V.Why = Reason::Denied;
    V.Detail = Path + " cannot be read: permission denied";
    return true;
  case ReadStatus::Failed:
    V.Why = Reason::NotALibrary;
    V.Detail = Path + " cannot be read";
    return true;
  }
  const std::string name = FileName(Path);
  const ByteView file = bytes.View();
  if (file.Size() == 0) {
    V.Why = Reason::NotALibrary;
    V.Detail = name + " is empty (0 bytes), not a library";
    return true;
  }
  Library = image::ReadImage(file);
  if (!Library) {
    V.Why = Reason::NotALibrary;
    // A file a linker reads in a library's place is named as such.
    const std::string what = image::DescribeNonImage(file);
    V.Detail = name + " is not a library: " +
               (what.rfind("it is a ", 0) == 0 ? what : "it is neither an ELF nor a PE file (" + what + ")");
    return true;
  }
  V.Format = Library->Description;
  if (Library->Arch != "unknown")
    V.LibraryArch = Library->Arch;
  if (Library->Bits)
    V.LibraryBits = Library->Bits;
  if (Library->CutShort && bytes.Whole()) {
    V.Why = Reason::NotALibrary;
    V.Detail = name + " is cut short: parts of it that the loader maps lie past the end of the file";
    return true;
  }
  if (Library->Kind != NativeFormat()) {
    V.Why = Reason::NotALibrary;
    V.Detail = name + " is a " + Library->Description + " (" + Bitness(*Library) + ") for " +
               (Library->Kind == Format::Pe ? "Windows" : "Linux or another ELF system") + ", which " + SystemName() +
               " cannot load";
    return true;
  }
  if (Library->Arch != "unknown" && Library->Bits && !LoadableHere(*Library)) {
    V.Why = Reason::WrongArchitecture;
    V.Detail = name + " is a " + Bitness(*Library) + " library; the host, like this probe, is a " +
               std::to_string(image::BuildBits()) + "-bit " + image::BuildArch() + " program and cannot load it";
    return true;
  }
  return false;
}

bool StartsWithAny(const std::string &Name, std::initializer_list<const char *> Prefixes) {
  std::string lower = Name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(Prefixes.begin(), Prefixes.end(),
                     [&lower](const char *Prefix) { return lower.rfind(Prefix, 0) == 0; });
}

// Whether a file itself uses the host's toolkit: on Linux, links GTK or
// calls it relying on the host to have it loaded; on Windows, imports a DLL
// of the window system.
bool UsesToolkitItself(const Image &File) {
  if (NativeFormat() == Format::Pe)
    return std::any_of(File.Needed.begin(), File.Needed.end(), [](const std::string &Name) {
      return StartsWithAny(Name, {"user32.", "gdi32.", "comctl32.", "comdlg32.", "shell32.", "uxtheme.", "gdiplus.",
                                  "ole32.", "oleaut32.", "dwmapi.", "imm32."});
    });
  return std::any_of(File.Needed.begin(), File.Needed.end(),
                     [](const std::string &Name) {
                       return StartsWithAny(Name, {"libgtk-", "libgdk-"});
                     }) ||
         std::any_of(File.Undefined.begin(), File.Undefined.end(), [](const std::string &Name) {
           return StartsWithAny(Name, {"gtk_", "gdk_"});
         });
}

// The file that makes the library use the host's toolkit: itself, or on
// Linux one of the libraries it brings (GTK calls made there crash where
// the toolkit was not readied just as well); empty when none does. The
// system's own libraries are not read: GTK itself is named by whatever
// needs it. Readying GTK costs more than loading and calling the library
// together, and on Windows the host's DLLs and manifest cost a second
// process start under Wine, so only such a library meets the host's toolkit
// readied (on Linux: its libraries are always loaded).
std::string ToolkitUser(const std::string &Path, const Image &Library) {
  if (UsesToolkitItself(Library))
    return FileName(Path);
  // A library of its own, not the system's, is found only through a search
  // path or by a path in its name: without those, every dependency is the
  // system's.
  const char *variable = std::getenv("LD_LIBRARY_PATH");
  const bool ownFound = !Library.RPath.empty() || !Library.RunPath.empty() || (variable && *variable) ||
                        std::any_of(Library.Needed.begin(), Library.Needed.end(),
                                    [](const std::string &Name) { return Name.find('/') != std::string::npos; });
  if (NativeFormat() == Format::Pe || !ownFound)
    return {};
  const auto resolver = PlatformResolver(Path);
  for (const ResolvedDependency &found : WalkDependencies(Path, Library, *resolver, {}).Resolved)
    if (!resolver->System(found.Path))
      if (const std::optional<Image> &file = resolver->Files.At(found.Path).Read; file && UsesToolkitItself(*file))
        return FileName(found.Path);
  return {};
}

// The image line: "KIND TOOLKIT LIBRARY,LIBRARY,...".
WorkerImage ParseImage(const std::string &Text) {
  WorkerImage image;
  const std::size_t first = Text.find(' ');
  const std::size_t second = first == std::string::npos ? first : Text.find(' ', first + 1);
  image.Host = Text.substr(0, first) == "host";
  if (first != std::string::npos)
    image.Toolkit = Text.substr(first + 1, second == std::string::npos ? second : second - first - 1);
  if (second != std::string::npos && Text.substr(second + 1) != "-") {
    const std::string list = Text.substr(second + 1);
    for (std::size_t start = 0; start <= list.size();) {
      const std::size_t end = std::min(list.find(',', start), list.size());
      if (end > start)
        image.Libraries.push_back(list.substr(start, end - start));
      start = end + 1;
    }
  }
  return image;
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

// Runs the worker on the library and turns what it tells into the verdict:
// a state machine over the worker's events, the stage telling what a crash
// or a timeout interrupted.
class Supervisor {
public:
  Supervisor(Verdict &V, const std::string &Path, const Image &Library, const Request &Asked)
      : v_(V), path_(Path), library_(Library), request_(Asked), linger_(Asked.LingerMilliseconds),
        toolkitUser_(ToolkitUser(Path, Library)) {}

  // The file that uses the toolkit, empty when none does.
  const std::string &ToolkitUserName() const { return toolkitUser_; }

  enum class Ran { Done, Failed, WorkerDidNotStart };

  // Failed with Error set when the worker could not run; WorkerDidNotStart
  // when Executable (the host-image worker) ended before it told its image,
  // with the reason in the verdict's image note.
  Ran Run(const std::string &Executable, std::string &Error) {
    return Start(Executable, Error) ? Watch(Error) : Ran::Failed;
  }

  // Starts the worker, which goes on by itself while the probe does other
  // work; false with Error set when it cannot.
  bool Start(const std::string &Executable, std::string &Error) {
    executable_ = Executable;
    worker_ = StartChild({path_, request_.Export, request_.Calls, linger_, !toolkitUser_.empty()}, Executable, Error);
    return worker_ != nullptr;
  }

  // Ends a started worker whose verdict is not wanted.
  void Abandon() { Stop(); }

  // Follows the started worker to its verdict.
  Ran Watch(std::string &Error) {
    std::string line;
    for (;;) {
      switch (worker_->NextLine(line, deadline_)) {
      case Child::Read::TimedOut:
        // A lingering worker still asleep is no hang: no stacks for it.
        if (stage_ != Stage::Lingering && !dying_)
          ReadHungStacks();
        Stop();
        TimedOut();
        return Ran::Done;
      case Child::Read::Closed:
        return Ended(Error);
      case Child::Read::Line:
        if (const auto message = Decode(line); message && On(*message)) {
          // It has told everything: its end is not waited for.
          Dismiss(std::move(worker_));
          return Ran::Done;
        }
        break;
      }
    }
  }

private:
  enum class Stage { Starting, Loading, Resolving, Calling, Lingering };

  // Moves on with one event; true when it settles the verdict.
  bool On(const Message &M) {
    switch (M.What) {
    case Event::Image:
      v_.HostImage = ParseImage(M.Text);
      return false;
    case Event::Signal:
      signal_ = static_cast<int>(M.Number);
      return false;
    case Event::Load:
      stage_ = Stage::Loading;
      Restart();
      return false;
    case Event::LoadException:
      loadException_ = M.Number;
      return false;
    case Event::Exception:
      exception_ = M.Number;
      return false;
    case Event::LoadFailed:
      LoadFailed(M.Number, M.Text);
      return true;
    case Event::Fault:
      ReadCrashStack(M.Text);
      return false;
    case Event::Paused:
      return false;
    case Event::DelayLoad:
    case Event::Stub:
    case Event::Thrown:
      named_ = M;
      return false;
    case Event::Loaded:
      // A fault while loading that the library handled itself: no crash.
      // One in a TLS callback the loader caught, and went on: the library
      // runs without what its callback did.
      tlsCrash_ = v_.Crash && loadException_ && InTlsCallback();
      if (!tlsCrash_) {
        v_.Crash.reset();
        v_.Frames.clear();
        v_.StackNote.reset();
      }
      v_.Loaded = path_;
      stage_ = Stage::Resolving;
      return false;
    case Event::NoExport:
      NoExport();
      return true;
    case Event::NotCode:
      v_.Why = Reason::NotAFunction;
      v_.Detail = v_.Export + " in " + FileName(path_) + " is not a function: it lies outside the library's code" +
                  " (an exported variable), so calling it would crash";
      return true;
    case Event::Resolved:
      stage_ = Stage::Calling;
      return false;
    case Event::Call:
      call_ = M.Number;
      stage_ = Stage::Calling;
      Restart();
      return false;
    case Event::Result:
      v_.Results.push_back(M.Value);
      deadline_.reset();
      return false;
    case Event::Done:
      // A thread that faulted after loading takes the process with it: its
      // end is what the host sees, not the calls' success.
      if (dying_) {
        stage_ = Stage::Lingering;
        return false;
      }
      v_.Why = Reason::None;
      v_.Detail = "loaded, resolved " + v_.Export + " and called it " + Plural(request_.Calls, "time", "times");
      if (tlsCrash_) {
        v_.Why = Reason::InitCrashed;
        v_.LoaderWentOn = true;
        v_.Exception = ExceptionName(*loadException_);
        v_.Detail = "a TLS callback of " + FileName(path_) + " crashed (exception " + *v_.Exception +
                    ") while the library was being loaded; the loader caught it and went on, so the library " +
                    "runs without what that callback should have done (then " + v_.Detail + ")";
        return true;
      }
      if (linger_ == 0)
        return true;
      // Watched while it lingers, with time to spare for a loaded machine.
      stage_ = Stage::Lingering;
      deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(linger_) + std::chrono::seconds(5);
      return false;
    case Event::Lingered:
      if (dying_)
        return false;
      v_.Detail += ", and the process lived on for " + std::to_string(linger_ / 1000) + "." +
                   std::to_string(linger_ % 1000 + 1000).substr(1) + " s after the last call";
      return true;
    }
    return false;
  }

  // The faulting thread's stack, from the inspector, while the worker's
  // handler waits; then the worker goes on to its end.
  void ReadCrashStack(const std::string &Fields) {
    const std::optional<Fault> fault = DecodeFault(Fields);
    if (!fault)
      return;
    v_.Crash = fault;
    Inspection seen = worker_->ReadStacks(&*fault, false);
    worker_->Release(*fault);
    v_.Frames.clear();
    v_.StackNote.reset();
    for (ThreadStack &thread : seen.Threads)
      if (thread.Id == fault->Thread)
        v_.Frames = std::move(thread.Frames);
    MarkLibraryFrames(v_.Frames, FileName(path_));
    NameFromExports(v_.Frames, library_.Exports);
    if (v_.Frames.empty())
      v_.StackNote = seen.Error.empty() ? "the inspector found no frames" : seen.Error;
    // Once loaded, a fault reaches the worker only when nothing in the
    // library handles it: the process is on its way out. The inspection's
    // time, however long on a loaded machine, is not the library's.
    dying_ = stage_ != Stage::Starting && stage_ != Stage::Loading;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    if ((deadline_ && *deadline_ < end) || (!deadline_ && dying_))
      deadline_ = end;
  }

  // Every thread's stack of a worker that does not return, before it is ended.
  void ReadHungStacks() {
    std::optional<Fault> pause;
    if (worker_->Pause()) {
      // Its pause handler answers at once, unless the library holds the
      // signal back.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      std::string line;
      while (!pause && worker_->NextLine(line, deadline) == Child::Read::Line)
        if (const auto message = Decode(line); message && message->What == Event::Paused)
          pause = DecodePause(message->Text);
      if (!pause) {
        v_.StackNote = "the worker did not stop for the inspector";
        return;
      }
    }
    Inspection seen = worker_->ReadStacks(pause ? &*pause : nullptr, true);
    v_.Threads = std::move(seen.Threads);
    for (ThreadStack &thread : v_.Threads) {
      MarkLibraryFrames(thread.Frames, FileName(path_));
      NameFromExports(thread.Frames, library_.Exports);
    }
    if (v_.Threads.empty())
      v_.StackNote = seen.Error.empty() ? "the inspector found no threads" : seen.Error;
  }

  // A C++ exception that nothing caught ends in an abort: its type, where
  // the runtime told it (Type), and where the library threw it, where the
  // stack shows it.
  void NoteUncaughtThrow(const std::string &Type) {
    std::string where;
    const std::vector<Frame> &frames = v_.Frames;
    for (std::size_t i = 0; i + 1 < frames.size() && where.empty(); ++i)
      if (frames[i].Symbol == "__cxa_throw" && frames[i + 1].Library) {
        const Frame &thrower = frames[i + 1];
        where = " thrown in " + (thrower.Demangled.empty() ? thrower.Symbol : thrower.Demangled);
      }
    if (!Type.empty() || !where.empty())
      v_.Detail +=
          ": a C++ exception" + (Type.empty() ? std::string() : " of type " + Type) + where + " was not caught";
  }

  void Stop() {
    worker_->Kill();
    worker_->Wait();
  }

  void Restart() {
    if (request_.TimeoutSeconds > 0)
      deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(request_.TimeoutSeconds);
  }

  void TimedOut() {
    const std::string seconds = Plural(request_.TimeoutSeconds, "second", "seconds");
    if (dying_) {
      // It faulted, and did not end in time.
      v_.Why = stage_ == Stage::Lingering ? Reason::CrashedAfterCall : Reason::CallCrashed;
      v_.Detail = "the process faulted " +
                  (stage_ == Stage::Lingering ? "after the last call of " + v_.Export + " had returned"
                                              : "in call " + std::to_string(call_) + " of " + v_.Export) +
                  ", and did not end; the probe ended it";
      return;
    }
    if (stage_ == Stage::Lingering)
      return; // still alive, still sleeping: nothing ended it
    if (stage_ == Stage::Calling) {
      v_.Why = Reason::CallTimeout;
      v_.Detail = "call " + std::to_string(call_) + " of " + v_.Export + " did not return within " + seconds +
                  "; the probe ended it";
    } else {
      v_.Why = Reason::InitTimeout;
      v_.Detail = "loading the library did not finish within " + seconds +
                  " (its initialiser does not return); the probe ended it";
    }
  }

  // The worker ended before it said it was done.
  Ran Ended(std::string &Error) {
    WorkerEnd end = worker_->Wait();
    if (exception_)
      end.Exception = exception_;
    if (signal_)
      end.Signal = signal_;
    // A worker whose lingering ran out while its faulted thread was being
    // read may end normally first (status 0): the fault is what ends the
    // host.
    if (dying_ && v_.Crash && !end.Signal && !end.Exception && end.Status == 0) {
      if (NativeFormat() == Format::Pe)
        end.Exception = v_.Crash->Code;
      else
        end.Signal = static_cast<int>(v_.Crash->Code);
    }
    if (stage_ == Stage::Starting) {
      if (!executable_.empty() && !v_.HostImage) {
        v_.HostImage = WorkerImage{false, "none", {}, WhyWorkerDidNotStart(executable_, end)};
        return Ran::WorkerDidNotStart;
      }
      Error = "the worker process ended before it started loading (status " + std::to_string(end.Status) + ")";
      return Ran::Failed;
    }
    std::string how;
    if (end.Signal) {
      v_.Signal = SignalName(*end.Signal);
      how = "crashed (" + *v_.Signal + ")";
    } else if (end.Exception) {
      v_.Exception = ExceptionName(*end.Exception);
      how = "crashed (exception " + *v_.Exception + ")";
    } else {
      v_.ExitStatus = end.Status;
      how = "ended the process with exit status " + std::to_string(end.Status);
    }
    if (stage_ == Stage::Lingering) {
      v_.Why = Reason::CrashedAfterCall;
      v_.Detail = "the process " + how + " after the last call of " + v_.Export +
                  " had returned (a thread the library started, or its clean-up); the host, which goes on " +
                  "running, ends the same way";
    } else if (stage_ == Stage::Calling) {
      v_.Why = Reason::CallCrashed;
      v_.Detail = "call " + std::to_string(call_) + " of " + v_.Export + " " + how;
    } else {
      v_.Why = Reason::InitCrashed;
      v_.Detail = "the library " + how + " while it was being loaded (in its initialiser or the loader)";
      if (loadException_ && !end.Exception && !end.Signal)
        v_.Exception = ExceptionName(*loadException_);
    }
    if (named_ && named_->What != Event::Thrown)
      NoteNamed(*named_);
    else
      NoteUncaughtThrow(named_ ? named_->Text : std::string());
    return Ran::Done;
  }

  // What a delay load's or Wine's exception named of itself before the crash.
  void NoteNamed(const Message &M) {
    // "DLL FUNCTION": a DLL's name may hold spaces, a function's not.
    const std::size_t space = M.Text.rfind(' ');
    if (space == std::string::npos)
      return;
    const std::string dll = M.Text.substr(0, space), function = M.Text.substr(space + 1);
    v_.Symbol = function;
    if (M.What == Event::Stub) {
      v_.Dependency = dll;
      v_.Detail += ": it called " + function + " of " + dll + ", which Wine does not implement (Wine has only a " +
                   "stub of it, which ends the process); Windows has it, so under Windows the call goes on";
      return;
    }
    v_.Dependency = dll;
    if (M.Number == 0xC06D007E) {
      v_.DependenciesMissing = {dll};
      v_.Detail += ": " + dll + ", a delay-loaded DLL, cannot be found; it was loaded only when its function " +
                   function + " was first called";
    } else {
      v_.Detail += ": the delay-loaded DLL " + dll + " has no function " + function +
                   "; the loader found that out only when it was first called";
    }
  }

  void LoadFailed(std::uint32_t Code, const std::string &Text) {
    if (!Text.empty())
      v_.LoaderError = Text;
    if (loadException_) {
      v_.Why = Reason::InitCrashed;
      v_.Exception = ExceptionName(*loadException_);
      v_.Detail = "the library crashed while it was being loaded (exception " + *v_.Exception +
                  " in its initialiser); the loader gave up on it";
      return;
    }
    ExplainLoadFailure(v_, path_, library_, Code, Text);
  }

  void NoExport() {
    v_.Why = Reason::NoExport;
    v_.NearMisses = NearMisses(v_.Export, library_.Exports);
    const std::string name = FileName(path_);
    if (ForwardedElsewhere(name))
      return;
    if (library_.Kind == Format::Pe && library_.Exports.empty()) {
      // Nothing to look up by name: the host's lookup is by name.
      const auto ordinals = std::count(library_.OrdinalPresent.begin(), library_.OrdinalPresent.end(), true);
      v_.Detail = ordinals == 0
                      ? name + " exports nothing: it has no exported functions at all"
                      : name + " exports " + Plural(static_cast<std::size_t>(ordinals), "function", "functions") +
                            " by ordinal only, none by name, and the host looks " + v_.Export + " up by its name";
      return;
    }
    v_.Detail = name + " has no export named " + v_.Export;
    if (!v_.NearMisses.empty())
      v_.Detail +=
          "; it exports " + v_.NearMisses.front() +
          (v_.NearMisses.size() > 1 ? " and " + Plural(v_.NearMisses.size() - 1, "other near miss", "other near misses")
                                    : std::string()) +
          " instead";
    // Defined but kept in: the full symbol table, where the file still has
    // one, tells how.
    std::vector<std::uint8_t> bytes;
    if (ReadFileStart(path_, ReadLimit, bytes) == ReadStatus::Ok)
      if (const auto kept = image::ElfUnexportedDefinition(ByteView(bytes.data(), bytes.size()), v_.Export))
        v_.Detail += *kept == image::Unexported::Hidden
                         ? "; it defines " + v_.Export + ", but built with hidden visibility " +
                               "(-fvisibility=hidden or a visibility attribute): mark " + v_.Export +
                               " __attribute__((visibility(\"default\"))) to export it"
                         : "; it defines " + v_.Export + ", but as a local symbol: built with hidden visibility " +
                               "(-fvisibility=hidden or a visibility attribute), static, or made local by a version " +
                               "script; a function built with default visibility is exported";
    if (std::any_of(v_.NearMisses.begin(), v_.NearMisses.end(), [](const std::string &N) { return Decorated(N); }))
      v_.Detail += "; a stdcall function is exported under its plain name when a .def file lists it in its "
                   "EXPORTS, or, with MinGW, when the library is linked with -Wl,--kill-at";
  }

  // Whether the fault's stack passes through one of the library's TLS
  // callbacks: a frame whose nearest known function start is one.
  bool InTlsCallback() const {
    if (library_.TlsCallbacks.empty())
      return false;
    for (const Frame &frame : v_.Frames) {
      if (!frame.Library)
        continue;
      std::optional<std::uint64_t> nearest;
      bool callback = false;
      const auto consider = [&](std::uint64_t Start, bool IsCallback) {
        if (Start != 0 && Start <= frame.Offset &&
            (!nearest || Start > *nearest || (Start == *nearest && IsCallback))) {
          nearest = Start;
          callback = IsCallback;
        }
      };
      for (const std::uint32_t start : library_.TlsCallbacks)
        consider(start, true);
      for (const image::ExportedSymbol &e : library_.Exports)
        if (e.Kind == image::SymbolKind::Function)
          consider(e.Address, false);
      consider(library_.EntryPoint, false);
      if (callback)
        return true;
    }
    return false;
  }

  // An export that names another DLL's function in its place (a forwarder)
  // which the loader could not bind: that DLL is missing, or lacks it.
  bool ForwardedElsewhere(const std::string &Name) {
    const auto forwarder = std::find_if(library_.Forwarders.begin(), library_.Forwarders.end(),
                                        [this](const image::Forwarder &F) { return F.Name == v_.Export; });
    if (forwarder == library_.Forwarders.end())
      return false;
    const std::string &target = forwarder->Target;
    const std::size_t dot = target.rfind('.');
    if (dot == std::string::npos || dot == 0)
      return false;
    std::string dll = target.substr(0, dot);
    if (dll.find('.') == std::string::npos)
      dll += ".dll";
    const std::string function = target.substr(dot + 1);
    v_.Detail = Name + " exports " + v_.Export + " as a forwarder to " + target + " (the function " + function +
                " of " + dll + ")";
    const auto resolver = PlatformResolver(path_);
    const DependencyResolver::Lookup found = resolver->Find(dll, {path_});
    v_.Dependency = dll;
    v_.Chain = {Name, dll};
    if (found.Path.empty()) {
      v_.Detail += ", and " + dll + " cannot be found, so the loader finds no " + v_.Export;
      v_.Searched = found.Searched;
      v_.DependenciesMissing = {dll};
    } else {
      v_.Detail += ", and " + dll + ", found at " + found.Path + ", does not give the loader " + function;
    }
    return true;
  }

  Verdict &v_;
  const std::string &path_;
  const Image &library_;
  const Request &request_;
  const std::uint32_t linger_;
  const std::string toolkitUser_;
  std::string executable_;
  std::unique_ptr<Child> worker_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  Stage stage_ = Stage::Starting;
  std::uint32_t call_ = 0;
  std::optional<std::uint32_t> loadException_, exception_;
  std::optional<int> signal_;
  std::optional<Message> named_; // what the crash's exception named
  bool dying_ = false;           // a fault after loading that nothing handled
  bool tlsCrash_ = false;        // a TLS callback crashed, and the loader went on
};

std::optional<Verdict> Judge(const Request &Asked, std::string &Error) {
  Verdict v;
  v.Library = Asked.Library.value_or(host_contract::LibraryPath);
  v.Export = Asked.Export;
  v.ProbeArch = image::BuildArch();

  // A path given on the command line is taken as every command-line tool
  // takes one; only the host's own path follows the host's rule.
  HostLookup lookup;
  if (!Asked.Library)
    lookup = LookUpHostPath(host_contract::LibraryPath);
  else if (IsAbsolutePath(*Asked.Library))
    lookup = {{*Asked.Library}, *Asked.Library};
  else
    lookup = {{JoinPath(CurrentDirectory(), *Asked.Library)}, JoinPath(CurrentDirectory(), *Asked.Library)};
  v.Tried = lookup.Tried;
  const std::string path = lookup.Chosen;
  std::optional<Image> library;
  if (JudgePlace(v, path) || JudgeFile(v, path, library))
    return v;
  // The worker linked like the host, or, where it is missing or cannot
  // start, the probe's own bare image, said plainly in the verdict. Under
  // Windows a library that uses no window-system DLL takes the probe's
  // lighter image.
  std::string worker = HostImageWorkerPath();
  Supervisor supervisor(v, path, *library, Asked);
  const std::string toolkitUser = supervisor.ToolkitUserName();
  const bool lighter = NativeFormat() == Format::Pe && !worker.empty() && toolkitUser.empty();
  if (lighter)
    worker.clear();
  // The worker starts while the tables are checked for what this machine's
  // loader would let pass (under Wine that check takes about as long as the
  // worker's start); it is ended unheard when the check settles the verdict.
  std::string unstartable; // why the host's worker cannot even be started
  if (!supervisor.Start(worker, Error)) {
    if (worker.empty())
      return std::nullopt;
    unstartable = FileName(worker) + " cannot be started: " + Error;
    Error.clear();
    worker.clear();
    if (!supervisor.Start(worker, Error))
      return std::nullopt;
  }
  if (FindProblemBeforeLoading(v, path, *library)) {
    supervisor.Abandon();
    return v;
  }
  Supervisor::Ran ran = supervisor.Watch(Error);
  if (ran == Supervisor::Ran::WorkerDidNotStart) {
    const std::string note = v.HostImage->Note;
    ran = Supervisor(v, path, *library, Asked).Run({}, Error);
    if (v.HostImage)
      v.HostImage->Note = note;
  } else if (!unstartable.empty() && v.HostImage) {
    v.HostImage->Note = unstartable;
  } else if (lighter && v.HostImage) {
    v.HostImage->Note = FileName(path) + " imports no DLL of the window system, so the probe's own lighter " +
                        "image stands in for the host's";
  } else if (worker.empty() && v.HostImage) {
    v.HostImage->Note = "there is no probe-worker beside the probe";
  }
  if (ran == Supervisor::Ran::Failed)
    return std::nullopt;
  // Windows loads a program as it loads a DLL, but runs none of its start-up
  // code: what it exports works as far as it needs none.
  if (v.Why == Reason::None && library->Kind == Format::Pe && !library->Library)
    v.Detail += "; but " + FileName(path) + " is a program (a " + library->Description +
                "), not a DLL: loaded as one, its start-up code (the C runtime's, its constructors) never runs, so " +
                "build it as a DLL (-shared)";
  // The AddressSanitizer runtime ends a process it was not loaded into
  // first, while the library that needs it loads.
  const std::vector<std::string> had = v.HostImage ? v.HostImage->Libraries : std::vector<std::string>();
  const auto asan = [](const std::string &Name) { return Name.rfind("libasan.so", 0) == 0; };
  if (v.Why == Reason::InitCrashed && v.ExitStatus && std::none_of(had.begin(), had.end(), asan))
    for (const std::string &name : library->Needed)
      if (asan(name)) {
        v.Dependency = name;
        v.Chain = {FileName(path), name};
        v.Detail += ": " + FileName(path) + " is built with AddressSanitizer, and its runtime (" + name +
                    ") ends a process it was not loaded into first";
        break;
      }
  if (v.HostImage && (v.HostImage->Toolkit == "no-screen" || v.HostImage->Toolkit == "none") &&
      OutcomeOf(v.Why) == Outcome::Crashed && !toolkitUser.empty())
    v.Detail += "; the host's toolkit was not initialised here (" +
                std::string(v.HostImage->Toolkit == "no-screen" ? "no screen to open" : "a bare image") + "), and " +
                (toolkitUser == FileName(path) ? toolkitUser : toolkitUser + ", which " + FileName(path) + " needs,") +
                " uses it: run the probe with a display to see what the host does";
  // Why the toolkit was left uninitialised in the host's image.
  if (v.HostImage && v.HostImage->Host && v.HostImage->Note.empty()) {
    if (v.HostImage->Toolkit == "no-screen")
      v.HostImage->Note =
          (toolkitUser == FileName(path) ? toolkitUser : toolkitUser + ", which " + FileName(path) + " needs,") +
          " uses GTK, but no screen could be opened to initialise it";
    else if (v.HostImage->Toolkit == "not-needed")
      v.HostImage->Note = "neither " + FileName(path) + " nor a library of its own that it brings (the system's are " +
                          "not read) links GTK or imports its functions, so the toolkit was left uninitialised; a " +
                          "use of GTK through dlsym alone is not seen";
  }
  return v;
}

} // namespace

std::optional<Verdict> Probe(const Request &Asked, std::string &Error) {
  std::optional<Verdict> v = Judge(Asked, Error);
  if (v && v->Why != Reason::None)
    v->Hint = HintFor(*v);
  return v;
}

} // namespace probe
