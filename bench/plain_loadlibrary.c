/* The plain program the probe's speed is measured against on Windows: a
 * console program that loads the library, resolves libfunc, calls it once
 * and prints the result, nothing more.
 *
 *   plain_loadlibrary LIBRARY */
#include <windows.h>

#include <stdio.h>

int wmain(int argc, wchar_t **argv) {
  if (argc != 2) {
    fputs("usage: plain_loadlibrary LIBRARY\n", stderr);
    return 2;
  }
  const HMODULE library = LoadLibraryW(argv[1]);
  if (library == NULL) {
    fprintf(stderr, "LoadLibrary failed: error %lu\n", GetLastError());
    return 3;
  }
  typedef int(__stdcall * entry_type)(void);
  const entry_type entry = (entry_type)(void (*)(void))GetProcAddress(library, "libfunc");
  if (entry == NULL) {
    fputs("no libfunc\n", stderr);
    return 4;
  }
  printf("libfunc returned %d\n", entry());
  return 0;
}
