/* Companion libraries built for the probe's tests, one per behaviour,
 * selected by compile definitions:
 *   PROBE_DEFINES=f      defines f(), returning 1 (a dependency)
 *   PROBE_ALSO_DEFINES=g defines g() too (the full build of a dependency)
 *   PROBE_CALLS=f        libfunc (or, with PROBE_DEFINES, that) returns f()
 *                        from another library
 *   PROBE_CALLS_TOO=g    libfunc adds g(), from another library still
 *   PROBE_RESULT=n       libfunc returns n
 *   PROBE_DATA_EXPORT    libfunc is a variable, not a function
 *   PROBE_TABLE_EXPORT   libfunc is a read-only table (linked with -z
 *                        noseparate-code, it lies in the code's segment)
 *   PROBE_TLS_EXPORT     libfunc is a thread-local variable
 *   PROBE_STATIC_TLS     libfunc uses 1 MiB of initial-exec thread-local
 *                        data, more than the loader keeps for a library
 *                        loaded after start-up
 *   PROBE_INIT_CRASHES   the initialiser writes through a null pointer
 *   PROBE_INIT_HANGS     the initialiser sleeps for a minute
 *   PROBE_CALL_CRASHES   libfunc returns 1, then writes through a null pointer
 *   PROBE_CALL_EXITS     libfunc returns 1, then ends the process: exit(3)
 *   PROBE_CALL_SLEEPS    libfunc sleeps for a minute
 *   PROBE_CALL_SPINS     libfunc never returns: an endless loop
 *   PROBE_CALL_READS     libfunc waits to read from a pipe nobody writes to
 *   PROBE_NEAR_MISSES    exports names close to libfunc, but not libfunc
 *   PROBE_CRASHES_LATER  libfunc starts a thread that writes through a null
 *                        pointer 300 ms later, and returns 1
 *   PROBE_PRINTS         libfunc prints a line with stdio, unflushed, and
 *                        returns 1; with PROBE_CALL_CRASHES it then crashes
 *   PROBE_OVERFLOWS      libfunc recurses until the stack overflows
 *   PROBE_DEEP_FAULT     the same with small frames (some 256 bytes each)
 *   PROBE_CALLS_DATA     libfunc calls into its stack, which holds no code
 *   PROBE_CRASHES_INSIDE libfunc calls a function it does not export, which
 *                        writes through a null pointer
 *   PROBE_HIDDEN         libfunc is defined but not exported (hidden
 *                        visibility); another function is
 *   PROBE_EXIT_CRASHES   libfunc returns 1; the library's clean-up at the
 *                        process's exit (a destructor; on Windows DllMain
 *                        at DLL_PROCESS_DETACH) writes through a null pointer
 *   PROBE_EXIT_HANGS     libfunc returns 1; that clean-up never returns
 *   PROBE_ATEXIT_EXITS   libfunc registers an atexit handler that ends the
 *                        process with _exit(3), and returns 1
 *   PROBE_THREAD_RUNS    libfunc starts a thread that never ends, and
 *                        returns 1
 */
#include <stdio.h>
#include <stdlib.h>
#if !defined(_WIN32) && (defined(PROBE_CRASHES_LATER) || defined(PROBE_THREAD_RUNS))
#include <pthread.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#define PROBE_EXPORT __declspec(dllexport)
#define PROBE_CALL __stdcall
#define PROBE_SLEEP() Sleep(60000)
#else
#include <unistd.h>
#define PROBE_EXPORT __attribute__((visibility("default")))
#define PROBE_CALL
#define PROBE_SLEEP() sleep(60)
#endif

/* Null, but the compiler cannot tell: a real fault, not a trap it inserts. */
static int *volatile nowhere;

#if defined(PROBE_DEFINES)
#if defined(PROBE_CALLS)
extern int PROBE_CALLS(void);
PROBE_EXPORT int PROBE_DEFINES(void) { return PROBE_CALLS(); }
#else
PROBE_EXPORT int PROBE_DEFINES(void) { return 1; }
#endif
#if defined(PROBE_ALSO_DEFINES)
PROBE_EXPORT int PROBE_ALSO_DEFINES(void) { return 2; }
#endif

#elif defined(PROBE_CALLS) && defined(PROBE_CALLS_TOO)
extern int PROBE_CALLS(void);
extern int PROBE_CALLS_TOO(void);
PROBE_EXPORT int PROBE_CALL libfunc(void) { return PROBE_CALLS() + PROBE_CALLS_TOO(); }

#elif defined(PROBE_CALLS)
extern int PROBE_CALLS(void);
PROBE_EXPORT int PROBE_CALL libfunc(void) { return PROBE_CALLS(); }

#elif defined(PROBE_RESULT)
PROBE_EXPORT int PROBE_CALL libfunc(void) { return PROBE_RESULT; }

#elif defined(PROBE_DATA_EXPORT)
PROBE_EXPORT int libfunc = 42;

#elif defined(PROBE_TABLE_EXPORT)
PROBE_EXPORT const int libfunc[4] = {1, 2, 3, 4};

#elif defined(PROBE_TLS_EXPORT)
PROBE_EXPORT __thread int libfunc = 42;

#elif defined(PROBE_STATIC_TLS)
/* Not static: the compiler may not take its bytes for zeros and drop it. */
__thread char big[1 << 20] __attribute__((tls_model("initial-exec")));
PROBE_EXPORT int PROBE_CALL libfunc(void) { return 1 + big[4096]; }

#elif defined(PROBE_INIT_CRASHES) || defined(PROBE_INIT_HANGS)
#if defined(PROBE_INIT_CRASHES)
#define PROBE_INIT() (*nowhere = 1)
#else
/* Something after the sleep keeps the initialiser on the stack while it
 * sleeps: a tail call would leave it out. */
static volatile int woke;
#define PROBE_INIT() (PROBE_SLEEP(), woke = 1)
#endif
#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH)
    PROBE_INIT();
  return TRUE;
}
#else
__attribute__((constructor)) static void initialise(void) { PROBE_INIT(); }
#endif
PROBE_EXPORT int PROBE_CALL libfunc(void) { return 1; }

#elif defined(PROBE_PRINTS)
PROBE_EXPORT int PROBE_CALL libfunc(void) {
  printf("printed by libfunc, not flushed\n");
#if defined(PROBE_CALL_CRASHES)
  *nowhere = 1;
#endif
  return 1;
}

#elif defined(PROBE_OVERFLOWS)
/* Each level keeps a page of its own, so that no compiler turns it into a
 * loop; the bottom is never reached, but the compiler cannot tell. */
static volatile int bottom = -1;
static int deeper(int level) {
  volatile char page[4096];
  page[level % 4096] = (char)level;
  if (level == bottom)
    return 0;
  return deeper(level + 1) + page[(level + 1) % 4096];
}
PROBE_EXPORT int PROBE_CALL libfunc(void) { return deeper(0); }

#elif defined(PROBE_DEEP_FAULT)
/* Small frames, as a runaway recursion of real code has: the stack runs out
 * after thousands of them, each the same return address. */
static volatile int floor_level = -1;
static int deep_fault(int level) {
  volatile char pad[200];
  pad[level % 200] = (char)level;
  if (level == floor_level)
    return 0;
  return deep_fault(level + 1) + pad[(level + 1) % 200];
}
PROBE_EXPORT int PROBE_CALL libfunc(void) { return deep_fault(0); }

#elif defined(PROBE_CALLS_DATA)
#include <stdint.h>
/* A jump through a pointer to data: the stack holds no code to run. */
PROBE_EXPORT int PROBE_CALL libfunc(void) {
  volatile unsigned char code[16] = {0xc3};
  int (*volatile jump)(void) = (int (*)(void))(uintptr_t)code;
  return jump();
}

#elif defined(PROBE_CRASHES_INSIDE)
/* Not exported, and after libfunc in the file: named by no export. */
PROBE_EXPORT int PROBE_CALL libfunc(void);
__attribute__((noinline)) int crash_inside(int value) {
  *nowhere = value; /* the inner fault */
  return value;
}
PROBE_EXPORT int PROBE_CALL libfunc(void) { return crash_inside(2) + 1; }

#elif defined(PROBE_CALL_CRASHES) || defined(PROBE_CALL_EXITS)
static int calls;
PROBE_EXPORT int PROBE_CALL libfunc(void) {
  if (++calls == 1)
    return 1;
#if defined(PROBE_CALL_CRASHES)
  *nowhere = calls; /* the fault */
  return calls;
#else
  exit(3);
#endif
}

#elif defined(PROBE_CALL_SLEEPS)
PROBE_EXPORT int PROBE_CALL libfunc(void) {
  PROBE_SLEEP();
  return 1;
}

#elif defined(PROBE_CALL_SPINS)
static volatile int spinning = 1;
PROBE_EXPORT int PROBE_CALL libfunc(void) {
  while (spinning) {
  }
  return 1;
}

#elif defined(PROBE_CALL_READS)
PROBE_EXPORT int PROBE_CALL libfunc(void) {
  char byte = 0;
#if defined(_WIN32)
  HANDLE reader, writer;
  DWORD got = 0;
  if (!CreatePipe(&reader, &writer, NULL, 0) || !ReadFile(reader, &byte, 1, &got, NULL))
    return -1;
#else
  int ends[2];
  if (pipe(ends) != 0 || read(ends[0], &byte, 1) < 0)
    return -1;
#endif
  return byte;
}

#elif defined(PROBE_NEAR_MISSES)
/* What a C++ compiler, a stdcall declaration or an old convention makes of
 * the name. On 32-bit Windows, where symbols and exported names differ by
 * their decoration, near_misses_x86.def names the exports. */
#if defined(_WIN32) && defined(__i386__)
#define PROBE_NAMED(function, name) int PROBE_CALL function(void)
#else
#define PROBE_NAMED(function, name)                                                                                    \
  PROBE_EXPORT int PROBE_CALL function(void) __asm__(name);                                                            \
  PROBE_EXPORT int PROBE_CALL function(void)
#endif
PROBE_NAMED(underscored, "_libfunc") { return 1; }
PROBE_NAMED(mangled, "_Z7libfuncv") { return 2; }
#if defined(_WIN32)
PROBE_NAMED(decorated, "_libfunc@0") { return 3; }
PROBE_NAMED(suffixed, "libfunc@0") { return 4; }
#endif
PROBE_NAMED(libfunction, "libfunction") { return 5; }

#elif defined(PROBE_CRASHES_LATER)
#if defined(_WIN32)
static DWORD WINAPI crash_later(LPVOID unused) {
  (void)unused;
  Sleep(300);
  *nowhere = 1;
  return 0;
}
PROBE_EXPORT int PROBE_CALL libfunc(void) {
  const HANDLE thread = CreateThread(NULL, 0, crash_later, NULL, 0, NULL);
  if (thread != NULL)
    CloseHandle(thread);
  return 1;
}
#else
static void *crash_later(void *unused) {
  (void)unused;
  usleep(300000);
  *nowhere = 1;
  return NULL;
}
PROBE_EXPORT int PROBE_CALL libfunc(void) {
  pthread_t thread;
  if (pthread_create(&thread, NULL, crash_later, NULL) == 0)
    pthread_detach(thread);
  return 1;
}
#endif

#elif defined(PROBE_EXIT_CRASHES) || defined(PROBE_EXIT_HANGS)
#if defined(PROBE_EXIT_CRASHES)
#define PROBE_CLEAN_UP() (*nowhere = 2) /* the fault at exit */
#else
static volatile int stuck = 1;
#define PROBE_CLEAN_UP()                                                                                               \
  while (stuck)                                                                                                        \
  PROBE_SLEEP()
#endif
#if defined(_WIN32)
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_DETACH)
    PROBE_CLEAN_UP();
  return TRUE;
}
#else
__attribute__((destructor)) static void clean_up(void) { PROBE_CLEAN_UP(); }
#endif
PROBE_EXPORT int PROBE_CALL libfunc(void) { return 1; }

#elif defined(PROBE_ATEXIT_EXITS)
static void end_badly(void) { _exit(3); }
PROBE_EXPORT int PROBE_CALL libfunc(void) {
  atexit(end_badly);
  return 1;
}

#elif defined(PROBE_THREAD_RUNS)
#if defined(_WIN32)
static DWORD WINAPI run_on(LPVOID unused) {
  (void)unused;
  for (;;)
    Sleep(10);
  return 0;
}
PROBE_EXPORT int PROBE_CALL libfunc(void) {
  const HANDLE thread = CreateThread(NULL, 0, run_on, NULL, 0, NULL);
  if (thread != NULL)
    CloseHandle(thread);
  return 1;
}
#else
static void *run_on(void *unused) {
  (void)unused;
  for (;;)
    usleep(10000);
  return NULL;
}
PROBE_EXPORT int PROBE_CALL libfunc(void) {
  pthread_t thread;
  if (pthread_create(&thread, NULL, run_on, NULL) == 0)
    pthread_detach(thread);
  return 1;
}
#endif

#elif defined(PROBE_HIDDEN)
int PROBE_CALL libfunc(void) { return 1; }
PROBE_EXPORT int PROBE_CALL libfunc_visible(void) { return libfunc(); }

#else
#error "choose a fixture"
#endif
