/* Libraries built with a sanitizer, each with one fault its sanitizer
   finds as libfunc runs (sanitize_fixture.c, one define each); the probe
   runs them under their sanitizer. The comments mark the lines the case
   table expects. */
#include <limits.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

volatile int sink;

#if defined(SAN_OVERFLOW)
/* One byte past a 16-byte block. */
int libfunc(void) {
  char *block = malloc(16);
  block[16] = 1; /* here: overflow */
  free(block);
  return 1;
}
#elif defined(SAN_USE_AFTER_FREE)
int libfunc(void) {
  int *block = malloc(sizeof *block); /* here: allocated */
  *block = 1;
  free(block);   /* here: freed */
  return *block; /* here: use after free */
}
#elif defined(SAN_DOUBLE_FREE)
int libfunc(void) {
  char *block = malloc(8);
  free(block);
  free(block); /* here: double free */
  return 1;
}
#elif defined(SAN_SIGNED_OVERFLOW)
/* The call returns: the sanitizer tells it and goes on. */
int libfunc(void) {
  volatile int big = INT_MAX;
  int sum = big + 1; /* here: signed overflow */
  return sum < 0;
}
#elif defined(SAN_LEAK)
/* A mebibyte a call, never freed. */
int libfunc(void) {
  char *block = malloc(1 << 20); /* here: leak */
  memset(block, 1, 1 << 20);
  sink = block[5];
  return 1;
}
#elif defined(SAN_RACE)
/* Two threads bump the same counter, unlocked. */
static int counter;
static void *bump(void *unused) {
  (void)unused;
  counter++; /* here: race */
  return 0;
}
int libfunc(void) {
  pthread_t first, second;
  pthread_create(&first, 0, bump, 0);
  pthread_create(&second, 0, bump, 0);
  pthread_join(first, 0);
  pthread_join(second, 0);
  return counter > 0;
}
#else
/* Clean: allocates and frees. */
int libfunc(void) {
  char *block = malloc(32);
  memset(block, 0, 32);
  sink = block[3];
  free(block);
  return 1;
}
#endif
