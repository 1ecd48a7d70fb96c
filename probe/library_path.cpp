// TODO: replace with the loader's own candidate list once kit exposes it,
// so that the probe cannot drift from the host.
#include "library_path.h"

#include "platform.h"

namespace probe {

std::vector<std::string> HostCandidates(const std::string &Path) {
  if (IsAbsolutePath(Path))
    return {Path};
  std::vector<std::string> candidates{JoinPath(ExecutableDirectory(), Path)};
  if (std::string fromHere = JoinPath(CurrentDirectory(), Path); fromHere != candidates.front())
    candidates.push_back(std::move(fromHere));
  return candidates;
}

} // namespace probe
