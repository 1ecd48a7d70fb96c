// The probe's runs beyond one library judged once: several libraries at
// once with their reports for CI, and the watch at the desk.
#pragma once

#include "cli/options.h"

namespace probe {

// Judges every library Request names (the files of a folder for a folder),
// Request.Jobs at once, and reports them in the order given: on stdout, in
// the JUnit file, as GitHub annotations. Returns the worst exit code.
int RunLibraries(const Options &Request);

// Judges the library, then again after each change to it or to its folder,
// once the writer is done; one line per run. Returns only on a failure.
int WatchLibrary(const Options &Request);

} // namespace probe
