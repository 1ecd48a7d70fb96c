// Where the probe looks for a library, as the host does.
#pragma once

#include <string>
#include <vector>

namespace probe {

// The absolute paths at which a relative library path is looked for, in
// order: beside the executable's folder, then from the current directory.
// The second is used only when nothing exists at the first.
std::vector<std::string> HostCandidates(const std::string &Path);

} // namespace probe
