// The probe's entry on Windows: its command line in UTF-8, and the two
// other roles the same executable takes when the probe starts it (its bare
// worker, its inspector).
#include <string>
#include <vector>

#include <kit/os.h>

#include "cli/main.h"
#include "inspector/inspector.h"
#include "worker/win32_worker.h"

int wmain(int argc, wchar_t **argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i)
    arguments.push_back(kit::Narrow(argv[i]));
  if (!arguments.empty() && arguments.front() == probe::WorkerMode)
    return probe::RunAsWorker(arguments);
  if (!arguments.empty() && arguments.front() == probe::InspectorMode)
    return probe::RunAsInspector(arguments);
  return probe::Main(arguments);
}
