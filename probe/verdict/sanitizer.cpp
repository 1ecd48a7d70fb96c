// Which sanitizer a library was built with, and what its report makes of
// the verdict.
#include "verdict/sanitizer.h"

#include <algorithm>

#include "verdict/frames.h"
#include "verdict/memory.h"

namespace probe {

namespace {

// The runtimes' file names by their start, gcc's and clang's.
constexpr struct {
  const char *Start;
  Sanitizer Which;
} RuntimeFiles[] = {
    {"libasan.so", Sanitizer::Asan},
    {"libclang_rt.asan", Sanitizer::Asan},
    {"libtsan.so", Sanitizer::Tsan},
    {"libclang_rt.tsan", Sanitizer::Tsan},
    {"liblsan.so", Sanitizer::Lsan},
    {"libubsan.so", Sanitizer::Ubsan},
    {"libclang_rt.ubsan_standalone", Sanitizer::Ubsan},
};

// The runtime's own symbols, which an instrumented library takes from it.
constexpr struct {
  const char *Start;
  Sanitizer Which;
} RuntimeSymbols[] = {
    {"__asan_", Sanitizer::Asan},
    {"__tsan_", Sanitizer::Tsan},
    {"__lsan_", Sanitizer::Lsan},
    {"__ubsan_handle_", Sanitizer::Ubsan},
};

// The one whose runtime takes the others' place: AddressSanitizer's holds
// LeakSanitizer; UndefinedBehaviorSanitizer's goes beside either.
int Rank(Sanitizer Which) {
  switch (Which) {
  case Sanitizer::Asan:
    return 0;
  case Sanitizer::Tsan:
    return 1;
  case Sanitizer::Lsan:
    return 2;
  case Sanitizer::Ubsan:
    return 3;
  }
  return 3;
}

bool LibraryFrame(const std::vector<Frame> &Frames) {
  return std::any_of(Frames.begin(), Frames.end(), [](const Frame &F) { return F.InLibrary; });
}

// "fx.c:9 in libfunc": the library's innermost frame of a stack.
std::string Where(const std::vector<Frame> &Frames) {
  const auto frame = std::find_if(Frames.begin(), Frames.end(), [](const Frame &F) { return F.InLibrary; });
  if (frame == Frames.end())
    return {};
  std::string where;
  if (!frame->File.empty())
    where = FileName(frame->File) + ":" + std::to_string(frame->Line);
  if (!frame->Symbol.empty())
    where += (where.empty() ? "in " : " in ") + frame->Symbol;
  return where;
}

std::string Bytes(std::uint64_t Count) { return Grouped(Count) + (Count == 1 ? " byte" : " bytes"); }

} // namespace

std::optional<SanitizerRuntime> SanitizerOf(const Image &Library) {
  std::optional<SanitizerRuntime> found;
  const auto take = [&found](Sanitizer Which, const std::string &Name, bool Static) {
    if (!found || Rank(Which) < Rank(found->Which))
      found = SanitizerRuntime{Which, Name, Static};
  };
  for (const std::string &needed : Library.Needed)
    for (const auto &file : RuntimeFiles)
      if (std::string_view(needed).starts_with(file.Start))
        take(file.Which, needed, false);
  if (found)
    return found;
  // No runtime linked: the library takes its symbols from the process
  // (clang's way for a shared library), or carries the runtime itself.
  for (const std::string &symbol : Library.Undefined)
    for (const auto &runtime : RuntimeSymbols)
      if (std::string_view(symbol).starts_with(runtime.Start))
        take(runtime.Which, {}, false);
  for (const image::ExportedSymbol &symbol : Library.Exports)
    for (const auto &runtime : RuntimeSymbols)
      if (symbol.Name == std::string(runtime.Start) + "init")
        take(runtime.Which, {}, true);
  return found;
}

void JudgeSanitized(Verdict &V, SanitizerReport Report, const std::string &LibraryFile, std::uint32_t Calls) {
  // Only what passes through the library is its own: the host's image
  // (its toolkit, readied as the host readies it) has leaks of its own,
  // which are counted as left out.
  SanitizerReport own;
  own.Checker = Report.Checker;
  own.Suppressed = Report.Suppressed;
  for (SanitizerError &error : Report.Errors) {
    for (std::vector<Frame> *frames : {&error.Stack, &error.Allocated, &error.Freed, &error.Other})
      MarkLibraryFrames(*frames, LibraryFile);
    if (LibraryFrame(error.Stack) || LibraryFrame(error.Allocated) || LibraryFrame(error.Freed) ||
        LibraryFrame(error.Other))
      own.Errors.push_back(std::move(error));
    else
      ++own.Suppressed;
  }
  for (SanitizerLeak &leak : Report.Leaks) {
    MarkLibraryFrames(leak.Stack, LibraryFile);
    if (LibraryFrame(leak.Stack))
      own.Leaks.push_back(std::move(leak));
    else
      ++own.Suppressed;
  }
  LeaksPerCall(own, Calls);
  const std::string under = std::string("ran under ") + FullName(own.Checker);
  if (!own.Errors.empty()) {
    // The report explains how the run ended: the sanitizer ended it.
    const SanitizerError &first = own.Errors.front();
    V.Why = Reason::MemoryError;
    std::string where = Where(first.Stack);
    V.Detail = std::string(FullName(own.Checker)) + " found " + first.Kind + (where.empty() ? "" : " at " + where);
    if (own.Errors.size() > 1)
      V.Detail += " (and " + std::to_string(own.Errors.size() - 1) + " more)";
  } else if (!own.Leaks.empty() && (V.Why == Reason::None || V.Why == Reason::CrashedAtExit)) {
    std::uint64_t bytes = 0;
    for (const SanitizerLeak &leak : own.Leaks)
      bytes += leak.Bytes;
    const SanitizerLeak &first = own.Leaks.front();
    V.Why = Reason::Leaked;
    const std::string where = Where(first.Stack);
    V.Detail = std::string(FullName(own.Checker)) + " found " + Bytes(bytes) + " leaked";
    if (first.PerCall)
      V.Detail = std::string(FullName(own.Checker)) + ": " + V.Export + " leaks " + Bytes(*first.PerCall) + " a call";
    if (!where.empty())
      V.Detail += ", allocated at " + where;
    if (own.Leaks.size() > 1)
      V.Detail += " (and " + std::to_string(own.Leaks.size() - 1) + " more)";
  } else if (V.Why == Reason::None) {
    V.Detail += " (" + under + ": no finding)";
  }
  V.Sanitized = std::move(own);
}

} // namespace probe
