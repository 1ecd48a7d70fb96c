// probe-worker: the probe's worker executable on POSIX systems, linked like
// the host. Only the probe starts it:
//   probe-worker CHANNEL-FD PATH EXPORT CALLS LINGER-MILLISECONDS TOOLKIT(0|1)
#include "worker/posix_worker.h"

int main(int argc, char **argv) { return probe::RunWorkerFromArguments(argc - 1, argv + 1); }
