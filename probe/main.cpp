// probe: loads a companion library the way the host does, calls its entry
// point, and says what happened: as text, or as JSON with --json, and in
// its exit code. Loading and calling run in a worker process.
#include "main.h"

#include "platform.h"
#include "probe.h"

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
  const std::optional<Verdict> verdict = Probe(*options, error);
  if (!verdict) {
    WriteError("probe: " + error + "\n");
    return 1;
  }
  WriteOutput(options->Json ? FormatJson(*verdict) : FormatText(*verdict));
  return ExitCode(OutcomeOf(verdict->Why));
}

} // namespace probe
