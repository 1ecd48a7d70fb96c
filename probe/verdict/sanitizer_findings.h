// What a sanitizer's report said, in the verdict's model: the memory
// errors and leaks it found (verdict/sanitizer.h reads the report).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/stack_lines.h"

namespace probe {

// The sanitizers, by the name the verdict's "checker" gives them.
enum class Sanitizer { Asan, Ubsan, Lsan, Tsan };
const char *Name(Sanitizer Which);
// Its full name, as its reports spell it: "AddressSanitizer".
const char *FullName(Sanitizer Which);

// One error the sanitizer reported, in the shape of memory_errors: its kind
// in the sanitizer's own words ("heap-buffer-overflow",
// "heap-use-after-free", "double-free", "signed-integer-overflow",
// "data-race"), one line on it, the address and size where given, and the
// stacks: where it happened, where the block was allocated and freed (for
// a data race: the other access, as "freed" has no meaning there, is kept
// in Other).
struct SanitizerError {
  std::string Kind;
  std::string What;
  std::optional<std::string> Address;
  std::optional<std::uint64_t> Size;
  std::vector<Frame> Stack, Allocated, Freed, Other;
};

// One leak: bytes and blocks, "definite" or "indirect", the allocating
// stack, and with several calls the bytes each call leaked where the
// blocks are a multiple of the calls.
struct SanitizerLeak {
  std::uint64_t Bytes = 0, Blocks = 0;
  std::string Kind;
  std::optional<std::uint64_t> PerCall;
  std::vector<Frame> Stack;
};

struct SanitizerReport {
  Sanitizer Checker = Sanitizer::Asan;
  std::vector<SanitizerError> Errors;
  std::vector<SanitizerLeak> Leaks;
  std::uint64_t Suppressed = 0;
};

} // namespace probe
