// A library built with a sanitizer (AddressSanitizer, LeakSanitizer,
// UndefinedBehaviorSanitizer, ThreadSanitizer), run with its runtime in
// front of the worker, and what the runtime's report says: the memory
// errors and leaks it found, as the verdict tells them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform.h"
#include "verdict/verdict.h"

namespace probe {

// The runtime a library needs: the sanitizer and the runtime's file name
// ("libasan.so.8"), from its DT_NEEDED or, where it links none, from the
// runtime's own symbols it takes (a library linked without the runtime);
// Static where the library carries the runtime itself.
struct SanitizerRuntime {
  Sanitizer Which = Sanitizer::Asan;
  std::string Name;
  bool Static = false;
};
std::optional<SanitizerRuntime> SanitizerOf(const Image &Library);

// Reads the sanitizer's report texts (any number of them, one after the
// other, as its log files hold them). The text is the library's process's:
// anything may be in it, and what is not a report's line is passed over.
// Frames keep the module, offset, function, file and line the report gives.
void ReadSanitizerReport(std::string_view Text, SanitizerReport &Into);
// Bytes per call for each leak, over Calls calls.
void LeaksPerCall(SanitizerReport &Report, std::uint32_t Calls);

// The worker's run under the sanitizer, on the POSIX side
// (verdict/posix_sanitizer.cpp): a private folder its report is written
// into, removed with this.
class SanitizedRun {
public:
  virtual ~SanitizedRun() = default;
  SanitizerRuntime Runtime;
  // For the worker's environment: LD_PRELOAD with the runtime's path (none
  // for a static runtime), and the sanitizer's options.
  std::vector<std::string> Environment;
  // Every report written there, read.
  virtual SanitizerReport Read() = 0;
};
// Null where the library uses no sanitizer, or its runtime is not found
// (Note then says why), or this system runs none.
std::unique_ptr<SanitizedRun> PrepareSanitizedRun(const std::string &Path, const Image &Library, std::string &Note);

// The verdict of a run under the sanitizer: its findings, a memory error
// or a leak as the reason where the run was otherwise ok (a memory error
// also where it ended the run), and an ok run's words.
// Only findings with a frame in the library (LibraryFile, its name) are
// its; the others are counted as suppressed.
void JudgeSanitized(Verdict &V, SanitizerReport Report, const std::string &LibraryFile, std::uint32_t Calls);

} // namespace probe
