// Where the probe looks for the host's library, and what it reports of it.
#pragma once

#include <string>
#include <vector>

namespace probe {

struct HostLookup {
  std::vector<std::string> Tried; // absolute paths, in the order looked at
  std::string Chosen;             // the one the probe goes on to examine
};

// The host's rule for a relative library path: beside the executable's
// folder, and from the current directory only when nothing at all is there.
HostLookup LookUpHostPath(const std::string &Path);

} // namespace probe
