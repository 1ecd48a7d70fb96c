// Where a crash or a hang is: the stacks of the worker's threads as the
// inspector (a separate process that reads the debug information) saw them,
// the fault that ended the worker, and the lines that carry both between
// the processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace probe {

struct Frame {
  std::uint64_t Address = 0; // the instruction, or the return address
  std::string Module;        // the file it lies in, empty when none
  std::uint64_t Offset = 0;  // within Module: an ELF virtual address, a PE RVA
  std::string Symbol;        // the nearest symbol, as the file spells it
  std::string Demangled;     // its C++ name, when it is a mangled one
  std::uint64_t SymbolOffset = 0;
  std::string File; // source file and line, from debug information
  std::uint32_t Line = 0;
  bool InLibrary = false; // in the probed library itself
  // Code inlined into the next frame, which holds the same instruction: its
  // File and Line are the inlined code's, the next frame's the call's.
  bool Inlined = false;
  std::uint64_t Repeated = 1; // the same frame, so many times in a row
  // Where an address in no module lies ("[stack]", "[heap]", or empty for
  // memory the system names not), so that it is never put to a module.
  std::string Mapping;
};

struct ThreadStack {
  std::uint64_t Id = 0;
  std::vector<Frame> Frames; // innermost first
};

// The fault that ended the worker, as its own handler saw it.
struct Fault {
  std::uint32_t Code = 0;    // the signal number or the exception code
  std::uint64_t Thread = 0;  // the faulting thread
  std::uint64_t Address = 0; // the faulting instruction
  std::optional<std::uint64_t> Accessed;
  std::string Access;             // "read", "write", "execute", or empty
  std::uint64_t Context = 0;      // Windows: the CONTEXT record in the worker
  std::uint64_t Release = 0;      // the word in the worker that lets it go on
  std::uint64_t StackPointer = 0; // the faulting thread's, where told
};

// A frame as the inspector's unwinder walked it, before it is described:
// its address, whether it is the interrupted instruction itself rather
// than a return address, and how many times it came in a row.
struct Spot {
  std::uint64_t Address = 0;
  bool Activation = false;
  std::uint64_t Repeated = 1;
};

// Walked (innermost first) with each run of the same frame in a row told
// once, with its count, as a recursion that overflowed the stack is; at
// most Most spots, the ones after them left out. The same on every system.
std::vector<Spot> FoldedSpots(const std::vector<Spot> &Walked, std::size_t Most);

// Whether the fault is the stack running out: Windows' exception for it, or
// (POSIX) a SIGSEGV at an address just below the thread's stack pointer,
// where the guard page lies.
bool StackOverflowed(const Fault &F);
// The signal a fault's code is (POSIX); none for a Windows exception code,
// which lies far above every signal number.
std::optional<int> SignalOf(const Fault &F);

// The worker's lines about a fault, and about a pause the probe asked for
// (its handler interrupted Thread at Address):
//   fault CODE THREAD ADDRESS ACCESSED|- ACCESS|- CONTEXT RELEASE [SP]   (hex)
//   paused THREAD ADDRESS RELEASE                                    (hex)
std::string EncodeFault(const Fault &F);
std::optional<Fault> DecodeFault(const std::string &Rest);
std::optional<Fault> DecodePause(const std::string &Rest);

// The inspector's output: for each thread "thread ID", then one line per
// frame, innermost first:
//   frame ADDRESS OFFSET SYMBOL-OFFSET LINE MODULE SYMBOL DEMANGLED FILE
//         [REPEATED INLINED MAPPING]
// numbers in hex, texts hex-encoded ("-" when empty); or "error TEXT".
std::string EncodeThread(std::uint64_t Id);
std::string EncodeFrame(const Frame &F);
std::string EncodeError(const std::string &Text);
struct Inspection {
  std::vector<ThreadStack> Threads;
  std::string Error; // what the inspector could not do
};
// Reads whatever came out, however malformed, keeping what is well formed.
Inspection DecodeInspection(const std::string &Output);

// Why there is no stack where the system lets no process's memory be read
// (Wine under a user-mode emulator, whose server cannot trace processes).
inline constexpr const char *MemoryUnreadable =
    "this system does not let the worker's memory be read (as under Wine in a user-mode emulator)";

} // namespace probe
