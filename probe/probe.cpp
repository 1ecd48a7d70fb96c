/*
 * Judges one library in steps and stops at the first that settles the verdict: the path is looked
 * up and its kind checked, the file's own tables are read, and after that a worker process is
 * started to load and call it. The worker reports in text lines, and Supervise follows the stage
 * they show, so that a closed channel or a passed deadline is put down to the load or to a
 * numbered call. One Verdict goes by reference through the steps and is filled in as facts come
 * out. Stacks have to be read while the worker still exists, before it is released or killed.
 */
#include "probe.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "image.h"
#include "library_path.h"
#include "near_miss.h"
#include "platform.h"
#include "worker.h"

namespace probe {

#if defined(_WIN32)
const char HostLibraryPath[] = "..\\dummylib\\libfunction.dll";
#else
const char HostLibraryPath[] = "../dummylib/libfunction.so";
#endif

namespace {

// Enough of any real library to read its tables; a larger file is read in
// part and whatever lies beyond is "not readable".
constexpr std::size_t ReadLimit = 256u << 20;

// Only a count of exactly 1 takes One: "1 second", but "0 seconds" and "2 seconds".
std::string Plural(std::size_t Count, const char *One, const char *Many) {
  return std::to_string(Count) + " " + (Count == 1 ? One : Many);
}

// Bits of 0 means the width is not known; the architecture then stands alone instead of after
// "0-bit".
std::string Bitness(const Image &Library) {
  return (Library.Bits ? std::to_string(Library.Bits) + "-bit " : std::string()) + Library.Arch;
}

std::string HostFormatName() {
#if defined(_WIN32)
  return "Windows";
#else
  return "Linux";
#endif
}

// A word for the start of a file that is no library.
std::string LooksLike(const std::vector<std::uint8_t> &Bytes) {
  std::size_t printable = 0;
  // Every byte of the sample has to pass, so a single NUL in the first 512 bytes rules text out.
  // Bytes from 0x80 up pass because UTF-8 text holds them.
  const std::size_t sample = std::min<std::size_t>(Bytes.size(), 512);
  for (std::size_t i = 0; i < sample; ++i)
    if (std::isprint(Bytes[i]) || std::isspace(Bytes[i]) || Bytes[i] >= 0x80)
      ++printable;
  return printable == sample ? "it looks like text" : "its first bytes match no library format";
}

// Reads what the file says about itself; true when that settles the verdict.
bool JudgeFile(Verdict &V, const std::string &Path, std::optional<Image> &Library) {
  // The checks run from the most basic to the most specific, and the first that fails writes the
  // verdict. Returning false promises that Library is set, which Probe relies on.
  std::vector<std::uint8_t> bytes;
  switch (ReadFileStart(Path, ReadLimit, bytes)) {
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
  if (bytes.empty()) {
    V.Why = Reason::NotALibrary;
    V.Detail = name + " is empty (0 bytes), not a library";
    return true;
  }
  Library = ReadImage(ByteView(bytes.data(), bytes.size()));
  if (!Library) {
    V.Why = Reason::NotALibrary;
    V.Detail = name + " is not a library: it is neither an ELF nor a PE file (" + LooksLike(bytes) + ")";
    return true;
  }
  // Recorded before the checks below, so a verdict that rejects the file still says what it is.
  V.Format = Library->Description;
  if (Library->Arch != "unknown")
    V.LibraryArch = Library->Arch;
  if (Library->Bits)
    V.LibraryBits = Library->Bits;
#if defined(_WIN32)
  const bool native = Library->Kind == Format::Pe;
#else
  const bool native = Library->Kind == Format::Elf;
#endif
  // A file that fills ReadLimit (256 MiB) may seem cut short just because reading stopped there,
  // so the finding counts only when fewer bytes than that came back.
  if (Library->CutShort && bytes.size() < ReadLimit) {
    V.Why = Reason::NotALibrary;
    V.Detail = name + " is cut short: parts of it that the loader maps lie past the end of the file";
    return true;
  }
  if (!native) {
    V.Why = Reason::NotALibrary;
    V.Detail = name + " is a " + Library->Description + " (" + Bitness(*Library) + ") for " +
               (Library->Kind == Format::Pe ? "Windows" : "Linux or another ELF system") + ", which " +
               HostFormatName() + " cannot load";
    return true;
  }
  // An unknown architecture or width settles nothing here; such a file goes on to the later steps.
  // The host's width comes from the pointer size: 8 bytes give "64-bit".
  if (Library->Arch != "unknown" && Library->Bits && !LoadableHere(*Library)) {
    V.Why = Reason::WrongArchitecture;
    V.Detail = name + " is a " + Bitness(*Library) + " library; the host, like this probe, is a " +
               std::to_string(sizeof(void *) * 8) + "-bit " + ProbeArch() + " program and cannot load it";
    return true;
  }
  return false;
}

// How far the worker has got by its own lines. An end while Starting is the probe's failure, one
// while Calling belongs to the call, and Loading and Resolving both count as the load.
enum class Stage { Starting, Loading, Resolving, Calling };

// Any end before "done" comes here, even a tidy one: a library that calls exit(0) in its second
// call gives "call 2 of ... ended the process with exit status 0". Call matters only when At is
// Calling.
void Crashed(Verdict &V, Stage At, const WorkerEnd &End, std::uint32_t Call) {
  std::string how;
  if (End.Signal) {
    V.Signal = SignalName(*End.Signal);
    how = "crashed (" + *V.Signal + ")";
  } else if (End.Exception) {
    V.Exception = ExceptionName(*End.Exception);
    how = "crashed (exception " + *V.Exception + ")";
  } else {
    V.ExitStatus = End.Status;
    how = "ended the process with exit status " + std::to_string(End.Status);
  }
  if (At == Stage::Calling) {
    V.Why = Reason::CallCrashed;
    V.Detail = "call " + std::to_string(Call) + " of " + V.Export + " " + how;
  } else {
    V.Why = Reason::InitCrashed;
    V.Detail = "the library " + how + " while it was being loaded (in its initialiser or the loader)";
  }
}

// stoul throws when there are no digits or the number is too large; either gives null, so a
// malformed line leaves the exception unknown instead of ending the probe. "C0000005" gives
// 3221225477.
std::optional<std::uint32_t> Hex(const std::string &Text) {
  try {
    return static_cast<std::uint32_t>(std::stoul(Text, nullptr, 16));
  } catch (...) {
    return std::nullopt;
  }
}

// A C++ exception that nothing caught ends in an abort: the stack shows
// where the library threw it.
void NoteUncaughtThrow(Verdict &V) {
  // Frames run innermost first, so the one after __cxa_throw is its caller. Writing the bound as i
  // + 1 < size() also keeps an empty stack from wrapping around, as size() - 1 would.
  for (std::size_t i = 0; i + 1 < V.Frames.size(); ++i)
    if (V.Frames[i].Symbol == "__cxa_throw" && V.Frames[i + 1].Library) {
      const Frame &thrower = V.Frames[i + 1];
      V.Detail += ": a C++ exception thrown in " + (thrower.Demangled.empty() ? thrower.Symbol : thrower.Demangled) +
                  " was not caught";
      return;
    }
}

// The faulting thread's stack, from the inspector, while the worker's
// handler waits; then the worker goes on to its end.
void ReadCrashStack(Verdict &V, Worker &W, const std::string &Line, const std::string &LibraryFile,
                    const Image &Library) {
  const std::optional<Fault> fault = DecodeFault(Line);
  if (!fault)
    return;
  // The order matters: the worker's handler waits until Release, so the stack is there to be read
  // only before that call.
  V.Crash = fault;
  Inspection seen = W.Inspect(&*fault, false);
  W.Release(*fault);
  // A worker may report more than one fault, since a library can handle one itself; what an
  // earlier fault left is dropped so that the last one stands.
  V.Frames.clear();
  V.StackNote.reset();
  for (ThreadStack &thread : seen.Threads)
    if (thread.Id == fault->Thread)
      V.Frames = std::move(thread.Frames);
  MarkLibraryFrames(V.Frames, LibraryFile);
  NameFromExports(V.Frames, Library.Exports);
  if (V.Frames.empty())
    V.StackNote = seen.Error.empty() ? "the inspector found no frames" : seen.Error;
}

// Every thread's stack of a worker that does not return, before it is ended.
void ReadHungStacks(Verdict &V, Worker &W, const std::string &LibraryFile, const Image &Library) {
  // Stays empty when the worker could not be asked to pause; the inspector is then run without a
  // pause record.
  std::optional<Fault> pause;
  if (W.Pause()) {
    // Its pause handler answers at once, unless the library holds the
    // signal back.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::string line;
    // The deadline is fixed before the loop, so other lines cannot stretch the wait. They are read
    // and dropped, as the verdict is already a timeout. The 7 below is the length of "paused ".
    while (!pause && W.NextLine(line, deadline) == Worker::Read::Line)
      if (line.rfind("paused ", 0) == 0)
        pause = DecodePause(line.substr(7));
    if (!pause) {
      V.StackNote = "the worker did not stop for the inspector";
      return;
    }
  }
  // There is no Release after this, unlike for a crash: Supervise kills the worker as soon as this
  // returns.
  Inspection seen = W.Inspect(pause ? &*pause : nullptr, true);
  V.Threads = std::move(seen.Threads);
  for (ThreadStack &thread : V.Threads) {
    MarkLibraryFrames(thread.Frames, LibraryFile);
    NameFromExports(thread.Frames, Library.Exports);
  }
  if (V.Threads.empty())
    V.StackNote = seen.Error.empty() ? "the inspector found no threads" : seen.Error;
}

// Runs the worker on the library at Path and turns what it tells into V.
bool Supervise(Verdict &V, const std::string &Path, const Image &Library, const Options &Request, std::string &Error) {
  // False means that the probe itself failed and Error says why; whatever the library did, bad or
  // good, is a verdict and returns true.
  auto worker = StartWorker({Path, Request.Export, Request.Calls}, Error);
  if (!worker)
    return false;
  using Clock = std::chrono::steady_clock;
  const auto limit = std::chrono::seconds(Request.TimeoutSeconds);
  // Empty means no limit. It stays so until "load" arrives, so the time the worker takes to start
  // is not held against the library.
  std::optional<Clock::time_point> deadline;
  Stage stage = Stage::Starting;
  std::uint32_t call = 0;
  std::optional<std::uint32_t> loadException, exception;
  std::string line;
  for (;;) {
    const Worker::Read read = worker->NextLine(line, deadline);
    if (read == Worker::Read::TimedOut) {
      // The stacks come first, because after Kill there is no process left to inspect.
      ReadHungStacks(V, *worker, FileName(Path), Library);
      worker->Kill();
      worker->Wait();
      const std::string seconds = Plural(Request.TimeoutSeconds, "second", "seconds");
      if (stage == Stage::Calling) {
        V.Why = Reason::CallTimeout;
        V.Detail = "call " + std::to_string(call) + " of " + V.Export + " did not return within " + seconds +
                   "; the probe ended it";
      } else {
        V.Why = Reason::InitTimeout;
        V.Detail = "loading the library did not finish within " + seconds +
                   " (its initialiser does not return); the probe ended it";
      }
      return true;
    }
    if (read == Worker::Read::Closed) {
      WorkerEnd end = worker->Wait();
      // An exception code the worker sent itself takes the place of whatever was read from the way
      // the process ended.
      if (exception)
        end.Exception = exception;
      if (stage == Stage::Starting) {
        Error = "the worker process ended before it started loading (status " + std::to_string(end.Status) + ")";
        return false;
      }
      Crashed(V, stage, end, call);
      NoteUncaughtThrow(V);
      // The exception seen while loading is added only when the end itself named neither a signal
      // nor an exception.
      if (stage != Stage::Calling && loadException && !end.Exception && !end.Signal)
        V.Exception = ExceptionName(*loadException);
      return true;
    }
    // Splits at the first space only: "result 2 -7" gives the event "result" and the rest "2 -7".
    // A line without a space is all event, with an empty rest.
    const std::size_t space = line.find(' ');
    const std::string event = line.substr(0, space);
    const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
    // The load and each call get the full limit anew; a TimeoutSeconds of 0 never sets a deadline.
    const auto restart = [&] {
      if (Request.TimeoutSeconds > 0)
        deadline = Clock::now() + limit;
    };
    if (event == "load") {
      stage = Stage::Loading;
      restart();
    } else if (event == "load-exception") {
      loadException = Hex(rest);
    } else if (event == "exception") {
      exception = Hex(rest);
    } else if (event == "fault") {
      // No verdict yet: the loop reads on until the channel closes, or until "loaded" shows that
      // the library dealt with the fault.
      ReadCrashStack(V, *worker, rest, FileName(Path), Library);
    } else if (event == "load-failed") {
      worker->Kill();
      worker->Wait();
      // The rest is a decimal code, then the loader's text if there is any: "5 some text" gives 5
      // and "some text", while "5" alone gives an empty text.
      const std::size_t gap = rest.find(' ');
      const auto code = static_cast<std::uint32_t>(std::strtoul(rest.substr(0, gap).c_str(), nullptr, 10));
      const std::string text = gap == std::string::npos ? std::string() : rest.substr(gap + 1);
      if (!text.empty())
        V.LoaderError = text;
      // An exception during the load outranks the loader's own message, which would only tell that
      // loading was given up.
      if (loadException) {
        V.Why = Reason::InitCrashed;
        V.Exception = ExceptionName(*loadException);
        V.Detail = "the library crashed while it was being loaded (exception " + *V.Exception +
                   " in its initialiser); the loader gave up on it";
      } else {
        ExplainLoadFailure(V, Path, Library, code, text);
      }
      return true;
    } else if (event == "loaded") {
      // A fault while loading that the library handled itself: no crash.
      V.Crash.reset();
      V.Frames.clear();
      V.StackNote.reset();
      V.Loaded = Path;
      // The deadline is left running, so looking up the export shares the time limit of the load.
      stage = Stage::Resolving;
    } else if (event == "no-export" || event == "not-code") {
      worker->Kill();
      worker->Wait();
      const std::string name = FileName(Path);
      if (event == "no-export") {
        V.Why = Reason::NoExport;
        V.NearMisses = NearMisses(V.Export, Library.Exports);
        V.Detail = name + " has no export named " + V.Export;
        // With three near misses this reads "; it exports A and 2 other near misses instead", and
        // with one just "; it exports A instead".
        if (!V.NearMisses.empty())
          V.Detail += "; it exports " + V.NearMisses.front() +
                      (V.NearMisses.size() > 1
                           ? " and " + Plural(V.NearMisses.size() - 1, "other near miss", "other near misses")
                           : std::string()) +
                      " instead";
      } else {
        V.Why = Reason::NotAFunction;
        V.Detail = V.Export + " in " + name + " is not a function: it lies outside the library's code" +
                   " (an exported variable), so calling it would crash";
      }
      return true;
    } else if (event == "found") {
      stage = Stage::Calling;
    } else if (event == "call") {
      call = static_cast<std::uint32_t>(std::strtoul(rest.c_str(), nullptr, 10));
      stage = Stage::Calling;
      restart();
    } else if (event == "result") {
      const std::size_t gap = rest.find(' ');
      if (gap != std::string::npos)
        V.Results.push_back(static_cast<std::int32_t>(std::strtol(rest.substr(gap + 1).c_str(), nullptr, 10)));
      // Stops the clock until the next "call", so time spent between calls never counts as a call
      // that hangs.
      deadline.reset();
    } else if (event == "done") {
      // The verdict is settled by "done", so the worker is not left to shut down by itself and
      // nothing the library does on exit can change the outcome.
      worker->Kill();
      worker->Wait();
      V.Why = Reason::None;
      V.Detail = "loaded, resolved " + V.Export + " and called it " + Plural(Request.Calls, "time", "times");
      return true;
    }
  }
}

} // namespace

std::optional<Verdict> Probe(const Options &Request, std::string &Error) {
  Verdict v;
  v.Library = Request.Library.value_or(HostLibraryPath);
  v.Export = Request.Export;
  v.ProbeArch = ProbeArch();

  // A path given on the command line is taken as every command-line tool
  // takes one; only the host's own path follows the host's rule.
  HostLookup lookup;
  // Each branch fills both the list of paths tried and the one chosen; a path from the command
  // line is tried in one place only.
  if (!Request.Library)
    lookup = LookUpHostPath(HostLibraryPath);
  else if (IsAbsolutePath(*Request.Library))
    lookup = {{*Request.Library}, *Request.Library};
  else
    lookup = {{JoinPath(CurrentDirectory(), *Request.Library)}, JoinPath(CurrentDirectory(), *Request.Library)};
  v.Tried = lookup.Tried;
  const std::string path = lookup.Chosen;
  const FileKind kind = Inspect(path);
  // Only a regular file goes on to be read; opening a pipe, for one, could block with nobody
  // writing to it.
  switch (kind) {
  case FileKind::Missing:
    v.Why = Reason::Missing;
    // Needs at least one tried path. Two of them give "no file at A nor at B".
    v.Detail = "no file at " + v.Tried.front();
    for (std::size_t i = 1; i < v.Tried.size(); ++i)
      v.Detail += " nor at " + v.Tried[i];
    return v;
  case FileKind::Directory:
    v.Why = Reason::NotAFile;
    v.Detail = path + " is a directory, not a library file";
    return v;
  case FileKind::Other:
    v.Why = Reason::NotAFile;
    v.Detail = path + " is not a regular file (a pipe, socket or device), so it is not a library";
    return v;
  case FileKind::Denied:
    v.Why = Reason::Denied;
    v.Detail = path + " cannot be reached: permission denied on a folder on the way";
    return v;
  case FileKind::Regular:
    break;
  }

  std::optional<Image> library;
  // The order of the two operands matters: library is dereferenced only after JudgeFile has
  // returned false, and by then it is set.
  if (JudgeFile(v, path, library) || FindProblemBeforeLoading(v, path, *library))
    return v;
  if (!Supervise(v, path, *library, Request, Error))
    return std::nullopt;
  return v;
}

} // namespace probe
