// A companion library whose libfunc lets a C++ exception escape: the probe
// names its type and message. With PROBE_OUT_OF_RANGE the exception is the
// C++ library's own, thrown from code inlined into libfunc (vector::at).
#include <stdexcept>
#include <vector>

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

#if defined(PROBE_OUT_OF_RANGE)
static std::vector<int> values{1, 2, 3};
static volatile std::size_t wanted = 3;
PROBE_EXPORT int PROBE_CALL libfunc() {
  return values.at(wanted); // out of range
}
#else
PROBE_EXPORT int PROBE_CALL libfunc() { throw fixture::refused("the fixture refuses"); }
#endif
