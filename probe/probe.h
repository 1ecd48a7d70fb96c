// The probe: binds a library the way the host does, in a worker process,
// and explains the outcome.
#pragma once

#include <optional>
#include <string>

#include "options.h"
#include "verdict.h"

namespace probe {

// Null with Error set when the probe itself fails (no worker process).
std::optional<Verdict> Probe(const Options &Request, std::string &Error);

} // namespace probe
