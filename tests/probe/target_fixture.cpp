// A library that needs a newer C++ library than an older system has:
// std::condition_variable::wait at GLIBCXX_3.4.30 (GCC 12).
#include <condition_variable>
#include <mutex>

// Set by another thread, as far as the compiler knows: the wait stays in.
bool done = true;

extern "C" __attribute__((visibility("default"))) int libfunc() {
  static std::mutex mutex;
  static std::condition_variable ready;
  std::unique_lock<std::mutex> lock(mutex);
  while (!done)
    ready.wait(lock);
  return 1;
}
