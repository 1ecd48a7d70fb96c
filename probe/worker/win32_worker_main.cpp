// probe-worker.exe: the worker alone, linked like the host; only the probe
// starts it.
#include <string>
#include <vector>

#include <kit/os.h>

#include "worker/win32_worker.h"

int wmain(int argc, wchar_t **argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i)
    arguments.push_back(kit::Narrow(argv[i]));
  if (!arguments.empty() && arguments.front() == probe::WorkerMode)
    return probe::RunAsWorker(arguments);
  return 2;
}
