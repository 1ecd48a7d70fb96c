/* Libraries that misuse memory in their calls, one way each (chosen by a
 * definition), for --memcheck: the lines marked are where Valgrind must put
 * the fault. Built with -O0 -g, so that each line is the one its marker
 * names. */
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

#ifdef MEMORY_DEPENDENCY_LEAK
void *leaky_make(void);
#endif

/* Read through a pointer the compiler cannot see through. */
static volatile int sink;

EXPORT int libfunc(void) {
#if defined(MEMORY_OVERFLOW)
  char *block = malloc(16); /* overflow-alloc */
  block[16] = 1;            /* overflow */
  free(block);
  return 1;
#elif defined(MEMORY_USE_AFTER_FREE)
  char *block = malloc(16);
  block[0] = 7;
  free(block);     /* use-after-free-free */
  sink = block[0]; /* use-after-free */
  return 1;
#elif defined(MEMORY_DOUBLE_FREE)
  char *block = malloc(16);
  free(block); /* double-free-first */
  free(block); /* double-free */
  return 1;
#elif defined(MEMORY_UNINITIALISED)
  int *value = malloc(sizeof *value); /* uninitialised-alloc */
  int result = 1;
  if (*value > 0) /* uninitialised */
    result = 2;
  free(value);
  return result;
#elif defined(MEMORY_LEAK)
  char *block = malloc(1048576); /* leak */
  memset(block, 1, 1048576);
  return block[5];
#elif defined(MEMORY_DEPENDENCY_LEAK)
  sink = leaky_make() != NULL; /* dependency-leak */
  return 1;
#else
  /* Clean: what it takes it gives back. */
  char *block = malloc(64);
  memset(block, 0, 64);
  const int result = block[3] + 1;
  free(block);
  return result;
#endif
}

#ifdef MEMORY_LEAKY_DEPENDENCY
/* The library's own dependency, beside it, which leaks what it makes. */
EXPORT void *leaky_make(void) {
  void *made = malloc(4096); /* leaky-make */
  memset(made, 2, 4096);
  return made;
}
#endif
