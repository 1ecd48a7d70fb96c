// A sample companion library: libfunc counts its calls, so each click on the
// host's button shows a new number and proves the library stays loaded.
#include <cstdint>

#if defined(_WIN32)
// Exported by libfunction.def, under its plain name on 32 bits too.
#define LIBFUNC_EXPORT extern "C"
#define LIBFUNC_CALL __stdcall
#else
#define LIBFUNC_EXPORT extern "C" __attribute__((visibility("default")))
#define LIBFUNC_CALL
#endif

namespace {
std::int32_t calls = 0;
}

LIBFUNC_EXPORT std::int32_t LIBFUNC_CALL libfunc() { return ++calls; }
