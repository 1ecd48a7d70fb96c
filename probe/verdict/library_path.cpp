#include "verdict/library_path.h"

#include <kit/library.h>

#include "platform.h"

namespace probe {

HostLookup LookUpHostPath(const std::string &Path) {
  if (IsAbsolutePath(Path))
    return {{Path}, Path};
  const std::string beside = JoinPath(ExecutableDirectory(), Path);
  const std::string fromHere = JoinPath(CurrentDirectory(), Path);
  HostLookup lookup;
  lookup.Tried.push_back(beside);
  // The host's own loader decides; the probe names what it looked at.
  if (const std::string resolved = kit::ResolveLibraryPath(Path); !resolved.empty()) {
    lookup.Chosen = JoinPath(CurrentDirectory(), resolved);
  } else {
    // Nothing to load: what stopped the search is what to explain.
    lookup.Chosen = SomethingAt(beside) ? beside : fromHere;
  }
  if (lookup.Chosen != beside)
    lookup.Tried.push_back(lookup.Chosen);
  return lookup;
}

} // namespace probe
