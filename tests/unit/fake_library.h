// A stand-in for the OS library loader: a test says what "exists" and reads
// back what the program asked for.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fake_library {

using Exports = std::map<std::string, void *>;

// Exports of the library the next OpenLibrary finds; nullopt: it fails.
void Install(std::optional<Exports> Library);

struct Call {
  std::string Function; // "open" or "find"
  std::string Argument; // the path or the export name
  bool operator==(const Call &) const = default;
};
const std::vector<Call> &Calls();

} // namespace fake_library
