// probe: loads a companion library the way the host does, calls its entry
// point, and says what happened: as text, or as JSON with --json, and in
// its exit code. Loading and calling run in a worker process, one per
// library; several libraries, their reports and the watch are pipeline.h's.
#include "main.h"

#include "pipeline.h"
#include "platform.h"

namespace probe {

int Main(const std::vector<std::string> &Arguments) {
  std::string error;
  const std::optional<Options> options = ParseOptions(Arguments, error);
  if (!options) {
    WriteError("probe: " + error + "\n" + Usage);
    return 2;
  }
  if (options->Help) {
    WriteOutput(Usage);
    return 0;
  }
  return options->Watch ? WatchLibrary(*options) : RunLibraries(*options);
}

} // namespace probe
