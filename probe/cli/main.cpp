// probe: loads a companion library the way the host does, calls its entry
// point, and says what happened: as text, or as JSON with --json, and in
// its exit code. Loading and calling run in a worker process, one per
// library; several libraries, their reports and the watch are cli/batch.h's.
#include "cli/main.h"

#include <exception>

#include "cli/batch.h"
#include "platform.h"

namespace probe {

namespace {

int Run(const std::vector<std::string> &Arguments) {
  std::string error;
  const std::optional<Options> options = ParseOptions(Arguments, error);
  if (!options) {
    WriteError("probe: " + error + "\n" + Usage);
    return 2;
  }
  if (options->Help) {
    WriteOutput(HelpText());
    return 0;
  }
  if (options->Version) {
    WriteOutput(VersionText());
    return 0;
  }
  return options->Watch ? WatchLibrary(*options) : RunLibraries(*options);
}

} // namespace

int Main(const std::vector<std::string> &Arguments) {
  // Exit status 1 always comes with its reason on stderr, even for a
  // failure nothing foresaw (memory, a system call's error as an exception).
  try {
    return Run(Arguments);
  } catch (const std::exception &Error) {
    WriteError(std::string("probe: ") + Error.what() + "\n");
  } catch (...) {
    WriteError("probe: an unexpected error ended the run\n");
  }
  return 1;
}

} // namespace probe
