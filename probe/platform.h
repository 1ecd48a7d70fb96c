// The probe's platform contract: everything its three processes need from
// the operating system, in one place. Each section names the files that
// implement it, one posix_*.cpp and one win32_*.cpp; the shared files use
// nothing else of the system.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <image/image.h>

#include "protocol/stack_lines.h"
#include "protocol/worker_lines.h"

namespace probe {

using image::ByteView;
using image::Format;
using image::Image;

struct Verdict;
class Channel;
class DependencyResolver;

// ---- The system (os/*_files.cpp; SystemKey: os/*_system.cpp) -------------

// The format the system's loader takes.
Format NativeFormat();
// The system's name in sentences: "Linux", "Windows".
const char *SystemName();
// The system's name as a key for reports: "linux", "windows".
const char *SystemKey();
// Whether the host, built as this probe is, can load an image of this
// format, architecture and width.
inline bool LoadableHere(const Image &Library) { return image::LoadableBy(Library, NativeFormat()); }

// ---- Files, paths and output (os/*_files.cpp) -----------------------------

enum class FileKind {
  Missing,
  Regular,
  Directory,
  Other,          // a pipe, socket or device
  Denied,         // a folder on the way cannot be searched
  DanglingLink,   // a link to nothing (LinkTarget tells where)
  LinkLoop,       // links that lead back to themselves
  NotUnderFolder, // a part of the path before the name is a file
  NameTooLong,    // the path, or a name in it, is longer than the system takes
};

// What is at Path, without opening it (a FIFO would block a reader).
FileKind KindOf(const std::string &Path);
// Where the link at Path points; empty when it is no link.
std::string LinkTarget(const std::string &Path);
// Whether anything at all (a dangling link included) is at Path.
bool SomethingAt(const std::string &Path);

enum class ReadStatus { Ok, Denied, Failed };
// Up to Limit bytes of the file at Path.
ReadStatus ReadFileStart(const std::string &Path, std::size_t Limit, std::vector<std::uint8_t> &Bytes);

// A file opened for the format readers, read in the ranges they ask for
// (at an offset, never whole): a library of any size costs what its tables
// take. What was read stays readable when another program cuts the file
// short meanwhile, as `cp` over a library does; a range asked for after
// that reads as not in the file.
class OpenedFile : public image::FileReader {
public:
  OpenedFile() = default;
  OpenedFile(const OpenedFile &) = delete;
  OpenedFile &operator=(const OpenedFile &) = delete;
  ~OpenedFile() override;
  std::uint64_t Size() const override { return size_; }
  ByteView Read(std::uint64_t Offset, std::uint64_t Length) override {
    kept_.emplace_back();
    const ByteView bytes = ReadPiece(Offset, Length, kept_.back());
    if (bytes.Size() == 0)
      kept_.pop_back();
    return bytes;
  }
  ByteView ReadPiece(std::uint64_t Offset, std::uint64_t Length, std::vector<std::uint8_t> &Scratch) override {
    if (Length == 0 || !Holds(Offset, Length) || Length > SIZE_MAX)
      return {};
    Scratch.resize(static_cast<std::size_t>(Length));
    if (!ReadAt(Offset, Scratch.data(), Scratch.size()))
      return {};
    taken_ += Length;
    return {Scratch.data(), Scratch.size()};
  }
  // How many bytes were read from the file so far.
  std::uint64_t Taken() const { return taken_; }

private:
  friend ReadStatus OpenFile(const std::string &Path, OpenedFile &File);
  // Length bytes at Offset, all of them, into Into.
  bool ReadAt(std::uint64_t Offset, std::uint8_t *Into, std::size_t Length);
  std::intptr_t handle_ = -1; // the system's: a descriptor, or a HANDLE
  std::uint64_t size_ = 0, taken_ = 0;
  std::deque<std::vector<std::uint8_t>> kept_; // what Read returned
};
// Opens the regular file at Path for reading in ranges.
ReadStatus OpenFile(const std::string &Path, OpenedFile &File);

// The folder of the running executable.
std::string ExecutableDirectory();
// The current directory.
std::string CurrentDirectory();
// Folder joined with a relative Path, with "." and ".." taken out.
std::string JoinPath(const std::string &Folder, const std::string &Path);
// Whether Path is absolute on this system.
bool IsAbsolutePath(const std::string &Path);
// The last part of Path, its file's name.
std::string FileName(const std::string &Path);

// Writes Text whole to the probe's stdout (a console as UTF-16).
void WriteOutput(const std::string &Text);
// Writes Text whole to the probe's stderr.
void WriteError(const std::string &Text);

// The probe's stderr, while a relay lives, is a pipe of the probe's own,
// which the workers it starts inherit; what they and WriteError write there
// is copied to the real stderr. So no library can reach the real stderr, or
// read back what went there before (on Linux, a file or pipe could be
// opened again for reading through /proc/self/fd/2).
class ErrorRelay {
public:
  virtual ~ErrorRelay() = default;
  // Once every worker has ended: copies what they wrote, then makes the
  // real stderr the probe's stderr again; what is written to the pipe after
  // that is lost.
  virtual void Finish() = 0;
};
// Writes Before to the real stderr, then starts the relay; null when the
// system cannot (stderr as it was).
std::unique_ptr<ErrorRelay> RelayErrors(const std::string &Before);

// ---- The worker, seen from the probe (supervisor/*_child.cpp) ---------------

// How a worker ended.
struct WorkerEnd {
  std::optional<int> Signal;              // killed by this signal (POSIX)
  std::optional<std::uint32_t> Exception; // ended by this exception (Windows)
  std::int64_t Status = 0;                // its exit status otherwise
};

// The longest line a worker writes: its longest text, the loader's words
// or a path, is far shorter.
inline constexpr std::size_t LongestLine = 1u << 20;

// A running worker process and the read end of its channel.
class Child {
public:
  virtual ~Child() = default;
  // Overlong: a line longer than any the worker writes (LongestLine), which
  // only the library can have written.
  enum class Read { Line, Closed, TimedOut, Overlong };
  // The next line from the worker, waiting until Deadline if one is given.
  virtual Read NextLine(std::string &Line, std::optional<std::chrono::steady_clock::time_point> Deadline) = 0;
  // Ends the worker and everything it started.
  virtual void Kill() = 0;
  // Ends what the worker started that still runs, and names every such
  // process ended so far (none where the system ends them unseen).
  virtual std::vector<std::string> EndStarted() { return {}; }
  // Waits for the worker's end and tells how it ended.
  virtual WorkerEnd Wait() = 0;
  // The stacks of the worker's threads, read by the inspector, a process of
  // its own (debug information may be hostile): the thread of From (a fault
  // or pause the worker reported, whose handler's frames are left out), or
  // every thread.
  virtual Inspection ReadStacks(const Fault *From, bool AllThreads) = 0;
  // Lets a worker that waits in its fault handler go on (to its end).
  virtual void Release(const Fault &From) = 0;
  // Asks a hung worker to stop where it is for the inspector; true when it
  // will answer with a "paused" line.
  virtual bool Pause() = 0;
  // What the memory checker the worker ran under wrote (Valgrind's XML),
  // once the worker has ended; null where it ran under none or wrote
  // nothing. Note says why it is missing or cut short.
  virtual std::optional<std::string> CheckerOutput(std::string &Note) {
    (void)Note;
    return std::nullopt;
  }
  // The run's token, which seals each of the worker's lines
  // (protocol/worker_lines.h).
  const std::string &Token() const { return token_; }

protected:
  std::string token_;

  // Moves the first whole line of what was read (Received) to Line; false
  // while no whole line has arrived.
  static bool TakeLine(std::string &Received, std::string &Line) {
    const std::size_t end = Received.find('\n');
    if (end == std::string::npos)
      return false;
    Line = Received.substr(0, end);
    Received.erase(0, end + 1);
    return true;
  }
};

// The worker executable beside the probe, linked like the host so that the
// library meets the host's process image; empty when there is none.
std::string HostImageWorkerPath();
// Starts Executable (the host-image worker) as the worker, or, when it is
// empty, a worker in the probe's own bare process image.
std::unique_ptr<Child> StartChild(const WorkerRequest &Request, const std::string &Executable, std::string &Error);
// Releases a worker that has sent all the verdict needs: it ends by itself
// after its last line, or is ended. Does not wait for its exit where
// waiting is slow (Wine: tens of milliseconds a run).
void Dismiss(std::unique_ptr<Child> Done);
// Ends every dismissed worker still running and waits for its end, so that
// nothing of theirs is written after this returns.
void EndDismissed();

// Sets End as a fault the worker told would have ended it: by its signal
// (POSIX) or its exception (Windows).
void FaultEndsAs(const Fault &F, WorkerEnd &End);

// The name of a signal that ended a worker: "SIGSEGV".
std::string SignalName(int Signal);
// The name of an exception that ended a worker: "0xC0000005".
std::string ExceptionName(std::uint32_t Code);

// ---- Inside the worker (worker/*_worker.cpp; EnterImage: host_image.cpp or
// bare_image.cpp, one in each executable) ------------------------------------

// Prepares the worker's process: no crash reports, dialogs or core files,
// and its fault handlers installed, telling on Out.
void PrepareWorkerProcess(Channel &Out);
// Set around the loader call: notes exceptions raised inside it and, once
// it is over, on POSIX has the library's C++ runtime tell the type of an
// exception nothing caught.
void WatchLoading(bool On);
// Whether Address lies in a library's executable code.
bool IsCode(const void *Address);
// Writes out what the library printed through stdio and left in buffers.
void FlushLibraryOutput();
// The module the loader returned for a loaded library, as the Module line
// tells it (protocol/worker_lines.h): on Windows its path from its handle,
// and whether it is one of Wine's own DLLs; null where the system's loader
// returns only the file it was given.
std::optional<Message> LoadedModule(std::uint64_t Library);
// The libraries the running program itself names, in its order.
std::vector<std::string> NeededLibraries();
// Has the memory checker the worker runs under, if any, look for leaks
// now, after call Call, so that the growth between calls can be told.
void CheckLeaksAfterCall(std::uint32_t Call);
// Readies the process image the library is loaded into (the host's
// toolkit, where Toolkit asks for it) and tells it as the image line
// (protocol/worker_lines.h).
void EnterImage(Channel &Out, bool Toolkit);

// ---- What the host's system does differently (verdict/*_rules.cpp) --------

// Whether a file itself uses the host's toolkit: on Linux, links GTK or
// calls it relying on the host to have it loaded; on Windows, imports a DLL
// of the window system.
bool UsesWindowSystem(const Image &File);
// Whether the library may bring libraries of its own (not the system's),
// which are then read for a use of the toolkit too.
bool OwnLibrariesFindable(const Image &Library);
// Whether a dependency's headers alone tell the search what it needs.
bool ReadHeadersOnly();

// ---- The loader's search and its errors (verdict/*_search.cpp, *_diagnosis.cpp)

// The loader's search for the dependencies of the library at LibraryPath.
std::unique_ptr<DependencyResolver> PlatformResolver(const std::string &LibraryPath);
// The same search over another system's files, whose root folder is Root;
// null where the platform's loader cannot be followed there (Windows).
std::unique_ptr<DependencyResolver> RootResolver(const std::string &Root);
// The library at Path, whose dependencies have all been found in Root,
// judged as that system's loader would bind it, from the files alone: the
// symbol versions it needs and the symbols it takes from elsewhere (the
// host's libraries, HostLibraries, taken from Root too). True when that
// finds a problem: V then tells it.
bool FindProblemInRoot(Verdict &V, const std::string &Path, const Image &Library, const std::string &Root,
                       const std::vector<std::string> &HostLibraries);

// A problem the platform's loader would report that this machine's loader
// may not (Wine binds a missing import to a stub): checked before loading.
bool FindProblemBeforeLoading(Verdict &V, const std::string &Path, const Image &Library);
// Why the loader refused the library at Path (already known to be of a
// loadable format and architecture) with its Code and Text; sets Why,
// Detail and what goes with them.
void ExplainLoadFailure(Verdict &V, const std::string &Path, const Image &Library, std::uint32_t Code,
                        const std::string &Text);

// ---- System services for runs of several libraries and the watch ----------
// ---- (os/*_system.cpp) -----------------------------------------------------

// The processors this process may run on.
unsigned ProcessorCount();
// The library files directly in Folder ("*.so", "*.so.N"; "*.dll"), as
// Folder joined with each name, sorted by name.
bool ListLibraries(const std::string &Folder, std::vector<std::string> &Paths, std::string &Error);
// Writes Content to a new file beside Path and renames it over Path, so
// that a reader sees the old file or the whole new one.
bool WriteFileWhole(const std::string &Path, const std::string &Content, std::string &Error);
// The search path the loader takes from the environment, as the probe has
// it: LD_LIBRARY_PATH (searched first), PATH on Windows (searched last);
// empty where it is not set.
std::string LoaderSearchVariable();
// What this process's dynamic loader says of itself (Linux: the output of
// its --list-diagnostics, the loader found as the program's interpreter,
// with this process's GLIBC_TUNABLES); empty where it says nothing
// (Windows, or a loader without that option).
std::string LoaderDiagnostics();
// The folder Path names its file in ("" for a bare name).
std::string FolderOf(const std::string &Path);
// The local time of day, "HH:MM:SS".
std::string ClockTime();
// 128 bits from the system's source of randomness, as TokenDigits hex
// digits: a run's token or a file's name that nothing can tell in advance;
// false when the system gives none.
bool DrawToken(std::string &Token);

// Changes to the entries of a few folders (not of their subfolders), from
// the moment it is made.
class FolderWatch {
public:
  virtual ~FolderWatch() = default;
  enum class Wait { Changed, Quiet, Failed };
  // Changed: something changed since the last call (or since the watch
  // began); Quiet: nothing did within For (none: waits for ever).
  virtual Wait Next(std::optional<std::chrono::milliseconds> For) = 0;
};

// Watches Folders; null with Error set when the system cannot.
std::unique_ptr<FolderWatch> WatchFolders(const std::vector<std::string> &Folders, std::string &Error);

} // namespace probe
