// The probe's platform contract: everything it needs from the operating
// system, in one place. posix_*.cpp and win32_*.cpp each implement all of
// it; the shared files use nothing else of the system.
#pragma once

#include <chrono>
#include <cstdint>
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

// ---- The system ----------------------------------------------------------

// The format its loader takes, and the system's name in sentences.
Format NativeFormat();
const char *SystemName();
// The same as a key for reports: "linux", "windows".
const char *SystemKey();
// Whether the host, built as this probe is, can load an image of this
// format, architecture and width.
inline bool LoadableHere(const Image &Library) { return image::LoadableBy(Library, NativeFormat()); }

// ---- Files and paths -----------------------------------------------------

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

// Enough of any real library to read its tables, where a file cannot be
// mapped: a larger one is read in part.
inline constexpr std::size_t ReadLimit = 256u << 20;
// Up to this size a file is read whole rather than mapped, where mapping
// has a hazard (see MapFile).
inline constexpr std::size_t ReadWholeLimit = 16u << 20;

// A file's bytes mapped read-only: only the pages the readers touch are
// read, so a library of any size costs what its tables take, and its size
// changes nothing in what is read of it. Where the address space has no
// room for the mapping (a 32-bit probe), its first ReadLimit bytes are read
// instead.
class MappedFile {
public:
  MappedFile() = default;
  MappedFile(const MappedFile &) = delete;
  MappedFile &operator=(const MappedFile &) = delete;
  ~MappedFile();
  ByteView View() const { return {data_, size_}; }
  // Whether View holds the file whole.
  bool Whole() const { return whole_; }

private:
  friend ReadStatus MapFile(const std::string &Path, MappedFile &File);
  const std::uint8_t *data_ = nullptr;
  std::size_t size_ = 0;
  bool whole_ = true;
  void *mapping_ = nullptr;         // what the system mapped
  std::vector<std::uint8_t> bytes_; // or what was read
};
ReadStatus MapFile(const std::string &Path, MappedFile &File);

// The folder of the running executable, and the current directory.
std::string ExecutableDirectory();
std::string CurrentDirectory();
// Folder joined with a relative Path, with "." and ".." taken out.
std::string JoinPath(const std::string &Folder, const std::string &Path);
bool IsAbsolutePath(const std::string &Path);
std::string FileName(const std::string &Path);

void WriteOutput(const std::string &Text);
void WriteError(const std::string &Text);

// ---- The worker process --------------------------------------------------

// How a worker ended.
struct WorkerEnd {
  std::optional<int> Signal;              // killed by this signal (POSIX)
  std::optional<std::uint32_t> Exception; // ended by this exception (Windows)
  std::int64_t Status = 0;                // its exit status otherwise
};

// A running worker process and the read end of its channel.
class Child {
public:
  virtual ~Child() = default;
  enum class Read { Line, Closed, TimedOut };
  // The next line from the worker, waiting until Deadline if one is given.
  virtual Read NextLine(std::string &Line, std::optional<std::chrono::steady_clock::time_point> Deadline) = 0;
  // Ends the worker and everything it started.
  virtual void Kill() = 0;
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

protected:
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
// Lets go of a worker that has told all the verdict needs: it ends by
// itself after its last line, or is ended; nothing waits for its end where
// that costs time (under Wine, tens of milliseconds a run).
void Dismiss(std::unique_ptr<Child> Done);

// Names for how a worker ended: "SIGSEGV", "0xC0000005".
std::string SignalName(int Signal);
std::string ExceptionName(std::uint32_t Code);

// Inside the worker: prepares its process (no crash reports, dialogs or
// core files); is set around the loader call, to note exceptions raised
// inside it (and, once it is over, on POSIX to have the library's C++
// runtime tell the type of an exception nothing caught); tells whether
// Address lies in executable code of a library.
void PrepareWorkerProcess(Channel &Out);
void WatchLoading(bool On);
bool IsCode(const void *Address);
// Writes out what the library printed through stdio and left in buffers.
void FlushLibraryOutput();
// The libraries the running program itself names, in its order.
std::vector<std::string> NeededLibraries();
// Readies the process image the library is loaded into and tells it as an
// image line, "KIND TOOLKIT LIBRARIES": KIND host (the worker executable
// linked like the host, host_image.cpp) or bare (the probe's own,
// bare_image.cpp); TOOLKIT initialised, no-screen, not-needed (Toolkit
// false) or none; LIBRARIES the program's own needed libraries,
// comma-separated. Each executable links one of the two.
void EnterImage(Channel &Out, bool Toolkit);

// ---- The loader's search and its errors ----------------------------------

// The loader's search for the dependencies of the library at LibraryPath
// (posix_search.cpp, win32_search.cpp).
std::unique_ptr<DependencyResolver> PlatformResolver(const std::string &LibraryPath);

// A problem the platform's loader would report that this machine's loader
// may not (Wine binds a missing import to a stub): checked before loading.
bool FindProblemBeforeLoading(Verdict &V, const std::string &Path, const Image &Library);
// Why the loader refused the library at Path (already known to be of a
// loadable format and architecture) with its Code and Text; sets Why,
// Detail and what goes with them.
void ExplainLoadFailure(Verdict &V, const std::string &Path, const Image &Library, std::uint32_t Code,
                        const std::string &Text);

// ---- Runs in CI and the watch (*_pipeline.cpp) ------------------------------

// The processors this process may run on.
unsigned ProcessorCount();
// The library files directly in Folder ("*.so", "*.so.N"; "*.dll"), as
// Folder joined with each name, sorted by name.
bool ListLibraries(const std::string &Folder, std::vector<std::string> &Paths, std::string &Error);
// Writes Content to a new file beside Path and renames it over Path, so
// that a reader sees the old file or the whole new one.
bool WriteFileWhole(const std::string &Path, const std::string &Content, std::string &Error);
// The folder Path names its file in ("" for a bare name).
std::string FolderOf(const std::string &Path);
// The local time of day, "HH:MM:SS".
std::string ClockTime();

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

std::unique_ptr<FolderWatch> WatchFolders(const std::vector<std::string> &Folders, std::string &Error);

} // namespace probe
