// probe-worker: the probe's worker executable on POSIX systems, linked like
// the host. Only the probe starts it:
//   probe-worker CHANNEL-FD PATH EXPORT CALLS LINGER-MILLISECONDS TOOLKIT(0|1)
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>

#include "posix_worker.h"

namespace {

bool Number(const char *Text, std::uint32_t &Value) {
  const std::string text = Text;
  const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), Value);
  return !text.empty() && error == std::errc() && at == text.data() + text.size();
}

} // namespace

int main(int argc, char **argv) {
  std::uint32_t fd = 0, toolkit = 0;
  probe::WorkerRequest request;
  if (argc != 7 || !Number(argv[1], fd) || !Number(argv[4], request.Calls) ||
      !Number(argv[5], request.LingerMilliseconds) || !Number(argv[6], toolkit)) {
    std::fputs("probe-worker: started by the probe only\n", stderr);
    return 2;
  }
  request.Path = argv[2];
  request.Export = argv[3];
  request.Toolkit = toolkit != 0;
  probe::RunWorkerAndEnd(static_cast<int>(fd), request);
}
