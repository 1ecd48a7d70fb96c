// Memcheck's findings about the library: what of them is the library's,
// in the verdict's words.
#include "verdict/memory.h"

#include <algorithm>
#include <map>

#include "platform.h"
#include "protocol/valgrind_xml.h"
#include "verdict/frames.h"
#include "verdict/verdict.h"

namespace probe {

namespace {

// The verdict keeps this many of each; a library with more has the same
// fault many times over, and the first are what its builder reads.
constexpr std::size_t MostKept = 50;

// Whether Folder is one of the system's own, whose libraries are never the
// library's own even where it lies there too.
bool SystemFolder(const std::string &Folder) {
  for (const char *system : {"/lib", "/lib64", "/usr/lib", "/usr/lib64", "/usr/libexec"})
    if (Folder == system || Folder.rfind(std::string(system) + "/", 0) == 0)
      return true;
  return false;
}

// Marks the library's frames; true where a frame is the library's or a
// library's of its own, one beside it outside the system's folders.
bool Concerns(std::vector<Frame> &Frames, const std::string &LibraryPath) {
  MarkLibraryFrames(Frames, FileName(LibraryPath));
  const std::string folder = FolderOf(LibraryPath);
  const bool ownFolder = !folder.empty() && !SystemFolder(folder);
  return std::any_of(Frames.begin(), Frames.end(), [&](const Frame &F) {
    return F.InLibrary || (ownFolder && !F.Module.empty() && FolderOf(F.Module) == folder);
  });
}

// Whether an aside tells of a freed block ("... inside a block of size 16
// free'd"), not of memory in no block ("not stack'd, malloc'd or
// (recently) free'd").
bool FreedBlock(const std::string &What) {
  return What.find("block of size") != std::string::npos && What.find("free'd") != std::string::npos;
}

// Memcheck's kinds in the verdict's words: a read or write into a freed
// block is a use after free, a free of a freed one a double free.
std::string KindOf(const MemcheckError &E) {
  const bool freed =
      std::any_of(E.Asides.begin(), E.Asides.end(), [](const MemcheckError::Aside &A) { return FreedBlock(A.What); });
  if (E.Kind == "InvalidRead" || E.Kind == "InvalidWrite")
    return freed ? "use-after-free" : E.Kind == "InvalidRead" ? "invalid-read" : "invalid-write";
  if (E.Kind == "InvalidFree")
    return freed ? "double-free" : "invalid-free";
  static constexpr struct {
    const char *Memcheck, *Ours;
  } Kinds[] = {{"MismatchedFree", "mismatched-free"},     {"UninitCondition", "uninitialised-condition"},
               {"UninitValue", "uninitialised-value"},    {"SyscallParam", "uninitialised-syscall-parameter"},
               {"Overlap", "overlapping-copy"},           {"InvalidJump", "invalid-jump"},
               {"InvalidMemPool", "invalid-memory-pool"}, {"FishyValue", "fishy-value"},
               {"ClientCheck", "client-check"},           {"ReallocSizeZero", "realloc-size-zero"},
               {"InvalidAlignment", "invalid-alignment"}, {"InvalidSize", "invalid-size"}};
  for (const auto &kind : Kinds)
    if (E.Kind == kind.Memcheck)
      return kind.Ours;
  std::string own; // one Valgrind added since: its own name, in our form
  for (const char c : E.Kind) {
    if (c >= 'A' && c <= 'Z' && !own.empty())
      own += '-';
    own += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return own;
}

// The first number after Word in Text ("of size 1"), or after "0x".
std::optional<std::uint64_t> NumberAfter(const std::string &Text, const std::string &Word, int Base) {
  const std::size_t at = Text.find(Word);
  if (at == std::string::npos)
    return std::nullopt;
  std::size_t start = at + Word.size(), end = start;
  const std::string digits = Base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
  while (end < Text.size() && digits.find(Text[end]) != std::string::npos)
    ++end;
  if (end == start || end - start > 16)
    return std::nullopt;
  return std::stoull(Text.substr(start, end - start), nullptr, Base);
}

MemoryError ErrorOf(const MemcheckError &E, const std::string &LibraryPath) {
  MemoryError error;
  error.Kind = KindOf(E);
  error.What = E.What;
  error.Stack = E.Stack;
  error.Size = NumberAfter(E.What, "of size ", 10);
  for (const MemcheckError::Aside &aside : E.Asides) {
    if (!error.Address)
      error.Address = NumberAfter(aside.What, "Address 0x", 16);
    if (!error.Size)
      error.Size = NumberAfter(aside.What, "block of size ", 10);
    // What the aside says the next stack is: the block's free, its
    // allocation, or where an uninitialised value was made.
    std::vector<Frame> *into =
        FreedBlock(aside.What) ? &error.Freed
        : aside.What.find("alloc'd") != std::string::npos || aside.What.find("created by") != std::string::npos
            ? &error.Allocated
            : nullptr;
    if (into != nullptr && into->empty() && !aside.Stack.empty()) {
      *into = aside.Stack;
      MarkLibraryFrames(*into, FileName(LibraryPath));
    }
    // The first aside of an error at an address says where the address
    // lies: it is part of what is wrong.
    if (&aside == &E.Asides.front() && aside.What.rfind("Address ", 0) == 0)
      error.What += ": " + aside.What.substr(std::string("Address ").size());
  }
  return error;
}

// A loss record's allocating stack, as a key to the same record in
// another leak check.
std::vector<std::uint64_t> KeyOf(const std::vector<Frame> &Stack) {
  std::vector<std::uint64_t> key;
  for (const Frame &frame : Stack)
    key.push_back(frame.Address);
  return key;
}

// The library's innermost frame, else the first with a file.
const Frame *Telling(const std::vector<Frame> &Frames) {
  for (const Frame &frame : Frames)
    if (frame.InLibrary)
      return &frame;
  for (const Frame &frame : Frames)
    if (!frame.File.empty())
      return &frame;
  return Frames.empty() ? nullptr : &Frames.front();
}

// "overflow.c:9" for a frame, its name where it has no line.
std::string Where(const Frame *F) {
  if (F == nullptr)
    return "an unknown place";
  if (!F->File.empty())
    return FileName(F->File) + (F->Line ? ":" + std::to_string(F->Line) : std::string());
  return F->Symbol.empty() ? FileName(F->Module) : F->Symbol;
}

} // namespace

std::string Grouped(std::uint64_t Value) {
  std::string digits = std::to_string(Value), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0)
      out += ',';
    out += digits[i];
  }
  return out;
}

MemoryFindings MemcheckFindings(const MemcheckOutput &Output, const std::string &LibraryPath, std::uint32_t Calls) {
  MemoryFindings found;
  found.Checker = "memcheck";
  found.Suppressed = Output.Suppressed;
  // The leaks are the last leak check's: the one at the end, else (the
  // run was cut short) the last one after a call.
  std::uint32_t lastCheck = 0;
  // A finished run had its check at the end, though it found nothing.
  bool endChecked = Output.Finished;
  for (const MemcheckError &e : Output.Errors)
    if (e.Kind.rfind("Leak_", 0) == 0) {
      endChecked = endChecked || e.AtEnd;
      lastCheck = std::max(lastCheck, e.AfterCall);
    }
  // Bytes lost by each allocating stack after the first call and after
  // the last, for the growth per call.
  std::map<std::vector<std::uint64_t>, std::uint64_t> afterFirst, afterLast;
  for (const MemcheckError &e : Output.Errors) {
    const bool leak = e.Kind.rfind("Leak_", 0) == 0;
    if (!leak) {
      std::vector<Frame> stack = e.Stack;
      if (!Concerns(stack, LibraryPath)) {
        ++found.Elsewhere;
        continue;
      }
      if (found.Errors.size() < MostKept) {
        found.Errors.push_back(ErrorOf(e, LibraryPath));
        found.Errors.back().Stack = std::move(stack);
      }
      continue;
    }
    const char *kind = e.Kind == "Leak_DefinitelyLost" ? "definite" : e.Kind == "Leak_IndirectlyLost" ? "indirect" : "";
    if (*kind == 0)
      continue;
    if (e.AfterCall == 1)
      afterFirst[KeyOf(e.Stack)] += e.LeakedBytes;
    if (Calls > 1 && e.AfterCall == Calls)
      afterLast[KeyOf(e.Stack)] += e.LeakedBytes;
    if (endChecked ? !e.AtEnd : e.AfterCall != lastCheck)
      continue;
    std::vector<Frame> stack = e.Stack;
    if (!Concerns(stack, LibraryPath)) {
      ++found.Elsewhere;
      continue;
    }
    if (found.Leaks.size() < MostKept)
      found.Leaks.push_back({e.LeakedBytes, e.LeakedBlocks, kind, std::nullopt, std::move(stack)});
  }
  // A record that grew between the first call's check and the last one's
  // grew by so much a call; one a check missed counts as nothing lost
  // then (a pointer still in a register), which the other check's miss
  // makes even.
  if (Calls > 1 && lastCheck == Calls)
    for (Leak &leak : found.Leaks) {
      const auto key = KeyOf(leak.Stack);
      const auto last = afterLast.find(key);
      const std::uint64_t first = afterFirst.count(key) ? afterFirst[key] : 0;
      if (last != afterLast.end() && last->second > first)
        leak.PerCall = (last->second - first) / (Calls - 1);
    }
  // Greatest first: what a builder chases first.
  std::stable_sort(found.Leaks.begin(), found.Leaks.end(),
                   [](const Leak &A, const Leak &B) { return A.Bytes > B.Bytes; });
  if (!Output.Finished)
    found.Note = "memcheck's output ends early: the run was cut short, and its leak check at the end is missing";
  return found;
}

std::string Describe(const MemoryError &E) { return E.Kind + " at " + Where(Telling(E.Stack)) + " (" + E.What + ")"; }

std::string Describe(const Leak &L, const std::string &Export) {
  return (L.PerCall ? Export + " leaks " + Grouped(*L.PerCall) + " bytes a call"
                    : "the library leaked " + Grouped(L.Bytes) + " bytes in " + Grouped(L.Blocks) +
                          (L.Blocks == 1 ? " block" : " blocks")) +
         ", allocated at " + Where(Telling(L.Stack));
}

void JudgeMemory(Verdict &V, MemoryFindings Findings, const std::string &Export) {
  if (V.Why == Reason::None && !Findings.Errors.empty()) {
    const std::size_t more = Findings.Errors.size() - 1;
    V.Why = Reason::MemoryError;
    V.Detail = Findings.Checker + " found " + Describe(Findings.Errors.front()) +
               (more ? ", and " + std::to_string(more) + " more memory error" + (more > 1 ? "s" : "") : "");
  } else if (V.Why == Reason::None && !Findings.Leaks.empty()) {
    V.Why = Reason::Leaked;
    V.Detail = Describe(Findings.Leaks.front(), Export);
    if (Findings.Leaks.size() > 1)
      V.Detail +=
          ", and " + std::to_string(Findings.Leaks.size() - 1) + " more leak" + (Findings.Leaks.size() > 2 ? "s" : "");
  }
  V.Memory = std::move(Findings);
}

} // namespace probe
