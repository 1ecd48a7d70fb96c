/* The plain program the probe's speed is measured against on Linux: it
 * loads the library, resolves libfunc, calls it once and prints the result,
 * nothing more. Built twice: linked like the host (GTK's libraries in its
 * process, nothing initialised) and with the C library only.
 *
 *   plain_dlopen LIBRARY */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fputs("usage: plain_dlopen LIBRARY\n", stderr);
    return 2;
  }
  void *library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  void *symbol = dlsym(library, "libfunc");
  int (*entry)(void);
  memcpy(&entry, &symbol, sizeof entry); /* as POSIX allows, which ISO C does not */
  if (symbol == NULL) {
    fputs("no libfunc\n", stderr);
    return 4;
  }
  printf("libfunc returned %d\n", entry());
  return 0;
}
