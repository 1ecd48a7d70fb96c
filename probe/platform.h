// What the probe needs from the operating system, one implementation per
// platform (posix_*.cpp, win32_*.cpp): files, its own location, output, and
// the worker process that loads and calls the library.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stack.h"

namespace probe {

enum class FileKind { Missing, Regular, Directory, Other, Denied };

// What is at Path, without opening it (a FIFO would block a reader).
FileKind Inspect(const std::string &Path);

enum class ReadStatus { Ok, Denied, Failed };
// Up to Limit bytes of the file at Path.
ReadStatus ReadFileStart(const std::string &Path, std::size_t Limit, std::vector<std::uint8_t> &Bytes);

// The folder of the running executable, and the current directory.
std::string ExecutableDirectory();
std::string CurrentDirectory();
// Folder joined with a relative Path, with "." and ".." taken out.
std::string JoinPath(const std::string &Folder, const std::string &Path);
bool IsAbsolutePath(const std::string &Path);
std::string FileName(const std::string &Path);

void WriteOutput(const std::string &Text);
void WriteError(const std::string &Text);

// What the worker is asked to do: load Path, resolve Export, call it Calls
// times, telling each step on its channel.
struct WorkerRequest {
  std::string Path;
  std::string Export;
  std::uint32_t Calls = 0;
};

// How a worker ended.
struct WorkerEnd {
  std::optional<int> Signal;              // killed by this signal (POSIX)
  std::optional<std::uint32_t> Exception; // ended by this exception (Windows)
  std::int64_t Status = 0;                // its exit status otherwise
};

// A running worker process and the read end of its channel.
class Worker {
public:
  virtual ~Worker() = default;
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
  virtual Inspection Inspect(const Fault *From, bool AllThreads) = 0;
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

std::unique_ptr<Worker> StartWorker(const WorkerRequest &Request, std::string &Error);

// Names for how a worker ended: "SIGSEGV", "0xC0000005".
std::string SignalName(int Signal);
std::string ExceptionName(std::uint32_t Code);

} // namespace probe
