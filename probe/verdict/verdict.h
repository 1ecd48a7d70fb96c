// What the probe found out about one library: the model every report
// reads, its reasons and outcomes, and the exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/stack_lines.h"
#include "protocol/worker_lines.h"
#include "verdict/sanitizer_findings.h"

namespace probe {

// The outcomes: name, exit code, severity. A run's exit code is its worst
// library's, the one of highest severity.
#define PROBE_OUTCOMES(X)                                                                                              \
  X(Ok, "ok", 0, 0)                                                                                                    \
  X(NotLoaded, "not-loaded", 3, 2)                                                                                     \
  X(NoExport, "no-export", 4, 3)                                                                                       \
  X(Crashed, "crashed", 5, 4)                                                                                          \
  X(Timeout, "timeout", 6, 5)                                                                                          \
  X(MemoryError, "memory-error", 8, 6)
// The probe's own exit codes, worse than every outcome's: a command line it
// cannot take, and worst, a library it failed to judge.
inline constexpr int UsageExitCode = 2;
inline constexpr int ProbeFailedExitCode = 1;
// With --strict, an ok library with warnings: worse than ok, better than
// every failing outcome.
inline constexpr int StrictWarningExitCode = 7;
inline constexpr int StrictWarningSeverity = 1;

// Why a library is not ok: reason, its name, its outcome. A new reason is a
// row here and the code that decides it.
#define PROBE_REASONS(X)                                                                                               \
  X(Missing, "missing", NotLoaded)                                                                                     \
  X(NotAFile, "not-a-file", NotLoaded)                                                                                 \
  X(Denied, "denied", NotLoaded)                                                                                       \
  X(NotALibrary, "not-a-library", NotLoaded)                                                                           \
  X(WrongArchitecture, "wrong-architecture", NotLoaded)                                                                \
  X(MissingDependency, "missing-dependency", NotLoaded)                                                                \
  X(UnresolvedSymbol, "unresolved-symbol", NotLoaded)                                                                  \
  X(InitFailed, "init-failed", NotLoaded)                                                                              \
  X(InitCrashed, "init-crashed", Crashed)                                                                              \
  X(InitTimeout, "init-timeout", Timeout)                                                                              \
  X(NoExport, "no-export", NoExport)                                                                                   \
  X(NotAFunction, "not-a-function", NoExport)                                                                          \
  X(CallCrashed, "call-crashed", Crashed)                                                                              \
  X(CallTimeout, "call-timeout", Timeout)                                                                              \
  X(CrashedAfterCall, "crashed-after-call", Crashed)                                                                   \
  X(ChannelForged, "channel-forged", Crashed)                                                                          \
  X(CrashedAtExit, "crashed-at-exit", Crashed)                                                                         \
  X(ExitTimeout, "exit-timeout", Timeout)                                                                              \
  X(StaticTlsFull, "static-tls-full", NotLoaded)                                                                       \
  X(MemoryError, "memory-error", MemoryError)                                                                          \
  X(Leaked, "leaked", MemoryError)

#define PROBE_ENUMERATOR(Value, ...) Value,
enum class Outcome { PROBE_OUTCOMES(PROBE_ENUMERATOR) };
// None: nothing wrong, the outcome is ok.
enum class Reason { None, PROBE_REASONS(PROBE_ENUMERATOR) };
#undef PROBE_ENUMERATOR

// The process image the library was loaded into.
struct WorkerImage {
  bool Host = false; // the worker linked like the host; else the probe's bare one
  ToolkitState Toolkit = ToolkitState::None;
  std::vector<std::string> Libraries; // the worker's own needed libraries, in order
  std::string Note;                   // why the image is bare, or what it lacks
  std::string ToolkitUser = {};       // where the toolkit was left unready: the file that uses it, if any
};

// One place the loader tried for a missing or unloadable dependency: its
// path, the search rule that put it on the list, and what was there.
struct SearchedPlace {
  std::string Path;
  std::string Rule;
  std::string WhatWasThere;
};

// Something the host survives that a library's builder must hear about: a
// fault the process went on past (the loader caught it), what it was, and
// where.
struct Warning {
  std::string What;                     // one sentence for people
  std::optional<std::string> Exception; // Windows: "0xC0000005"
  std::optional<Fault> Crash;
  std::vector<Frame> Frames;
  std::optional<std::string> StackNote;
};

struct Verdict {
  std::string Given; // the library as given, or the host's own path
  std::string Export;
  std::vector<std::string> Tried; // absolute paths, in the order tried
  std::optional<std::string> Loaded;
  std::optional<std::string> Format; // "ELF shared library", "PE DLL", ...
  std::optional<std::string> LibraryArch;
  std::optional<int> LibraryBits;
  std::string ProbeArch;
  Reason Why = Reason::None;
  std::string Detail; // one sentence for people
  std::vector<std::int32_t> Results;
  std::optional<std::string> Dependency;
  std::vector<std::string> Chain;      // from the library down to Dependency
  std::vector<SearchedPlace> Searched; // where the loader looked for Dependency
  std::optional<std::string> Symbol;
  std::optional<std::string> SymbolVersion; // the version Symbol needs, where one is named
  // Every missing piece, not only the first: like "ldd -r", all the missing
  // dependencies and all the unresolved symbols found.
  std::vector<std::string> DependenciesMissing;
  std::vector<std::string> SymbolsUnresolved;
  std::vector<std::string> NearMisses;
  std::optional<std::string> Signal;    // Linux: "SIGSEGV"
  std::optional<std::string> Exception; // Windows: "0xC0000005"
  std::optional<std::int64_t> ExitStatus;
  // crashed-at-exit: the status a shell sees for the process's end (128 and
  // the signal for a signal), for host_shows.
  std::optional<std::int64_t> ShellStatus;
  std::optional<std::string> LoaderError; // the OS loader's own words
  bool LoaderWentOn = false;              // a TLS callback crashed while loading; the loader went on (a warning)
  std::optional<WorkerImage> HostImage;   // once a worker has told it
  // Where: the fault and the faulting thread's stack after a crash, every
  // thread's stack at a timeout, and why a stack is missing.
  std::optional<Fault> Crash;
  std::vector<Frame> Frames;
  std::vector<ThreadStack> Threads;
  std::optional<std::string> StackNote;
  // The processes the library started that were still running when its
  // run was over, by name: the probe ended them.
  std::vector<std::string> LeftRunning;
  // One line on the common fix, only where the cause is certain.
  std::optional<std::string> Hint;
  // Where Loaded, the module the loader returned, is not the file given:
  // what it is instead.
  std::optional<std::string> LoadedInstead;
  // What the host survives: the verdict stays the host's (--strict makes
  // them a failure).
  std::vector<Warning> Warnings;
  // not-a-function: the export is thread-local data, which the host's
  // lookup does not take for an export of the library (it says not found).
  bool ThreadLocalExport = false;
  // A sanitizer build, run under its sanitizer: what its report found.
  std::optional<SanitizerReport> Sanitized;
};

Outcome OutcomeOf(Reason Why);
const char *Name(Outcome Value);
const char *Name(Reason Value); // null for Reason::None
int ExitCode(Outcome Value);
// What the GUI host shows (or does) for this verdict, in its own words.
std::string HostShows(const Verdict &V);

} // namespace probe
