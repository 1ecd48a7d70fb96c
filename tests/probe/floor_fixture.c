/* Libraries built on this machine that need more than older systems have,
 * for the floor's cases (--floor, --target), selected by definitions:
 *   FLOOR_THREADS   libfunc takes pthread_create and dlopen, at the
 *                   versions they have had since they moved into the C
 *                   library (GLIBC_2.34)
 *   FLOOR_CXX_WAIT  libfunc takes std::condition_variable::wait, at the
 *                   version GCC 12's C++ library gave it (GLIBCXX_3.4.30)
 *   FLOOR_GTK       libfunc takes gtk_get_major_version from libgtk-3.so.0,
 *                   which marks no versions
 *   FLOOR_NAME=f    the function is f, not libfunc (a library of its own
 *                   that libfunction brings)
 *   FLOOR_CALLS=f   libfunc returns f(), from such a library
 * Each takes the functions' addresses in a table the loader fills in, so
 * that the library needs them without calling them.
 */
#if defined(FLOOR_THREADS)
#include <dlfcn.h>
#include <pthread.h>
#endif

#define FLOOR_EXPORT __attribute__((visibility("default")))
#if !defined(FLOOR_NAME)
#define FLOOR_NAME libfunc
#endif

#if defined(FLOOR_CXX_WAIT)
extern void condition_variable_wait(void) __asm__("_ZNSt18condition_variable4waitERSt11unique_lockISt5mutexE");
#endif
#if defined(FLOOR_GTK)
extern unsigned gtk_get_major_version(void);
#endif
#if defined(FLOOR_CALLS)
extern int FLOOR_CALLS(void);
#endif

/* void (*)(void): the one function type any other is cast to without a warning. */
typedef void (*any_function)(void);
static const volatile any_function taken[] = {
#if defined(FLOOR_THREADS)
    (any_function)pthread_create,
    (any_function)dlopen,
#endif
#if defined(FLOOR_CXX_WAIT)
    condition_variable_wait,
#endif
#if defined(FLOOR_GTK)
    (any_function)gtk_get_major_version,
#endif
    (any_function)0,
};

FLOOR_EXPORT int FLOOR_NAME(void) {
  int all = 1;
  for (unsigned i = 0; i + 1 < sizeof taken / sizeof taken[0]; ++i)
    all = all && taken[i] != 0;
#if defined(FLOOR_CALLS)
  all = all && FLOOR_CALLS() == 1;
#endif
  return all;
}
