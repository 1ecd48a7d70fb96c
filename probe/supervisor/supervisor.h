// The probe's side of one worker: starts it, follows its lines to the end,
// reads its stacks when it faults or hangs, and ends it. It records what
// happened as a Transcript of facts; the verdict (verdict/ending.cpp) words
// them. Its only sentences are the probe's own failures.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform.h"
#include "protocol/stack_lines.h"
#include "protocol/valgrind_xml.h"
#include "protocol/worker_lines.h"

namespace probe {

// How far the worker got: what a crash or a timeout interrupted.
// Exiting: every call returned, and the worker ends as the host ends, its
// clean-up at exit running with the library loaded.
enum class Stage { Starting, Loading, Resolving, Calling, Lingering, Exiting };

// How the run ended.
enum class Ending {
  Done,        // every call returned (and, with no linger, nothing more was awaited)
  Lingered,    // and it was still alive when the linger was over
  NoExport,    // the export is not in the library
  NotCode,     // the export lies outside the library's code
  LoadFailed,  // the loader refused the library
  TimedOut,    // nothing ended the run by the deadline; the probe ended the worker
  Exited,      // the worker ended before it said it was done, or its exit failed (End says how)
  DidNotStart, // the host-image worker ended before it told its image
  Forged,      // its channel carried a line the worker did not write, or its end belied its lines
};

// What one worker did, as it told it and as the probe saw it.
struct Transcript {
  Ending End = Ending::Done;
  Stage Reached = Stage::Starting;
  std::uint32_t Call = 0; // the call under way, from 1
  std::vector<std::int32_t> Results;
  std::optional<ImageLine> Image; // the process image, once told
  bool Loaded = false;
  // Loaded: the module the loader returned (Windows), as the worker told it.
  std::optional<Message> Module;
  std::optional<std::uint32_t> LoadException; // raised while the initialiser ran
  std::optional<std::uint32_t> Exception;     // Windows: the one that ended it
  std::optional<int> Signal;                  // POSIX: the one that ended it
  std::optional<std::uint32_t> LoaderCode;    // LoadFailed: the loader's code and words
  std::string LoaderText;
  std::optional<Message> Named; // what the crash's exception named of itself
  // The last fault it told and its thread's stack (the library's frames
  // marked), or why there is none; at a timeout every thread's stack.
  std::optional<Fault> Crash;
  std::vector<Frame> Frames;
  std::vector<ThreadStack> Threads;
  std::optional<std::string> StackNote;
  // A fault while loading that the loader caught, and then loaded the
  // library (a TLS callback's): kept, where other handled faults are not.
  bool LoaderWentOn = false;
  // A fault after loading that nothing handled: the process is on its way out.
  bool Dying = false;
  // Faults the process went on past, each with its stack: one while
  // loading that the loader caught (LoaderWentOn), one at exit after which
  // the process still ended with status 0 (Windows' loader catches a
  // DllMain's fault at the process's detach).
  struct Survived {
    Stage At = Stage::Loading;
    std::optional<std::uint32_t> Exception;
    Fault Crash;
    std::vector<Frame> Frames;
    std::optional<std::string> StackNote;
  };
  std::vector<Survived> SurvivedFaults;
  WorkerEnd How; // Exited, DidNotStart: how the worker ended
  // Forged: what was seen, said for people ("a line without the run's
  // token: ..."); whatever the channel told is then in doubt.
  std::optional<std::string> ChannelForged;
  // The processes the library started that were still running when the
  // worker was done or ended (their names); the probe ended them.
  std::vector<std::string> LeftRunning;
  // Under memcheck: what it found, as it wrote it, and why its output is
  // missing or cut short.
  std::optional<MemcheckOutput> Memcheck;
  std::optional<std::string> CheckerNote;
};

// What the supervisor asks of the library's own tables while it follows
// the worker.
struct LibraryTables {
  // Marks and names the library's frames in a stack the inspector read.
  std::function<void(std::vector<Frame> &)> MarkFrames;
  // Whether a fault's stack passes through one of the library's TLS callbacks.
  std::function<bool(const std::vector<Frame> &)> InTlsCallback;
};

class Supervisor {
public:
  // TimeoutSeconds: per call, 0 for none.
  Supervisor(WorkerRequest Request, std::uint32_t TimeoutSeconds, LibraryTables Tables);

  // Starts Executable (empty: the probe's bare worker), which goes on by
  // itself while the probe does other work; false with Error set when it
  // cannot.
  bool Start(const std::string &Executable, std::string &Error);
  // Takes a child started elsewhere (a test's scripted one) as its worker.
  void Adopt(std::unique_ptr<Child> Running, const std::string &Executable);
  // Ends a started worker whose transcript is not wanted.
  void Abandon();
  // Follows the started worker to its end; null with Error set when the
  // probe itself failed (the bare worker ended before it began).
  std::optional<Transcript> Follow(std::string &Error);

private:
  // The event a line carries, or null when it is none the worker wrote
  // (ChannelForged then says why).
  std::optional<Message> Check(const std::string &Line);
  // Records one line; true when the run is over.
  bool On(const Message &M);
  // After the worker's last line: its end, which must be the one it told.
  void CheckEnd();
  // Waits for the worker's end, as the faults it told make it.
  WorkerEnd Ended();
  void Forged(std::string What);
  void EndStarted();
  void ReadCrashStack(const std::string &Fields);
  void ReadHungStacks();
  void Restart();
  void Stop();
  void Settle(Ending End);
  void Survive(Stage At, std::optional<std::uint32_t> Exception);
  void TakeCheckerOutput();
  std::optional<Transcript> FollowToEnd(std::string &Error);

  WorkerRequest request_;
  std::uint32_t timeout_;
  LibraryTables tables_;
  std::string executable_;
  std::unique_ptr<Child> child_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool graced_ = false;       // a fault's inspection has had its time
  std::vector<bool> numbers_; // the line numbers seen, by number
  Transcript t_;
};

// Starts a worker on Request, follows it until it has loaded the library
// or the loader refused it (or it ended, or Seconds passed), and ends it:
// the load's own line, or null.
std::optional<Message> FollowLoading(const WorkerRequest &Request, const std::string &Executable, int Seconds);

} // namespace probe
