// probe-worker: the probe's worker executable on POSIX systems, linked like
// the host. Only the probe starts it:
//   probe-worker CHANNEL-FD PATH EXPORT CALLS LINGER-MILLISECONDS TOOLKIT(0|1)
#include "worker/posix_worker.h"

// A sanitizer's runtime the probe preloads (for a library built with it)
// must start before any other library's constructor, as it does in a
// program linked with it: preloaded, its own constructor runs only after
// those of the worker's libraries, and the toolkit's start-up then hangs in
// the runtime's half-made state (the C library's message catalogue lock).
// These resolve to the preloaded runtime's, and are null otherwise.
extern "C" void __asan_init() __attribute__((weak));
extern "C" void __tsan_init() __attribute__((weak));

namespace {

void StartPreloadedSanitizer() {
  if (__asan_init)
    __asan_init();
  if (__tsan_init)
    __tsan_init();
}

} // namespace

__attribute__((section(".preinit_array"), used)) static void (*const StartSanitizerFirst)() = StartPreloadedSanitizer;

int main(int argc, char **argv) { return probe::RunWorkerFromArguments(argc - 1, argv + 1); }
