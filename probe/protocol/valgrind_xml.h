// What Valgrind's memcheck wrote in its XML output (--xml=yes), read with
// a small reader of our own: the format is plain elements and text, and
// the file comes from a process that ran the library, so nothing in it is
// trusted: its size is bounded by the caller, its nesting here, and a file
// cut short (the worker ended at a timeout) gives what was whole in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/stack_lines.h"

namespace probe {

// One <error> of the output: a memory error, or a loss record of a leak
// check.
struct MemcheckError {
  std::string Kind; // Valgrind's own: "InvalidWrite", "Leak_DefinitelyLost", ...
  std::string What; // its <what>, or a loss record's <xwhat><text>
  std::vector<Frame> Stack;
  // Each <auxwhat> with the stack that follows it, if one does ("Address
  // 0x... is 0 bytes inside a block of size 16 free'd", "Block was alloc'd
  // at").
  struct Aside {
    std::string What;
    std::vector<Frame> Stack;
  };
  std::vector<Aside> Asides;
  std::uint64_t LeakedBytes = 0, LeakedBlocks = 0;
  // The leak check it belongs to: the one the worker asked for after call
  // N (its client message "probe-leak-check N" before it), 0 for none
  // (an error as it happened, or the check at the end).
  std::uint32_t AfterCall = 0;
  bool AtEnd = false; // told after the run's FINISHED status: the final leak check
};

struct MemcheckOutput {
  std::vector<MemcheckError> Errors;
  std::uint64_t Suppressed = 0; // the errors the suppressions took, all together
  bool Finished = false;        // the output reached its end
};

// The client message the worker writes before each leak check it asks for.
inline constexpr char LeakCheckMark[] = "probe-leak-check ";

// Reads Text, Valgrind's XML output; null when it is no such output.
std::optional<MemcheckOutput> ReadMemcheckXml(const std::string &Text);

} // namespace probe
