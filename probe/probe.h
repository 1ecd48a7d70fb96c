// The probe: binds a library the way the host does, in a worker process,
// and explains the outcome.
#pragma once

#include <optional>
#include <string>

#include "options.h"
#include "verdict.h"

namespace probe {

// The host's own library path, relative to the executable's folder.
extern const char HostLibraryPath[];

// Null with Error set when the probe itself fails (no worker process).
std::optional<Verdict> Probe(const Options &Request, std::string &Error);

// The platform's explanation of a load that failed with the loader's Code
// and Text, for the library at Path (already known to be of a loadable
// format and architecture); sets Why, Detail and what goes with them.
void ExplainLoadFailure(Verdict &V, const std::string &Path, const struct Image &Library, std::uint32_t Code,
                        const std::string &Text);
// A problem the platform's loader would report that this machine's loader
// may not (Wine binds a missing import to a stub): checked before loading.
bool FindProblemBeforeLoading(Verdict &V, const std::string &Path, const struct Image &Library);

} // namespace probe
