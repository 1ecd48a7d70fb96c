// What the probe found out about one library, and how it is told: as text
// for people, as one JSON object for tools, and as the exit code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "stack.h"

namespace probe {

enum class Outcome { Ok, NotLoaded, NoExport, Crashed, Timeout };

enum class Reason {
  None,
  Missing,
  NotAFile,
  Denied,
  NotALibrary,
  WrongArchitecture,
  MissingDependency,
  UnresolvedSymbol,
  InitFailed,
  InitCrashed,
  InitTimeout,
  NoExport,
  NotAFunction,
  CallCrashed,
  CallTimeout,
};

struct Verdict {
  std::string Library; // as given, or the host's own path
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
  std::vector<std::string> Chain; // from the library down to Dependency
  std::optional<std::string> Symbol;
  std::vector<std::string> NearMisses;
  std::optional<std::string> Signal;    // Linux: "SIGSEGV"
  std::optional<std::string> Exception; // Windows: "0xC0000005"
  std::optional<std::int64_t> ExitStatus;
  std::optional<std::string> LoaderError; // the OS loader's own words
  // Where: the fault and the faulting thread's stack after a crash, every
  // thread's stack at a timeout, and why a stack is missing.
  std::optional<Fault> Crash;
  std::vector<Frame> Frames;
  std::vector<ThreadStack> Threads;
  std::optional<std::string> StackNote;
};

Outcome OutcomeOf(Reason Why);
const char *Name(Outcome Value);
const char *Name(Reason Value); // null for Reason::None
// 0 ok, 3 not loaded, 4 export missing, 5 crashed, 6 timed out.
int ExitCode(Outcome Value);
// What the GUI host shows (or does) for this verdict, in its own words.
std::string HostShows(const Verdict &V);

std::string FormatText(const Verdict &V);
std::string FormatJson(const Verdict &V);

} // namespace probe
