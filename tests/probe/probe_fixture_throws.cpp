// A companion library whose libfunc lets a C++ exception escape: the probe
// names its type and message.
#include <stdexcept>

namespace fixture {
struct refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};
} // namespace fixture

#if defined(_WIN32)
#define PROBE_EXPORT extern "C" __declspec(dllexport)
#define PROBE_CALL __stdcall
#else
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#define PROBE_CALL
#endif

PROBE_EXPORT int PROBE_CALL libfunc() { throw fixture::refused("the fixture refuses"); }
