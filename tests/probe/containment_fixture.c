/* Linux libraries that start processes, signal the probe or write into its
 * channel (descriptor 3 of the worker), for the containment cases; one per
 * behaviour, selected by a compile definition:
 *   CONTAIN_DAEMON        libfunc starts a daemon (fork, setsid, fork; its
 *                         descriptors closed) that sleeps for a minute, and
 *                         returns 1
 *   CONTAIN_CALL_EXITS    libfunc starts a child that keeps the worker's
 *                         descriptors and sleeps for a minute; the worker
 *                         then ends: _exit(3)
 *   CONTAIN_INIT_EXITS    the same, in the library's initialiser
 *   CONTAIN_SIGNALS       libfunc has a child of its own send SIGTERM to the
 *                         worker's parent, the probe, then sends it SIGUSR1,
 *                         SIGHUP, SIGPIPE and SIGALRM itself, and returns 1
 *   CONTAIN_HANGS         libfunc starts a child that sleeps for a minute,
 *                         then sleeps for a minute itself
 *   CONTAIN_LONG_LINE     libfunc writes 48 MiB without a newline into the
 *                         channel, and returns 1
 *   CONTAIN_TRACED        libfunc makes its parent its tracer
 *                         (PTRACE_TRACEME), then writes through a null
 *                         pointer
 * Each process it starts is named contain-child, for the tests to find, and
 * the library goes on only once it is (a process still unnamed when the
 * probe ends it would be told by the worker's name).
 */
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#define CONTAIN_EXPORT __attribute__((visibility("default")))

/* Null, but the compiler cannot tell: a real fault, not a trap it inserts. */
static int *volatile nowhere;

#if !defined(CONTAIN_SIGNALS) && !defined(CONTAIN_LONG_LINE) && !defined(CONTAIN_TRACED)
/* Made before a fork: the child tells through it that it is named. */
static int named[2];

static void await_named(void) {
  char told;
  close(named[1]);
  while (read(named[0], &told, 1) < 0) {
  }
  close(named[0]);
}

/* In a new process: named for the tests, and told so. */
static void name_child(void) {
  prctl(PR_SET_NAME, "contain-child", 0, 0, 0);
  close(named[0]);
  while (write(named[1], "", 1) < 0) {
  }
  close(named[1]);
}

#endif

#if defined(CONTAIN_CALL_EXITS) || defined(CONTAIN_INIT_EXITS) || defined(CONTAIN_HANGS)
/* Named, then asleep for a minute. */
static void sleep_as_child(void) {
  name_child();
  sleep(60);
  _exit(0);
}

/* A child that keeps every descriptor the worker has, its channel too. */
static void start_holder(void) {
  if (pipe(named) != 0)
    return;
  if (fork() == 0)
    sleep_as_child();
  await_named();
}
#endif

#if defined(CONTAIN_INIT_EXITS)
__attribute__((constructor)) static void initialise(void) {
  start_holder();
  _exit(3);
}
#endif

CONTAIN_EXPORT int libfunc(void) {
#if defined(CONTAIN_DAEMON)
  if (pipe(named) != 0)
    return 0;
  const pid_t first = fork();
  if (first == 0) {
    setsid();
    if (fork() == 0) {
      name_child();
      for (int fd = 0; fd < 1024; ++fd)
        close(fd);
      sleep(60);
      _exit(0);
    }
    _exit(0);
  }
  waitpid(first, NULL, 0);
  await_named();
  return 1;
#elif defined(CONTAIN_CALL_EXITS)
  start_holder();
  _exit(3);
#elif defined(CONTAIN_SIGNALS)
  const pid_t probe = getppid();
  const pid_t child = fork();
  if (child == 0) {
    kill(probe, SIGTERM);
    _exit(0);
  }
  waitpid(child, NULL, 0);
  const int signals[] = {SIGUSR1, SIGHUP, SIGPIPE, SIGALRM};
  for (unsigned i = 0; i < sizeof signals / sizeof signals[0]; ++i)
    kill(probe, signals[i]);
  /* Time for the probe to take them, as it would die of them. */
  usleep(300000);
  return 1;
#elif defined(CONTAIN_HANGS)
  start_holder();
  sleep(60);
  return 1;
#elif defined(CONTAIN_LONG_LINE)
  static char block[1 << 20];
  memset(block, 'x', sizeof block);
  for (int i = 0; i < 48; ++i)
    for (size_t done = 0; done < sizeof block;) {
      const ssize_t written = write(3, block + done, sizeof block - done);
      if (written <= 0)
        return 1;
      done += (size_t)written;
    }
  return 1;
#elif defined(CONTAIN_TRACED)
  ptrace(PTRACE_TRACEME, 0, NULL, NULL);
  *nowhere = 1;
  return 1;
#else
  return 1;
#endif
}
