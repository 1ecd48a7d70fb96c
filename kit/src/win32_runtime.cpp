// NOTE: the static C++ runtime's default terminate handler prints the
// uncaught exception's demangled type name to stderr, and links a 45 KiB
// demangler to do it. A GUI program has no stderr to print to, so end the
// process plainly instead.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler();
void __verbose_terminate_handler() { std::abort(); }
} // namespace __gnu_cxx
