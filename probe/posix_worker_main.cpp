// probe-worker: the probe's worker executable on POSIX systems, linked like
// the host. Only the probe starts it:
//   probe-worker CHANNEL-FD PATH EXPORT CALLS LINGER-MILLISECONDS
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
  std::uint32_t fd = 0;
  probe::WorkerRequest request;
  if (argc != 6 || !Number(argv[1], fd) || !Number(argv[4], request.Calls) ||
      !Number(argv[5], request.LingerMilliseconds)) {
    std::fputs("probe-worker: started by the probe only\n", stderr);
    return 2;
  }
  request.Path = argv[2];
  request.Export = argv[3];
  probe::RunWorkerAndEnd(static_cast<int>(fd), request);
}
