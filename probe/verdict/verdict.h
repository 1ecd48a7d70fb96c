// What the probe found out about one library: the model every report
// reads, its reasons and outcomes, and the exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/stack_lines.h"
#include "protocol/worker_lines.h"
#include "verdict/memory.h"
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

// A version of a library that the file the loader took for it lacks, and
// the symbols the needer takes at it.
struct MissingVersion {
  std::string Library; // the needed library's name: "libc.so.6"
  std::string Version; // "GLIBC_2.38"
  std::vector<std::string> Symbols;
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

// The oldest systems a library loads on, read from its files and those of
// its own it brings (--floor, --target): the newest version it needs of
// each versioned system library, and what the release table makes of them.
struct FloorVersion {
  std::string Library;              // the system library's name: "libc.so.6"
  std::string Version;              // "GLIBC_2.34"
  std::vector<std::string> Symbols; // the symbols taken at that version
  std::string NeededBy;             // the file of its own that needs it
};
// What a PE library needs of Windows, read from its tables and those of
// the DLLs of its own beside it, never by running it: the DLLs a fresh
// Windows lacks, the API sets, and the oldest Windows it loads on.
struct FreshWindowsLack {
  std::string Dll;      // as its importer names it
  std::string What;     // "Visual C++ 2015-2022 runtime (x64)"
  std::string NeededBy; // the file that imports it
};
struct ApiSetNeed {
  std::string Name;
  std::string Since; // the first Windows that resolves it; empty: not in the table
  std::string NeededBy;
};
struct WindowsFloor {
  std::vector<FreshWindowsLack> MissingOnFresh;
  std::vector<ApiSetNeed> ApiSets;
  std::string LoadsOn; // "Windows 10 1607": the oldest Windows that has all it needs of Windows' own
};
struct Floor {
  std::string Of; // the library's file name
  std::vector<FloorVersion> Versions;
  std::string Summary;               // "loads on glibc >= 2.34: Debian >= 12, ...; manylinux_2_34"
  std::vector<std::string> Releases; // "Debian >= 12", ...: the oldest of each family that suffices
  std::optional<std::string> Manylinux;
  // Libraries it links that mark no versions, outside a base system (the
  // C and C++ runtimes): a target may lack them, or have older ones.
  std::vector<std::string> Unversioned;
  std::vector<std::string> Notes;      // what the table cannot tell, and why
  std::optional<WindowsFloor> Windows; // a PE library's: what it needs of Windows
};

// The system a verdict is for, where it is not this machine.
struct TargetSystem {
  std::string Name;                // as given: "debian-11", or the root
  std::optional<std::string> Root; // the folder of another system's files
  bool FromTable = false;          // judged from the release table alone
};

// One library of what to ship beside the library: its name as needed, the
// file found on this machine, and why (what stands in the way of shipping
// it, or why it must not be shipped).
struct ShipEntry {
  std::string Name;
  std::optional<std::string> Path; // where it is here; none: nowhere the probe looked
  std::string Why = {};
  bool Beside = false; // a copy lies beside the library
};

// What to ship beside the library for the system it is judged for: the
// libraries it needs that are not that system's own, and those it must not
// bring (the C library and its loader, the graphics loaders, the host's
// toolkit) though they sit beside it or the system's are too old.
struct ShipList {
  std::vector<ShipEntry> Bring;
  std::vector<ShipEntry> DoNotShip;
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
  // Every version missing where the loader stopped at one, not only the
  // first: those of its library, oldest first, then any other library's.
  std::vector<MissingVersion> VersionsMissing;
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
  // Asked for (--floor, --target): the floor, the system judged for (for a
  // root, Detail begins with "on ROOT: ", and nothing was run), and what to
  // ship beside it.
  std::optional<Floor> LibraryFloor;
  std::optional<TargetSystem> Target;
  std::optional<ShipList> Ship;
  // What a memory checker found, where the library ran under one.
  std::optional<MemoryFindings> Memory;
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
