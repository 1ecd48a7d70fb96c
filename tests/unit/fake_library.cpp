/*
 * Answers OpenLibrary and FindSymbol from an in-memory export table instead of the system loader,
 * logging each request in order. Install replaces the table and empties the log, so it comes
 * before the code under test.
 */
#include "fake_library.h"

#include <cstdint>

#include <kit/library.h>

namespace fake_library {

namespace {
std::optional<Exports> installed;
std::vector<Call> calls;
constexpr std::uint64_t Handle = 0x7ff00000;
} // namespace

void Install(std::optional<Exports> Library) {
  installed = std::move(Library);
  calls.clear();
}

const std::vector<Call> &Calls() { return calls; }

} // namespace fake_library

namespace kit {

using namespace fake_library;

std::uint64_t OpenLibrary(const char *Path) {
  calls.push_back({"open", Path});
  // An empty table still opens; only nullopt gives 0.
  return installed ? Handle : 0;
}

void *FindSymbol(std::uint64_t Library, const char *Name) {
  calls.push_back({"find", Name});
  if (Library != Handle || !installed)
    return nullptr;
  const auto found = installed->find(Name); // exact case, as the loader matches
  return found == installed->end() ? nullptr : found->second;
}

} // namespace kit
