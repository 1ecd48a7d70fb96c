// NOTE: replacements for parts of the static C++ runtime that the Windows
// program cannot use and that would triple its size.
//
// The default terminate handler prints the uncaught exception's demangled
// type name to stderr (a GUI program has none) and links a 45 KiB demangler.
// The library's error helpers below throw standard exceptions that nothing
// in the program catches, so they would end in terminate all the same; their
// originals pull in the copy-on-write string runtime (about 70 KiB). Every
// helper of that runtime object is replaced, so it is never linked, whatever
// library code a later change calls.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler();
void __verbose_terminate_handler() { std::abort(); }
} // namespace __gnu_cxx

namespace std {
[[noreturn]] void __throw_bad_exception() { std::abort(); }
[[noreturn]] void __throw_bad_alloc() { std::abort(); }
[[noreturn]] void __throw_bad_array_new_length() { std::abort(); }
[[noreturn]] void __throw_bad_cast() { std::abort(); }
[[noreturn]] void __throw_bad_typeid() { std::abort(); }
[[noreturn]] void __throw_logic_error(const char *) { std::abort(); }
[[noreturn]] void __throw_domain_error(const char *) { std::abort(); }
[[noreturn]] void __throw_invalid_argument(const char *) { std::abort(); }
[[noreturn]] void __throw_length_error(const char *) { std::abort(); }
[[noreturn]] void __throw_out_of_range(const char *) { std::abort(); }
[[noreturn]] void __throw_out_of_range_fmt(const char *, ...) { std::abort(); }
[[noreturn]] void __throw_runtime_error(const char *) { std::abort(); }
[[noreturn]] void __throw_range_error(const char *) { std::abort(); }
[[noreturn]] void __throw_overflow_error(const char *) { std::abort(); }
[[noreturn]] void __throw_underflow_error(const char *) { std::abort(); }
} // namespace std
