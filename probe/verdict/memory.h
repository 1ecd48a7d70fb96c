// What a memory checker found in the library's calls: the errors in its
// code or in what it called, and the memory it leaked, each with its
// stacks. Valgrind's memcheck (--memcheck) and the sanitizers write here
// alike; the reports read it (report/memory.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/stack_lines.h"

namespace probe {

struct MemoryError {
  // "invalid-write", "invalid-read", "use-after-free", "double-free",
  // "mismatched-free", "uninitialised-condition", ... (a sanitizer's own
  // kinds: "heap-buffer-overflow", "signed-integer-overflow", ...)
  std::string Kind;
  std::string What; // one line, the checker's words
  std::optional<std::uint64_t> Address;
  std::optional<std::uint64_t> Size; // of the access, or else of the block
  std::vector<Frame> Stack;          // where it happened, innermost first
  std::vector<Frame> Allocated;      // where the block (or the value) came from
  std::vector<Frame> Freed;          // where the block was freed
};

struct Leak {
  std::uint64_t Bytes = 0, Blocks = 0;
  std::string Kind; // "definite" or "indirect"
  // How much more was lost after each call than before it, where the
  // calls were more than one and each was measured.
  std::optional<std::uint64_t> PerCall;
  std::vector<Frame> Stack; // where it was allocated
};

struct MemoryFindings {
  std::string Checker; // "memcheck", "asan", "ubsan", "lsan", "tsan"
  std::vector<MemoryError> Errors;
  std::vector<Leak> Leaks;
  std::uint64_t Suppressed = 0; // what the suppressions took
  // Findings with no frame of the library's (nor of its own folder's
  // libraries): the system's, left out of the verdict.
  std::uint64_t Elsewhere = 0;
  // Why the checker's output is missing or partial, if it is.
  std::optional<std::string> Note;
};

} // namespace probe

namespace probe {

struct MemcheckOutput;
struct Verdict;

// Memcheck's output made findings about the library at LibraryPath, run
// for Calls calls: the errors and leaks with a frame of the library's (or
// of a library of its own beside it), the library's frames marked.
MemoryFindings MemcheckFindings(const MemcheckOutput &Output, const std::string &LibraryPath, std::uint32_t Calls);

// Sets the verdict's reason from its findings, where the run was otherwise
// ok: memory-error for an error, leaked for leaks alone.
void JudgeMemory(Verdict &V, MemoryFindings Findings, const std::string &Export);

// One line for people: "invalid-write at overflow.c:9 (Invalid write of
// size 1: ...)"; "libfunc leaks 1,048,576 bytes a call, allocated at
// leak.c:7".
std::string Describe(const MemoryError &E);
std::string Describe(const Leak &L, const std::string &Export);

// 1048576 as "1,048,576".
std::string Grouped(std::uint64_t Value);

} // namespace probe
